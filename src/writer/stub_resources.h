// A publisher's resources put into a copy of a Windows stub before an archive goes behind it:
// the icon, the version information and the execution level the manifest asks for. A
// signature made afterwards covers them, and the archive behind the image stays whole.
//
// The stub's resource section is read, changed and written back at the same address; the
// section's sizes, those of the sections that follow it (only the base relocations may, and
// they move with it), the image size, the initialised-data size, the resource directory and a
// checksum that is set are made to agree with it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "writer/icon_file.h"

namespace jq {

struct StubResources {
    std::vector<IconImage> icons;  // every image becomes part of the stub's icon; none: kept
    std::vector<std::pair<std::string, std::string>> versionInfo;  // none: kept
    bool admin = false;  // the manifest's execution level becomes requireAdministrator

    bool any() const { return !icons.empty() || !versionInfo.empty() || admin; }
};

// Rewrites the stub's resources as changes say; false, with the stub unchanged and why saying
// what stands in the way, when its resources cannot be rewritten (no PE image, no resource
// section, sections behind it that cannot move, a symbol table, an unknown version key...).
bool rewriteStubResources(std::vector<uint8_t>& stub, const StubResources& changes,
                          std::string& why);

// The checksum of a PE image (the optional header's CheckSum) as the image's bytes give it.
uint32_t peChecksum(const std::vector<uint8_t>& image, size_t checksumOffset);

}  // namespace jq
