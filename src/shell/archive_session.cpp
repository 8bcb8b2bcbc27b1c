/*
 * Fits the archive reader and the extraction code to the session interface the self-extractor
 * works with. A single reader, held for the session's whole life, is the state all calls share,
 * and the factory hands the session out as the interface only.
 */
#include "shell/archive_session.h"

#include "archive/archive_reader.h"
#include "extract/extractor.h"

namespace jq {

namespace {

class ReaderSession final : public ArchiveSession {
  public:
    ReaderSession(ExtractOptions& options, MessageCatalogue& messages)
        : reader_(options, messages) {}

    ErrorCode open(const std::string& ownPath) override { return reader_.openArchive(ownPath); }
    const std::optional<std::string>& scriptText() const override {
        return reader_.header().scriptText;
    }
    ErrorCode extractAll(ProgressSink& progress, ExtractObserver* observer) override {
        // The jq:: is needed: inside the class the member of the same name hides the free
        // function.
        return jq::extractAll(reader_, progress, hostPathEnvironment(), observer);
    }
    ErrorCode close() override { return reader_.closeArchive(); }
    std::string openProblem() const override { return reader_.stream().signature().problem; }
    std::vector<FileEntry>& entries() override { return reader_.catalogue(); }
    std::vector<size_t> entriesPerBlock() const override {
        // Built anew at each call, one count for each block in the order the reader lists them.
        std::vector<size_t> counts;
        for (const BlockEntry& b : reader_.blocks())
            counts.push_back(static_cast<size_t>(b.fileCount));
        return counts;
    }

  private:
    ArchiveReader reader_;
};

}  // namespace

std::unique_ptr<ArchiveSession> makeArchiveSession(ExtractOptions& options,
                                                   MessageCatalogue& messages) {
    return std::make_unique<ReaderSession>(options, messages);
}

}  // namespace jq
