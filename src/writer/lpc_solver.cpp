/*
 * Finds linear prediction coefficients for a stretch of samples and turns them into integers. The
 * analysis builds the matrix of products between delayed samples, factors it as L times its
 * transpose and records the squared error left at each order. Solving and quantizing read that
 * stored state, so analyse must run first, and the order given to them must not exceed the one it
 * returned. One factorisation serves all lower orders, since each uses just the leading part of
 * the matrix. Quantizing searches a lattice for good integers and falls back on plain rounding.
 */
#include "writer/lpc_solver.h"

#include <cmath>
#include <utility>

namespace jq {

// Reads up to maxOrder samples (at most kMaxOrder) before x[0], which the caller must provide. The
// result is the order reached, which is lower than asked when the samples do not support more.
int LpcSolver::analyse(const int32_t* x, int len, int maxOrder) {
    const int p = maxOrder < kMaxOrder ? maxOrder : kMaxOrder;
    const int k = kMaxOrder;
    r_.assign(static_cast<size_t>(k * k), 0.0);
    l_.assign(static_cast<size_t>(k * k), 0.0);
    // s(j, m) = sum over i of x[i - 1 - j] * x[i - 1 - m], for j, m from -1 (the stretch itself):
    // the row j = -1 directly, the others by sliding the products one place.
    double top[kMaxOrder + 1] = {};
    for (int m = -1; m < p; ++m) {
        double sum = 0;
        for (int i = 0; i < len; ++i) sum += double(x[i]) * double(x[i - 1 - m]);
        top[m + 1] = sum;
    }
    const double energy = top[0];
    for (int m = 0; m < p; ++m) {
        // s(0, m) from s(-1, m - 1).
        r_[m] = top[m] + double(x[-1]) * double(x[-1 - m]) -
                double(x[len - 1]) * double(x[len - 1 - m]);
    }
    // Each entry follows from its upper left neighbour by adding the product that enters the sum
    // and taking off the one that leaves. Only the upper triangle is made; the lower is mirrored
    // below, as the factorisation and the cost in quantize read it.
    for (int j = 1; j < p; ++j) {
        for (int m = j; m < p; ++m) {
            r_[j * k + m] = r_[(j - 1) * k + m - 1] + double(x[-1 - j]) * double(x[-1 - m]) -
                            double(x[len - 1 - j]) * double(x[len - 1 - m]);
        }
    }
    for (int j = 0; j < p; ++j)
        for (int m = 0; m < j; ++m) r_[j * k + m] = r_[m * k + j];
    double largest = 0;
    for (int j = 0; j < p; ++j) largest = r_[j * k + j] > largest ? r_[j * k + j] : largest;
    // Keeps the matrix positive definite despite rounding. The fixed part covers silence: there
    // each diagonal entry is exactly the ridge, the first test below fails and the order stays 0.
    const double ridge = largest * 1e-12 + 1e-6;
    for (int j = 0; j < p; ++j) r_[j * k + j] += ridge;

    error_[0] = energy;
    order_ = 0;
    double left = energy;
    for (int j = 0; j < p; ++j) {
        double d = r_[j * k + j];
        for (int m = 0; m < j; ++m) d -= l_[j * k + m] * l_[j * k + m];
        // A pivot this small means that the next delay adds nothing independent of the earlier
        // ones. The negated form stops on NaN too.
        if (!(d > ridge)) break;
        const double pivot = std::sqrt(d);
        l_[j * k + j] = pivot;
        for (int i = j + 1; i < p; ++i) {
            double t = r_[i * k + j];
            for (int m = 0; m < j; ++m) t -= l_[i * k + m] * l_[j * k + m];
            l_[i * k + j] = t / pivot;
        }
        // Forward substitution runs along with the factorisation, and the square of each y_ is the
        // error that this coefficient removes. With energy 100, top[1] 80 and a diagonal of 100,
        // the pivot is 10, y_ is 8 and 36 is left, ignoring the ridge.
        double t = top[j + 1];
        for (int m = 0; m < j; ++m) t -= l_[j * k + m] * y_[m];
        y_[j] = t / pivot;
        left -= y_[j] * y_[j];
        error_[j + 1] = left > 0 ? left : 0;
        order_ = j + 1;
    }
    return order_;
}

// Back substitution with the transpose of L, from the last coefficient down. The y_ values are
// shared by all orders, but the coefficients differ with the order at which this starts.
void LpcSolver::solve(int order, double* a) const {
    const int k = kMaxOrder;
    for (int i = order - 1; i >= 0; --i) {
        double t = y_[i];
        for (int m = i + 1; m < order; ++m) t -= l_[m * k + i] * a[m];
        a[i] = t / l_[i * k + i];
    }
}

void LpcSolver::quantize(int order, int fractionBits, int32_t limit, int32_t* coef) {
    if (order <= 0) return;
    const int p = order;
    const int k = kMaxOrder;
    const double scale = std::ldexp(1.0, fractionBits);
    double a[kMaxOrder];
    solve(p, a);
    double wanted[kMaxOrder];
    for (int j = 0; j < p; ++j) wanted[j] = a[j] * scale;

    // The cost of integer coefficients c: (c - wanted)' G (c - wanted) with G = R / scale^2, the
    // added squared error. G = B'B with B = L' / scale; the lattice is spanned by the columns of
    // B, b_j = row j of L / scale.
    basis_.assign(static_cast<size_t>(p * p), 0.0);
    for (int j = 0; j < p; ++j)
        for (int i = 0; i <= j; ++i) basis_[j * p + i] = l_[j * k + i] / scale;
    // Row j tells how the current basis vector j is made of the original ones. It undergoes the
    // same integer steps as basis_, so that the result can be translated back at the end.
    transform_.assign(static_cast<size_t>(p * p), 0);
    for (int j = 0; j < p; ++j) transform_[j * p + j] = 1;
    target_.assign(static_cast<size_t>(p), 0.0);
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i) target_[i] += wanted[j] * basis_[j * p + i];

    auto dot = [&](int x, int y) {
        double s = 0;
        for (int i = 0; i < p; ++i) s += basis_[x * p + i] * basis_[y * p + i];
        return s;
    };
    // Lattice reduction (LLL, factor 0.99) of the basis, the integer transform alongside.
    mu_.assign(static_cast<size_t>(p * p), 0.0);
    norms_.assign(static_cast<size_t>(p), 0.0);
    // Gram-Schmidt for row j without storing the orthogonal vectors: mu_ holds the projections on
    // the earlier ones and norms_ the squared lengths. The rows before j must be done already.
    auto orthogonalise = [&](int j) {
        for (int m = 0; m < j; ++m) {
            double s = dot(j, m);
            for (int i = 0; i < m; ++i) s -= mu_[m * p + i] * mu_[j * p + i] * norms_[i];
            mu_[j * p + m] = s / norms_[m];
        }
        double s = dot(j, j);
        for (int m = 0; m < j; ++m) s -= mu_[j * p + m] * mu_[j * p + m] * norms_[m];
        norms_[j] = s;
    };
    // Takes off the nearest whole multiple of vector m, leaving a projection of at most one half:
    // 2.3 becomes 0.3. The orthogonal part of vector j stays the same, so norms_ needs no change.
    auto reduce = [&](int j, int m) {
        const double q = std::nearbyint(mu_[j * p + m]);
        if (q == 0) return;
        const int64_t qi = static_cast<int64_t>(q);
        for (int i = 0; i < p; ++i) {
            basis_[j * p + i] -= q * basis_[m * p + i];
            transform_[j * p + i] -= qi * transform_[m * p + i];
        }
        mu_[j * p + m] -= q;
        for (int i = 0; i < m; ++i) mu_[j * p + i] -= q * mu_[m * p + i];
    };
    norms_[0] = dot(0, 0);
    bool sound = norms_[0] > 0;
    for (int j = 1, seen = 0, steps = 0; sound && j < p; ++steps) {
        if (steps > 20000) break;  // a reduction that has not settled is still a valid basis
        if (j > seen) {
            seen = j;
            orthogonalise(j);
        }
        reduce(j, j - 1);
        const double m = mu_[j * p + j - 1];
        // Swaps the pair when the later vector is too short beside the earlier one. With m = 0.5
        // that means below 0.74 of its squared length.
        if (norms_[j] < (0.99 - m * m) * norms_[j - 1]) {
            for (int i = 0; i < p; ++i) {
                std::swap(basis_[j * p + i], basis_[(j - 1) * p + i]);
                std::swap(transform_[j * p + i], transform_[(j - 1) * p + i]);
            }
            for (int i = 0; i < j - 1; ++i) std::swap(mu_[j * p + i], mu_[(j - 1) * p + i]);
            // Updates the projections and lengths for the swapped pair in place, including the
            // rows already seen beyond it, which saves orthogonalising them again.
            const double merged = norms_[j] + m * m * norms_[j - 1];
            const double mm = m * norms_[j - 1] / merged;
            norms_[j] = norms_[j - 1] * norms_[j] / merged;
            norms_[j - 1] = merged;
            mu_[j * p + j - 1] = mm;
            for (int i = j + 1; i <= seen; ++i) {
                const double t = mu_[i * p + j];
                mu_[i * p + j] = mu_[i * p + j - 1] - m * t;
                mu_[i * p + j - 1] = t + mm * mu_[i * p + j];
            }
            // The vector moved down may now be out of order with the one before it, so the walk
            // goes back a step.
            if (j > 1) --j;
        } else {
            for (int m2 = j - 2; m2 >= 0; --m2) reduce(j, m2);
            ++j;
        }
        if (!(norms_[j - 1] > 0)) sound = false;
    }

    // Nearest plane: from the last reduced vector to the first, the integer multiple that brings
    // the target closest, against freshly orthogonalised vectors.
    int64_t c[kMaxOrder] = {};
    if (sound) {
        // Orthogonalised anew because the many updates during reduction gather rounding errors.
        ortho_ = basis_;
        for (int j = 0; j < p && sound; ++j) {
            for (int m = 0; m < j; ++m) {
                double s = 0;
                for (int i = 0; i < p; ++i) s += basis_[j * p + i] * ortho_[m * p + i];
                const double f = s / norms_[m];
                for (int i = 0; i < p; ++i) ortho_[j * p + i] -= f * ortho_[m * p + i];
            }
            double s = 0;
            for (int i = 0; i < p; ++i) s += ortho_[j * p + i] * ortho_[j * p + i];
            norms_[j] = s;
            sound = s > 0;
        }
        // Taking a multiple of vector j off the target shifts its parts along earlier vectors but
        // not along later ones, hence the downward order.
        for (int j = p - 1; j >= 0 && sound; --j) {
            double s = 0;
            for (int i = 0; i < p; ++i) s += target_[i] * ortho_[j * p + i];
            const double q = std::nearbyint(s / norms_[j]);
            if (!(std::fabs(q) < 1e15)) sound = false;
            c[j] = static_cast<int64_t>(q);
            for (int i = 0; i < p; ++i) target_[i] -= q * basis_[j * p + i];
        }
    }
    int64_t found[kMaxOrder];
    // Back to coefficients of the original basis. A value beyond the limit discards the whole
    // solution, as the integers were chosen to fit together.
    for (int i = 0; i < p && sound; ++i) {
        int64_t s = 0;
        for (int j = 0; j < p; ++j) s += transform_[j * p + i] * c[j];
        found[i] = s;
        if (s > limit || s < -limit) sound = false;
    }

    // Plain rounding where the search failed or did no better.
    auto cost = [&](auto value) {
        // The added squared error times scale squared. Both candidates carry the same factor, so
        // they compare correctly.
        double d[kMaxOrder], sum = 0;
        for (int j = 0; j < p; ++j) d[j] = double(value(j)) - wanted[j];
        for (int j = 0; j < p; ++j) {
            double row = 0;
            for (int i = 0; i < p; ++i) row += r_[j * k + i] * d[i];
            sum += row * d[j];
        }
        return sum;
    };
    // Rounds one coefficient by itself and clamps it: with a limit of 2047, 2100.4 gives 2047.
    auto rounded = [&](int j) {
        const double v = std::nearbyint(wanted[j]);
        if (!std::isfinite(v)) return int32_t{0};
        return v > limit ? limit : v < -limit ? -limit : static_cast<int32_t>(v);
    };
    // The costs are compared only after a sound search, since found may otherwise be partly unset.
    // A tie goes to rounding.
    const bool lattice = sound && cost([&](int j) { return found[j]; }) < cost(rounded);
    for (int j = 0; j < p; ++j) coef[j] = lattice ? static_cast<int32_t>(found[j]) : rounded(j);
}

}  // namespace jq
