// jqarc: lists, tests, extracts, creates and updates JQ archives.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crypto/wipe.h"
#include "tools/commands.h"

namespace jq {

namespace {
std::vector<const JqarcCommand*>& registry() {
    static std::vector<const JqarcCommand*> commands;
    return commands;
}
}  // namespace

JqarcCommand::JqarcCommand(const char* n, const char* s, const char* h,
                           int (*r)(const std::vector<std::string>&))
    : name(n), summary(s), help(h), run(r) {
    registry().push_back(this);
}

const std::vector<const JqarcCommand*>& jqarcCommands() {
    return registry();
}

int usageError(const std::string& text) {
    std::fprintf(stderr, "jqarc: %s\n", text.c_str());
    return kExitError;
}

void warning(const std::string& text) {
    std::fprintf(stderr, "jqarc: warning: %s\n", text.c_str());
}

}  // namespace jq

namespace {

void printHelp() {
    std::printf(
        "jqarc: lists, tests, extracts, creates and updates JQ archives.\n\n"
        "usage: jqarc COMMAND ARCHIVE [options]\n"
        "       jqarc --version\n\n"
        "commands:\n");
    std::vector<const jq::JqarcCommand*> commands = jq::jqarcCommands();
    std::sort(commands.begin(), commands.end(),
              [](auto* a, auto* b) { return std::strcmp(a->name, b->name) < 0; });
    for (const auto* c : commands) std::printf("  %-5s %s\n", c->name, c->summary);
    std::printf(
        "\nARCHIVE is a bare archive or a self-extractor, or any volume of a set (setup.exe\n"
        "beside setup.k00, setup.k01, ...; the set is read through its last volume).\n"
        "'jqarc COMMAND --help' describes a command.\n"
        "Exit status: 0 on success, 1 when jqarc a skipped or renamed something (with a warning\n"
        "line for each), 2 after an error.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // A password given with -p is not left in the process's argument strings (which other
    // programs can read) nor in these copies once the command is done.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-p") == 0) jq::secureWipe(argv[i + 1], std::strlen(argv[i + 1]));
    struct WipeArgs {
        std::vector<std::string>& v;
        ~WipeArgs() {
            for (std::string& s : v) jq::secureWipe(s.data(), s.size());
        }
    } wipeArgs{args};
    if (args.empty()) {
        printHelp();
        return jq::kExitError;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printHelp();
        return jq::kExitOk;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        std::printf("jqarc %s\n", JQ_VERSION);
        return jq::kExitOk;
    }
    for (const auto* c : jq::jqarcCommands()) {
        if (args[0] != c->name) continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        WipeArgs wipeRest{rest};
        if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
            std::printf("%s", c->help);
            return jq::kExitOk;
        }
        return c->run(rest);
    }
    return jq::usageError("unknown command '" + args[0] + "' (jqarc --help lists them)");
}
