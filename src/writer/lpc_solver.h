// Linear prediction for the audio compressor: least-squares coefficients of every order for one
// stretch of samples, and their rounding to fixed point.
//
// The coefficients minimise the squared prediction error over the stretch itself (the
// covariance method: the samples before the stretch are read, nothing is windowed), solved by
// one Cholesky factorisation for all orders at once. Rounding each coefficient on its own can
// cost much more than the precision suggests: for strongly periodic signals the error is a
// large multiple of the signal. quantize() instead looks for the integer coefficients nearest to
// the real ones in the metric of the prediction error (a lattice reduction, then rounding plane
// by plane), which keeps most of the real-valued gain.
#pragma once

#include <cstdint>
#include <vector>

namespace jq {

class LpcSolver {
  public:
    static constexpr int kMaxOrder = 44;

    // Sets up the orders 0 to maxOrder (at most kMaxOrder) for x[0 .. len - 1], which may read
    // back to x[-maxOrder]. Returns the highest order that could be solved.
    int analyse(const int32_t* x, int len, int maxOrder);

    // The squared prediction error of the real-valued predictor of this order (order 0: the
    // energy of the stretch).
    double error(int order) const { return error_[order]; }

    // Integer coefficients with `fractionBits` fraction bits for this order; none beyond
    // +-limit.
    void quantize(int order, int fractionBits, int32_t limit, int32_t* coef);

  private:
    void solve(int order, double* a) const;

    int order_ = 0;
    double error_[kMaxOrder + 1] = {};
    std::vector<double> r_;  // covariance, row-major kMaxOrder x kMaxOrder, ridge added
    std::vector<double> l_;  // its Cholesky factor (lower)
    double y_[kMaxOrder] = {};
    // Lattice scratch.
    std::vector<double> basis_, mu_, norms_, ortho_, target_;
    std::vector<int64_t> transform_;
};

}  // namespace jq
