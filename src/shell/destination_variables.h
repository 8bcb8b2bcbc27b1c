// Environment variables in a destination, written the Windows way: "%NAME%" is the variable's
// value and "%%" a "%". The script's "define destination" and the destination options use them
// ("%ProgramFiles%\MyApp", "%TEMP%\setup"); each self-extractor looks the names up in its own way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace jq {

// The value of a variable, or none when it is not set.
using VariableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// A destination is held in 4000 characters with its terminating zero.
inline constexpr size_t kMaxDestinationLength = 3999;

// text with every "%NAME%" replaced by lookup (NAME), "%%" by "%". False, with the reason in
// problem, when a variable is not set (the reason names it), a "%" has no closing "%", or the
// result would be longer than kMaxDestinationLength; nothing is ever left standing for a
// variable that could not be expanded.
bool expandVariables(std::string_view text, const VariableLookup& lookup, std::string& out,
                     std::string& problem);

// The variables of the console self-extractor, from an environment of this system (getenv):
// TEMP and TMP are $TMPDIR, or /tmp when that is not set or empty; USERPROFILE and HOMEPATH are
// $HOME (not set when $HOME is not). These four names match in any letter case, as on Windows;
// every other name is looked up as written.
std::optional<std::string> posixVariable(const std::string& name,
                                         const std::function<const char*(const char*)>& getenv);

// A destination for the console self-extractor, its variables expanded. One that begins with a
// variable whose value is an absolute path of this system is that path with the rest of the
// text below it (read the Windows way, ".." never climbing above the value). Otherwise the
// expanded text is placed as hostDestination does; byUser: as the user's own -d is, where a
// leading "/" is a path of this system. False with the reason as expandVariables says.
bool consoleDestination(std::string_view text, bool byUser, const VariableLookup& lookup,
                        std::string& out, std::string& problem);

}  // namespace jq
