// Fuzz target: arbitrary bytes as the destination of an archive's script (or of a command line).
// The expansion must end, stay within its length limit and either give a text or say why not;
// the console's placing of the result must never put it above the variable's folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "shell/destination_variables.h"
#include "standalone_driver.h"

// True when a component of path is ".." (a name that only begins with two dots is a name).
static bool climbs(const std::string& path) {
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Names that start with a letter up to 'm' and hold no path characters are set: to a folder
    // of this system, to a Windows path, or to a text of their own, by the name's length.
    const jq::VariableLookup lookup = [](const std::string& name) -> std::optional<std::string> {
        if (name.empty() || name[0] < 'A' || name[0] > 'm') return std::nullopt;
        if (name.find_first_of("./\\") != std::string::npos) return std::nullopt;
        switch (name.size() % 3) {
            case 0:
                return "/fuzz/" + name;
            case 1:
                return "C:\\" + name;
            default:
                return name + name;
        }
    };
    std::string out, problem;
    const bool expanded = jq::expandVariables(text, lookup, out, problem);
    if (expanded ? out.size() > jq::kMaxDestinationLength || !problem.empty() : problem.empty())
        std::abort();
    for (bool byUser : {false, true}) {
        if (!jq::consoleDestination(text, byUser, lookup, out, problem)) continue;
        // What a leading variable's folder heads stays below it. (A path the user gives, such
        // as "-d /fuzz/../x", is taken as it stands.)
        if (byUser && text.rfind("%", 0) != 0) continue;
        if (out.rfind("/fuzz/", 0) == 0 && climbs(out)) std::abort();
    }
    return 0;
}

#ifdef JQ_STANDALONE_FUZZ
int main(int argc, char** argv) {
    return jq::runStandaloneFuzz(argc, argv, 2000, false);
}
#endif
