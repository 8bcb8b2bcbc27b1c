// Fuzz target: arbitrary bytes as a script that jqarc checks before packing it. The checker
// never fails, takes time in proportion to the text, and names only lines the text has, in
// their order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "script/script_check.h"
#include "standalone_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<jq::ScriptFinding> findings = jq::checkScript(text);
    const std::string_view read = text.substr(0, strnlen(text.data(), text.size()));
    const size_t lines = static_cast<size_t>(std::count(read.begin(), read.end(), '\n')) + 1;
    size_t previous = 1;
    for (const jq::ScriptFinding& f : findings) {
        if (f.line < previous || f.line > lines || f.text.empty()) std::abort();
        previous = f.line;
    }
    return 0;
}

#ifdef JQ_STANDALONE_FUZZ
int main(int argc, char** argv) {
    return jq::runStandaloneFuzz(argc, argv, 300, false);
}
#endif
