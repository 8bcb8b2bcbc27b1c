// The archive behind the self-extractor's own executable, opened and extracted by the archive
// and extraction code.
#pragma once

#include <memory>

#include "shell/self_extractor.h"

namespace jq {

// The session works with the run's options and message catalogue, which must outlive it.
std::unique_ptr<ArchiveSession> makeArchiveSession(ExtractOptions& options,
                                                   MessageCatalogue& messages);

}  // namespace jq
