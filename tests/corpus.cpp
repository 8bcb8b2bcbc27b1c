// The corpus folder's path is compiled into this file alone: it is absolute and differs from one
// clone to the next, so the test sources that use it can be taken from the compiler cache.
#include "corpus.h"

namespace jq::test {

std::string corpusPath(const std::string& name) {
    return name.empty() ? std::string(JQ_TEST_CORPUS_DIR)
                        : std::string(JQ_TEST_CORPUS_DIR) + "/" + name;
}

}  // namespace jq::test
