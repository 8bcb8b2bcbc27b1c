// The reference corpus that travels with the tests (tests/data/corpus).
#pragma once

#include <string>

namespace jq::test {

// The path of one file of the corpus (the folder itself for "").
std::string corpusPath(const std::string& name = "");

}  // namespace jq::test
