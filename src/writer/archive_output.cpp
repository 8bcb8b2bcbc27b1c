#include "writer/archive_output.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/files.h"
#include "platform/interrupt.h"

namespace jq {

namespace {

constexpr size_t kBufferSize = 1 << 16;

// Something is there, a link counting as what it leads to.
bool exists(const std::string& name) {
    FileInfo info;
    return getFileInfo(name, info);
}

// The temporaries of the archive being written, for a signal handler: their common name
// before the volume number, and how many volume numbers may have a file.
char g_tempPrefix[4096];
volatile std::sig_atomic_t g_tempCount = 0;

void registerTemps(const std::string& prefix) {
    g_tempCount = 0;
    if (prefix.size() >= sizeof g_tempPrefix) return;  // too long: nothing to remove later
    std::memcpy(g_tempPrefix, prefix.c_str(), prefix.size() + 1);
}

// The last volume of the set that an existing file ends, 0 when it is no archive.
int lastVolumeOf(const std::string& name) {
    std::unique_ptr<File> f = openFileForReading(name);
    uint8_t bytes[ArchiveTrailer::kSize];
    size_t got = 0;
    if (!f || f->size() < sizeof bytes || !f->seek(f->size() - sizeof bytes) ||
        !f->read(bytes, sizeof bytes, got) || got != sizeof bytes)
        return 0;
    ArchiveTrailer t = parseTrailer(bytes);
    return t.magicOk() ? t.lastVolume : 0;
}

}  // namespace

bool removeTemporaryVolumesNow() {
    const int count = g_tempCount;
    if (count <= 0) return false;
    char name[sizeof g_tempPrefix + 12];
    size_t len = 0;
    while (g_tempPrefix[len] != 0) {
        name[len] = g_tempPrefix[len];
        ++len;
    }
    for (int n = 0; n < count; ++n) {
        char digits[12];
        int k = 0;
        int v = n;
        do {
            digits[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0);
        size_t at = len;
        while (k > 0) name[at++] = digits[--k];
        name[at] = 0;
        removeFileNow(name);
    }
    return true;
}

ArchiveOutput::~ArchiveOutput() {
    abandon();
}

std::string ArchiveOutput::tempName(int volume) const {
    return baseName_ + ".tmp" + std::to_string(processId()) + "-" + std::to_string(volume);
}

// The user knows the archive by its name, not by the temporary one it is written under.
std::string ArchiveOutput::volumeName() const {
    if (volumeSize_ == 0 || inLastVolume_) return baseName_;
    return volumeFileName(baseName_, volume_, volume_ + 1);
}

void ArchiveOutput::fail(ErrorCode code, const std::string& file) {
    if (error_ == kOk) {
        error_ = code;
        errorFile_ = file;
    }
}

ErrorCode ArchiveOutput::open(const std::string& baseName, uint64_t volumeSize,
                              std::vector<uint8_t> stub, bool overwrite) {
    abandon();
    baseName_ = baseName;
    volumeSize_ = volumeSize;
    stub_ = std::move(stub);
    overwrite_ = overwrite;
    inLastVolume_ = false;
    error_ = kOk;
    errorFile_.clear();
    temps_.clear();
    finalNames_.clear();
    buffer_.clear();
    buffer_.reserve(kBufferSize);
    volume_ = -1;
    volumeBytes_ = 0;
    if (volumeSize_ != 0 && volumeSize_ < kMinVolumeSize) volumeSize_ = kMinVolumeSize;
    // A single-volume archive begins right after the stub; a multi-volume one in the stub-less
    // volume 0.
    archiveStart_ = volumeSize_ == 0 ? static_cast<uint32_t>(stub_.size()) : 0;
    if (!overwrite_ && exists(baseName_)) {
        fail(kErrOpenFile, baseName_);
        return error_;
    }
    oldLastVolume_ = overwrite_ ? lastVolumeOf(baseName_) : 0;
    registerTemps(baseName_ + ".tmp" + std::to_string(processId()) + "-");
    open_ = true;
    return openVolume();
}

ErrorCode ArchiveOutput::openVolume() {
    ++volume_;
    if (volume_ >= kMaxVolumes) {
        fail(kErrWriteFile, baseName_);
        return error_;
    }
    std::string name = tempName(volume_);
    g_tempCount = volume_ + 1;  // before the file exists
    file_ = std::fopen(name.c_str(), "wb");
    if (!file_) {
        fail(kErrOpenFile, volumeName());
        return error_;
    }
    temps_.push_back(name);
    // An archive that replaces another keeps its permissions (a private one stays private).
    if (overwrite_) takePermissions(file_, baseName_);
    volumeBytes_ = 0;
    // The stub leads the file that will carry the base name: the only file of a single-volume
    // archive, or the last volume of a set.
    if (volumeSize_ == 0 || inLastVolume_) write(stub_.data(), stub_.size());
    return error_;
}

void ArchiveOutput::flushBuffer() {
    if (buffer_.empty()) return;
    if (file_ && error_ == kOk &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
        fail(kErrWriteFile, volumeName());
    buffer_.clear();
}

ErrorCode ArchiveOutput::closeVolume() {
    flushBuffer();
    if (file_) {
        if (std::fclose(file_) != 0) fail(kErrWriteFile, volumeName());
        file_ = nullptr;
    }
    return error_;
}

void ArchiveOutput::putByte(uint8_t b) {
    if (!file_) return;
    if (volumeSize_ != 0 && !inLastVolume_ && volumeBytes_ >= volumeSize_) {
        if (closeVolume() < 0 || openVolume() < 0) return;
    }
    buffer_.push_back(b);
    ++volumeBytes_;
    if (buffer_.size() >= kBufferSize) flushBuffer();
}

void ArchiveOutput::write(const uint8_t* data, size_t n) {
    while (n > 0 && file_) {
        size_t room = n;
        if (volumeSize_ != 0 && !inLastVolume_) {
            if (volumeBytes_ >= volumeSize_) {
                if (closeVolume() < 0 || openVolume() < 0) return;
            }
            room = static_cast<size_t>(std::min<uint64_t>(n, volumeSize_ - volumeBytes_));
        }
        flushBuffer();
        if (error_ == kOk && std::fwrite(data, 1, room, file_) != room)
            fail(kErrWriteFile, volumeName());
        volumeBytes_ += room;
        data += room;
        n -= room;
    }
}

StreamPosition ArchiveOutput::position() {
    if (file_ && volumeSize_ != 0 && !inLastVolume_ && volumeBytes_ >= volumeSize_) {
        closeVolume();
        openVolume();
    }
    StreamPosition p;
    p.volume = volume_;
    p.offset = volumeBytes_;
    if (volume_ == 0) p.offset -= archiveStart_;
    return p;
}

ErrorCode ArchiveOutput::startNextVolume() {
    if (error_ < 0 || inLastVolume_) return error_;
    if (closeVolume() < 0) return error_;
    return openVolume();
}

ErrorCode ArchiveOutput::beginLastVolume() {
    if (volumeSize_ == 0 || stub_.empty() || inLastVolume_ || error_ < 0) return error_;
    if (closeVolume() < 0) return error_;
    inLastVolume_ = true;
    return openVolume();
}

ErrorCode ArchiveOutput::finish(ArchiveTrailer trailer) {
    if (!open_) return error_ < 0 ? error_ : kErrWriteFile;
    if (beginLastVolume() < 0) return error_;
    // The trailer must lie whole in the last volume: start a fresh one when it would not fit.
    if (volumeSize_ != 0 && !inLastVolume_ && volumeBytes_ + 32 > volumeSize_ && volumeBytes_ > 0)
        if (closeVolume() < 0 || openVolume() < 0) return error_;
    trailer.lastVolume = static_cast<uint16_t>(volume_);
    trailer.archiveStart = archiveStart_;
    uint8_t bytes[ArchiveTrailer::kSize];
    serializeTrailer(trailer, bytes);
    write(bytes, sizeof bytes);
    if (closeVolume() < 0) {
        abandon();
        return error_;
    }
    int last = volume_;
    std::vector<std::string> names;
    for (int n = 0; n <= last; ++n) names.push_back(volumeFileName(baseName_, n, last));
    if (!overwrite_) {
        for (const std::string& name : names) {
            if (exists(name)) {
                fail(kErrOpenFile, name);
                abandon();
                return error_;
            }
        }
    }
    if (!stub_.empty()) {
        // The file with the stub is a program: execute bits where it has read bits.
        makeExecutable(temps_[last]);
    }
    // An interruption waits until the renaming is done: either the old set or the new one.
    InterruptionsHeld hold;
    for (int n = 0; n <= last; ++n) {
        if (!replaceFile(temps_[n], names[n])) {
            fail(kErrWriteFile, names[n]);
            // Volumes already renamed are part of an incomplete set: remove them too.
            for (int k = 0; k < n; ++k) std::remove(names[k].c_str());
            abandon();
            return error_;
        }
    }
    temps_.clear();
    g_tempCount = 0;
    // The new set is complete: the old set's volumes beyond it go, so that no reader takes
    // them for part of it.
    for (int n = last; n < oldLastVolume_; ++n) {
        std::string stale = volumeFileName(baseName_, n, oldLastVolume_);
        if (exists(stale)) std::remove(stale.c_str());
    }
    finalNames_ = std::move(names);
    open_ = false;
    return kOk;
}

void ArchiveOutput::abandon() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    buffer_.clear();
    for (const std::string& t : temps_) std::remove(t.c_str());
    temps_.clear();
    if (open_) g_tempCount = 0;
    open_ = false;
}

}  // namespace jq
