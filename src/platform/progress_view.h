// Where the progress of an extraction is shown: the extraction dialog's bars, a console progress
// line, or nothing. Positions run from 0 to kProgressFull for the current item and for the whole
// run.
#pragma once

#include <string>

namespace jq {

inline constexpr int kProgressFull = 4096;

class ProgressView {
  public:
    virtual ~ProgressView() = default;
    virtual void setItemName(const std::string& name) = 0;
    virtual void setItemPosition(int position) = 0;   // 0 to kProgressFull
    virtual void setTotalPosition(int position) = 0;  // 0 to kProgressFull
};

}  // namespace jq
