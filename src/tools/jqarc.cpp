// jqarc: lists, tests, extracts, creates and updates JQ archives.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crypto/wipe.h"
#include "tools/commands.h"

namespace jq {

namespace {
// The vector is a function-local static, built on the first call. Command objects in other source
// files register while static objects are still being constructed, in no fixed order between
// files, so a plain global vector might not exist yet when the first of them arrives.
std::vector<const JqarcCommand*>& registry() {
    static std::vector<const JqarcCommand*> commands;
    return commands;
}
}  // namespace

// Only the address is kept, so a command has to live as long as the registry does; the commands
// are therefore static objects, never temporaries.
JqarcCommand::JqarcCommand(const char* n, const char* s, const char* u, OptionTable o,
                           const char* f, Run r)
    : name(n), summary(s), usage(u), options(o), footer(f), run(r) {
    registry().push_back(this);
}

std::string JqarcCommand::help() const {
    return std::string(usage) + "\noptions:\n" + optionsHelp(options) + footer;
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
    // Sorted in a copy: the registry's own order depends on which source file was initialised
    // first, and it is handed out const.
    std::vector<const jq::JqarcCommand*> commands = jq::jqarcCommands();
    std::sort(commands.begin(), commands.end(),
              [](auto* a, auto* b) { return std::strcmp(a->name, b->name) < 0; });
    for (const auto* c : commands) std::printf("  %-5s %s\n", c->name, c->summary);
    std::printf(
        "\nARCHIVE is a bare archive or a self-extractor, the last volume of a set (setup.exe\n"
        "beside setup.k00, setup.k01, ...). 'jqarc COMMAND --help' or 'jqarc help COMMAND'\n"
        "describes a command and its options. An option's value follows it, or is attached to\n"
        "a one-letter option (-j1, -oDIR, -pPASSWORD) or after '=' to a long one\n"
        "(--memory=512); '--' ends the options.\n"
        "Exit status: 0 on success, 1 when jqarc a skipped or renamed something (with a warning\n"
        "line for each), 2 after an error.\n");
}

// The match is exact and case-sensitive; an unknown name gives nullptr, which both callers in main
// turn into a usage error.
const jq::JqarcCommand* findCommand(const std::string& name) {
    for (const auto* c : jq::jqarcCommands())
        if (name == c->name) return c;
    return nullptr;
}

// A password given on the command line (-p PASSWORD, -pPASSWORD, --password PASSWORD,
// --password=PASSWORD) is not left in the process's argument strings, which other programs can
// read.
void wipePasswords(int argc, char** argv) {
    // Starts at 2 because argv[0] is the program and argv[1] the command name.
    for (int i = 2; i < argc; ++i) {
        char* a = argv[i];
        if (std::strcmp(a, "--") == 0) return;
        // A bare -p at the very end has no argument after it and so nothing to wipe.
        if ((std::strcmp(a, "-p") == 0 || std::strcmp(a, "--password") == 0) && i + 1 < argc)
            jq::secureWipe(argv[i + 1], std::strlen(argv[i + 1]));
        else if (std::strncmp(a, "-p", 2) == 0 && a[2] != '\0' && a[2] != '-')
            jq::secureWipe(a + 2, std::strlen(a + 2));
        else if (std::strncmp(a, "--password=", 11) == 0)
            jq::secureWipe(a + 11, std::strlen(a + 11));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The copy has to be made before wipePasswords clears argv, or the command would be handed a
    // blanked password.
    std::vector<std::string> args(argv + 1, argv + argc);
    wipePasswords(argc, argv);
    // Wipes the strings on whichever return main takes. The guard is declared after the vector it
    // refers to, so it is destroyed first, while the strings still exist.
    struct WipeArgs {
        std::vector<std::string>& v;
        ~WipeArgs() {
            for (std::string& s : v) jq::secureWipe(s.data(), s.size());
        }
    } wipeArgs{args};
    // No arguments at all prints the same help as --help but counts as an error, status 2.
    if (args.empty()) {
        printHelp();
        return jq::kExitError;
    }
    if (jq::isHelpSpelling(args[0]) || args[0] == "help") {
        // A lone "help" falls through to the general help; "help a" describes the command a.
        if (args[0] == "help" && args.size() > 1) {
            const jq::JqarcCommand* c = findCommand(args[1]);
            if (!c)
                return jq::usageError("unknown command '" + args[1] +
                                      "' (jqarc --help lists them)");
            std::printf("%s", c->help().c_str());
            return jq::kExitOk;
        }
        printHelp();
        return jq::kExitOk;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        std::printf("jqarc %s\n", JQ_VERSION);
        return jq::kExitOk;
    }
    const jq::JqarcCommand* c = findCommand(args[0]);
    if (!c) return jq::usageError("unknown command '" + args[0] + "' (jqarc --help lists them)");
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // rest is a second copy of the arguments, password included, so it needs a guard of its own.
    WipeArgs wipeRest{rest};
    std::vector<jq::CommandArg> parsed;
    switch (jq::parseCommandLine(c->options, c->name, rest, parsed)) {
        case jq::ParseOutcome::kHelp:
            std::printf("%s", c->help().c_str());
            return jq::kExitOk;
        case jq::ParseOutcome::kError:
            return jq::kExitError;
        case jq::ParseOutcome::kOk:
            break;
    }
    return c->run(parsed);
}
