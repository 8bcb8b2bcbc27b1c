// The run folder: a fresh folder that a self-extractor extracts into when its script asks for a
// temporary one, and that goes with everything in it when the run ends, however it ends.
#pragma once

#include <string>

namespace jq {

// Creates a folder with a random name in the user's temporary folder ($TMPDIR, else /tmp; on
// Windows the folder the system names for the user's temporary files) that only the user may
// read, change or enter, and has it removed when the process exits through exit(). One per
// process. path: the folder as the host writes it. False with the system's reason in problem.
bool createRunFolder(std::string& path, std::string& problem);

// Removes the run folder with everything in it, following no link (a link is removed, never
// what it leads to); nothing when there is none, or when it has gone already. On POSIX it calls
// only what an interruption handler may call. Whatever cannot be removed is left.
void removeRunFolder();

}  // namespace jq
