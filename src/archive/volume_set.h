// The last volume of a set found from any other volume of it. A set is NAME.k00, NAME.k01, ...
// (NAME.100 and on past 99) and the last volume, which carries the trailer under the set's own
// name: NAME with any extension (NAME.jq, NAME.exe) or none.
#pragma once

#include <string>

namespace jq {

// The number of the volume that path names (NAME.k00 is 0, NAME.100 is 100), or -1 when its
// name is not one of a volume before the last.
int volumeNumberOf(const std::string& path);

// True when the file ends with an archive trailer (in front of a signed program's certificate
// table).
bool endsWithArchiveTrailer(const std::string& path);

// For a volume before the last, the last volume beside it: the file of the same folder whose
// set, as its trailer counts it, has path as one of its volumes. With several such files the
// first in name order; empty when there is none.
std::string findLastVolume(const std::string& path);

// The file that opens the archive path names: its last volume when path is another volume of a
// set (without a trailer of its own) and the last one is beside it, otherwise path itself.
std::string archiveFileOf(const std::string& path);

}  // namespace jq
