// The reference corpus that travels with the tests (tests/data/corpus).
#pragma once

#include <string>

namespace jq::test {

// The path of one file of the corpus (the folder itself for "").
inline std::string corpusPath(const std::string& name = "") {
    return name.empty() ? std::string(JQ_TEST_CORPUS_DIR) : std::string(JQ_TEST_CORPUS_DIR) + "/" + name;
}

}  // namespace jq::test
