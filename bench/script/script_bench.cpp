// Parse time of 1 MB scripts built to make a careless parser slow: one "on" statement naming
// about 110,000 distinct events, 1 MB of line ends, 1 MB of "define" statements whose names and
// values are line ends (each the rest of the script), and an ordinary script repeated to 1 MB.
// Every parse should take time in proportion to the script's length.
//
// usage: bench_script [MEGABYTES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/script.h"

namespace {

double parseSeconds(const std::string& text, size_t& values, size_t& events) {
    const auto t0 = std::chrono::steady_clock::now();
    jq::ScriptTable table;
    table.parseScript(text);
    const auto t1 = std::chrono::steady_clock::now();
    values = table.values().size();
    events = table.events().size();
    return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t size = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1) << 20;
    struct Case {
        const char* what;
        std::string text;
    } cases[4] = {{"event names", "on "},
                  {"line ends", ""},
                  {"defines of line ends", ""},
                  {"ordinary script", ""}};
    for (size_t i = 0; cases[0].text.size() < size; ++i) {
        cases[0].text += 'e';
        cases[0].text += std::to_string(i);
        cases[0].text += ' ';
    }
    cases[0].text += "do\nmessage hello\nend\n";
    cases[1].text.assign(size, '\n');
    while (cases[2].text.size() < size) cases[2].text += "define\n\n\n";
    while (cases[3].text.size() < size)
        cases[3].text +=
            "define destination \"C:\\Program Files\\Demo\"\r\ndefine overwrite yes\r\n"
            "text readme\r\nThis is the demo.\r\n&end\r\n"
            "on init finished do\r\n  message readme\r\n  open notes.txt /a /b\r\nend\r\n";
    std::printf("%-22s %10s %9s %9s %10s\n", "script", "bytes", "values", "events", "parse ms");
    for (const Case& c : cases) {
        size_t values = 0, events = 0;
        const double s = parseSeconds(c.text, values, events);
        std::printf("%-22s %10zu %9zu %9zu %10.2f\n", c.what, c.text.size(), values, events,
                    s * 1000);
    }
    return 0;
}
