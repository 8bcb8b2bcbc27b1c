// Fuzz target: arbitrary bytes as an archive script. Parsing never fails and must take time in
// proportion to the text; every event is then run against a host that records nothing, so the
// commands' argument handling is exercised too.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "script/script.h"
#include "standalone_driver.h"

namespace {

class QuietHost : public jq::ScriptHost {
  public:
    void showMessage(const std::string&) override {}
    int showTextDialog(const std::optional<std::string>&,
                       const std::optional<std::string>&) override {
        return ++dialogs_ % 2;
    }
    void openDocument(const std::string&, const std::optional<std::string>&,
                      const std::optional<std::string>&) override {}
    void exitProcess(int) override {}
    void runProgram(const std::string&, const std::vector<std::string>&,
                    const std::optional<std::string>&) override {}

  private:
    int dialogs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    jq::ScriptTable table;
    QuietHost host;
    table.setHost(&host);
    table.parseScript(std::string_view(reinterpret_cast<const char*>(data), size));
    // A text dialog's OK or Cancel runs another event, which may lead back: bound the depth by
    // running each event once from the top only.
    for (size_t i = 0; i < table.events().size() && i < 64; ++i) {
        const auto& section = table.events()[i].section;
        if (section < 0) continue;
        for (const jq::ScriptCommand& c : table.sections()[static_cast<size_t>(section)].commands)
            if (c.code != jq::kCommandTextDialog) table.runCommand(c.code, c.argc, c.args.data());
    }
    table.findValue("destination");
    return 0;
}

#ifdef JQ_STANDALONE_FUZZ
int main(int argc, char** argv) {
    return jq::runStandaloneFuzz(argc, argv, 300, false);
}
#endif
