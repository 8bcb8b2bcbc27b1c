#include "shell/archive_session.h"

namespace jq {

namespace {

// Until the archive reader is in, nothing opens.
class PendingArchiveSession final : public ArchiveSession {
  public:
    ErrorCode open(const std::string&) override { return kErrNotArchive; }
    const std::optional<std::string>& scriptText() const override { return none_; }
    ErrorCode extractAll(ProgressSink&) override { return kOk; }
    ErrorCode close() override { return kOk; }

  private:
    std::optional<std::string> none_;
};

}  // namespace

std::unique_ptr<ArchiveSession> makeArchiveSession(ExtractOptions&, MessageCatalogue&,
                                                   ShellFrontend&) {
    return std::make_unique<PendingArchiveSession>();
}

}  // namespace jq
