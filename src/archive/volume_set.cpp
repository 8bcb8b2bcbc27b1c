/*
 * Finds the file that opens a multi-volume archive when given the name of one of its volumes. The
 * name alone yields a volume number; the folder is then listed, and a candidate counts only if its
 * trailer leads back to the path given. Failures to read a file or folder show up as "no match",
 * not as errors.
 */
#include "archive/volume_set.h"

#include <vector>

#include "archive/archive_stream.h"
#include "archive/format.h"
#include "archive/messages.h"
#include "platform/files.h"

namespace jq {

namespace {

// Where the file name begins in path.
size_t nameStart(const std::string& path) {
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\:");
#else
    const size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? 0 : slash + 1;
}

bool readTrailer(const std::string& path, ArchiveTrailer& trailer) {
    MessageCatalogue messages;
    ArchiveStream stream(messages);
    uint8_t bytes[ArchiveTrailer::kSize];
    // The size test comes first so that the seek cannot land before the start of a short file.
    const bool ok = stream.openStream(path) == kOk && stream.fileSize() >= sizeof bytes &&
                    stream.seekFromEnd(sizeof bytes) == kOk &&
                    stream.readBytes(bytes, sizeof bytes) == kOk;
    stream.closeStream();
    if (!ok) return false;
    trailer = parseTrailer(bytes);
    return trailer.magicOk();
}

}  // namespace

int volumeNumberOf(const std::string& path) {
    const std::string name = path.substr(nameStart(path));
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return -1;
    std::string digits = name.substr(dot + 1);
    const bool k = digits.size() == 3 && digits[0] == 'k';
    if (k) digits.erase(0, 1);
    if (digits.size() != (k ? 2u : 3u)) return -1;
    for (char c : digits)
        if (c < '0' || c > '9') return -1;
    const int n = std::stoi(digits);
    // Numbers up to 99 need the k form: "k07" gives 7 and "100" gives 100, but "099" gives -1.
    return k || n > 99 ? n : -1;
}

bool endsWithArchiveTrailer(const std::string& path) {
    ArchiveTrailer t;
    return readTrailer(path, t);
}

std::string findLastVolume(const std::string& path) {
    const int n = volumeNumberOf(path);
    if (n < 0) return "";
    const size_t start = nameStart(path);
    const std::string folder = path.substr(0, start);
    // The stem ends at the last dot, which exists because volumeNumberOf accepted the name.
    const std::string stem = path.substr(start, path.rfind('.') - start);
    std::vector<std::string> names;
    if (!listDirectory(folder.empty() ? "." : folder, names)) return "";
    for (const std::string& name : names) {
        if (name.compare(0, stem.size(), stem) != 0) continue;
        const std::string rest = name.substr(stem.size());
        // After the stem only one extension may follow: for stem "a", "a" and "a.exe" pass,
        // "ab.jq" and "a.b.jq" do not.
        if (!rest.empty() && (rest[0] != '.' || rest.find('.', 1) != std::string::npos)) continue;
        const std::string candidate = folder + name;
        if (volumeNumberOf(candidate) >= 0 || isDirectory(candidate)) continue;
        ArchiveTrailer t;
        // Rebuilding volume n's name from the candidate must give path exactly, so candidate keeps
        // the caller's folder spelling, even when empty.
        if (readTrailer(candidate, t) && t.lastVolume > n &&
            volumeFileName(candidate, n, t.lastVolume) == path)
            return candidate;
    }
    return "";
}

std::string archiveFileOf(const std::string& path) {
    if (volumeNumberOf(path) < 0 || endsWithArchiveTrailer(path)) return path;
    const std::string last = findLastVolume(path);
    return last.empty() ? path : last;
}

}  // namespace jq
