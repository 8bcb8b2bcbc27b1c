// An opened archive: its stream and everything read when it was opened.
#pragma once

#include <string>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/format.h"
#include "archive/messages.h"
#include "archive/options.h"
#include "coder/error.h"

namespace jq {

class ArchiveReader {
  public:
    // The options and the messages live as long as the reader.
    ArchiveReader(ExtractOptions& options, MessageCatalogue& messages);

    // Opens the archive that ends in fileName (a self-extractor or a bare archive, the last
    // volume of a set) and reads trailer, header block, block table and catalogue.
    ErrorCode openArchive(const std::string& fileName);
    ErrorCode closeArchive() { return stream_.closeStream(); }

    ArchiveStream& stream() { return stream_; }
    const ArchiveStream& stream() const { return stream_; }
    ExtractOptions& options() { return options_; }
    MessageCatalogue& messages() { return messages_; }
    const ArchiveTrailer& trailer() const { return trailer_; }
    // After openArchive refused an archive whose counts or sizes cannot be right: what was
    // wrong, for a console line beside the error text; "" otherwise.
    const std::string& damage() const { return damage_; }
    const HeaderBlock& header() const { return header_; }
    std::vector<FileEntry>& catalogue() { return catalogue_; }
    const std::vector<FileEntry>& catalogue() const { return catalogue_; }
    std::vector<BlockEntry>& blocks() { return blocks_; }
    const std::vector<BlockEntry>& blocks() const { return blocks_; }

  private:
    ErrorCode readTrailer();
    ErrorCode checkComplete();
    ErrorCode setUpKey();
    ErrorCode checkEntryCount();

    ExtractOptions& options_;
    MessageCatalogue& messages_;
    ArchiveStream stream_;
    ArchiveTrailer trailer_;
    HeaderBlock header_;
    std::vector<BlockEntry> blocks_;
    std::vector<FileEntry> catalogue_;
    std::string damage_;
};

}  // namespace jq
