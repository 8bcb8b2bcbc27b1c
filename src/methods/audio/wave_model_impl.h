// The run coding of WaveModel, shared by the decoder and the compressor (included by
// wave_model.h).
#pragma once

#include "methods/audio/coding.h"

namespace jq {

namespace wave_detail {

// Sample arithmetic is done on unsigned values because they wrap modulo 2^32 where signed overflow
// would be undefined. Adding a residual back to its prediction therefore restores the sample
// exactly, even if the subtraction wrapped.
inline uint32_t u(int32_t v) {
    return static_cast<uint32_t>(v);
}
inline int32_t s32(uint32_t v) {
    return static_cast<int32_t>(v);
}

// The prediction of the fixed predictor of order d (0 to 3) at s[0].
inline int32_t fixedPrediction(int d, const int32_t* s) {
    // The weights extend a polynomial of degree d through the last d + 1 samples: after 1, 4, 9,
    // order 2 gives 3 * 9 - 3 * 4 + 1 = 16. Order 3 reads back to s[-4].
    switch (d) {
        case 0:
            return s[-1];
        case 1:
            return s32(2 * u(s[-1]) - u(s[-2]));
        case 2:
            return s32(3 * u(s[-1]) - 3 * u(s[-2]) + u(s[-3]));
        default:
            return s32(4 * u(s[-1]) - 6 * u(s[-2]) + 4 * u(s[-3]) - u(s[-4]));
    }
}

// The parts of a run of n samples by mode (mode mod 6), in quarters of n: first, length.
struct PartLayout {
    int count;
    int first[4];
    int length[4];
};
// Each row covers the run without gaps, in order. With n = 256, mode 2 gives parts at 0, 128 and
// 192 with lengths 128, 64 and 64.
inline constexpr PartLayout kLayouts[6] = {
    {1, {0}, {4}},
    {2, {0, 2}, {2, 2}},
    {3, {0, 2, 3}, {2, 1, 1}},
    {3, {0, 1, 2}, {1, 1, 2}},
    {3, {0, 1, 3}, {1, 2, 1}},
    {4, {0, 1, 2, 3}, {1, 1, 1, 1}},
};

// The residual coder bank and index of an LPC sample after a residual of magnitude |last|,
// with g the sub-part's coder index: 0 low, 1 mid, 2 high.
inline void lpcCoderFor(uint32_t lastMagnitude, int g, int& bank, int& index) {
    // With g = 3, a last residual of 40 gives m = 5 and mid coder 3, 100 gives m = 12 and low
    // coder 4, and 200 gives m = 25 and high coder 4. h stops at 10, the last coder index.
    const uint32_t m = lastMagnitude >> g;
    const int h = g + 1 < 10 ? g + 1 : 10;
    if (m <= 3) {
        bank = 0;
        index = g;
    } else if (m <= 7) {
        bank = 1;
        index = g;
    } else if (m <= 15) {
        bank = 0;
        index = h;
    } else {
        bank = 2;
        index = h;
    }
}

inline uint32_t magnitude(int32_t v) {
    // Negating as unsigned also works for the lowest int32_t, whose magnitude 2^31 has no signed
    // form.
    return v < 0 ? 0u - u(v) : u(v);
}

}  // namespace wave_detail

template <bool kEncode, class Coder>
ErrorCode WaveModel::codeRunHeader(Coder& c, RunPlan& plan) {
    if (channels_ <= 1) {
        plan.channel = 0;
    } else {
        plan.channel = audio::even<kEncode>(c, plan.channel);
    }
    int k = plan.units - 1;
    ErrorCode e = audio::symbol<kEncode>(c, *runLengthModel_, k, runLimit_ / kGroup - 1);
    if (e < 0) return e;
    plan.units = k + 1;
    return kOk;
}

template <bool kEncode, class Coder>
ErrorCode WaveModel::codeRunBody(Coder& c, RunPlan& plan, int32_t* s) {
    // Both variants read plan.channel and plan.units, so the header has to be coded first.
    return variant_ == 0 ? codeFixedRun<kEncode>(c, plan, s) : codeLpcRun<kEncode>(c, plan, s);
}

template <bool kEncode, class Coder>
ErrorCode WaveModel::codeFixedRun(Coder& c, RunPlan& plan, int32_t* s) {
    Channel& chan = channel_[plan.channel];
    for (int g = 0; g < plan.units; ++g) {
        // The order is coded as a step modulo 4 from the previous group's: from 3 to 1 the step is
        // 2, and (3 + 2) & 3 is 1 again. lastOrder_ carries over between runs and channels, so
        // both directions must update it alike. When decoding, the step computed here is only a
        // placeholder.
        int step = (plan.order[g] - lastOrder_) & 3;
        ErrorCode e = audio::symbol<kEncode>(c, *orderStepModel_, step, 3);
        if (e < 0) return e;
        lastOrder_ = (lastOrder_ + step) & 3;
        plan.order[g] = static_cast<uint8_t>(lastOrder_);

        // Adding kCoders keeps the dividend from going negative: from coder 9 to 2 the step is (2
        // - 9 + 11) % 11 = 4, and (9 + 4) % 11 leads back to 2.
        step = (plan.coder[g] - lastFixedCoder_ + kCoders) % kCoders;
        e = audio::symbol<kEncode>(c, *coderStepModel_, step, kMaxCoder);
        if (e < 0) return e;
        lastFixedCoder_ = (lastFixedCoder_ + step) % kCoders;
        plan.coder[g] = static_cast<uint8_t>(lastFixedCoder_);

        ResidualCoder& coder = *chan.fixedCoders[lastFixedCoder_];
        const int d = lastOrder_;
        int32_t* p = s + kGroup * g;
        for (int i = 0; i < kGroup; ++i) {
            const int32_t prediction = wave_detail::fixedPrediction(d, p + i);
            int32_t r = wave_detail::s32(wave_detail::u(p[i]) - wave_detail::u(prediction));
            e = coder.code<kEncode>(c, r);
            if (e < 0) return e;
            // The sample must be stored before the next turn, whose prediction reads it.
            if constexpr (!kEncode)
                p[i] = wave_detail::s32(wave_detail::u(prediction) + wave_detail::u(r));
        }
    }
    return kOk;
}

template <bool kEncode, class Coder>
ErrorCode WaveModel::codeLpcRun(Coder& c, RunPlan& plan, int32_t* s) {
    using wave_detail::s32;
    using wave_detail::u;
    const int ch = plan.channel;
    Channel& chan = channel_[ch];
    const int n = kGroup * plan.units;
    int32_t* x = scratch_.get() + kLookback;

    int mode = plan.mode;
    ErrorCode e = audio::symbol<kEncode>(c, *modeModel_, mode, 11);
    if (e < 0) return e;
    plan.mode = mode;
    const bool differences = mode >= 6;
    // The run's array, with the lookback its predictions read (and, encoding, the run itself).
    const int top = kEncode ? n : 0;
    // The lookback is rebuilt for each run because the mean, the mode and the channel can differ
    // from the last run's. For differences it reads s[-kLookback - 1], hence the one extra history
    // sample callers must supply.
    for (int i = -kLookback; i < top; ++i)
        x[i] = differences ? s32(u(s[i]) - u(s[i - 1])) : s32(u(s[i]) - u(chan.mean));

    const wave_detail::PartLayout& layout = wave_detail::kLayouts[mode % 6];
    const int quarter = n / 4;
    // Parts go in order, since the first predictions of a part read the end of the part before it.
    for (int j = 0; j < layout.count; ++j) {
        e = codeLpcPart<kEncode>(c, ch, plan.parts[j], x + quarter * layout.first[j],
                                 quarter * layout.length[j]);
        if (e < 0) return e;
    }

    if constexpr (!kEncode) {
        if (differences) {
            // This must run upwards: each sample builds on the one just restored, the first on the
            // history.
            for (int j = 0; j < n; ++j) s[j] = s32(u(s[j - 1]) + u(x[j]));
        } else {
            for (int j = 0; j < n; ++j) s[j] = s32(u(chan.mean) + u(x[j]));
        }
    }

    // The mean follows the runs before the last one.
    chan.mean = s32(u(chan.runMeans[0]) + u(chan.runMeans[1]) + u(chan.runMeans[2]) +
                    u(chan.runMeans[3])) >>
                2;
    // This run's mean is stored only after chan.mean was computed, so it first influences the
    // channel's run after next. The samples at s are complete by now in both directions, which
    // keeps the means equal.
    chan.runMeans[3] = chan.runMeans[2];
    chan.runMeans[2] = chan.runMeans[1];
    chan.runMeans[1] = chan.runMeans[0];
    uint32_t sum = 0;
    for (int j = 0; j < n; ++j) sum += u(s[j]);
    chan.runMeans[0] = s32(sum) / n;
    return kOk;
}

template <bool kEncode, class Coder>
ErrorCode WaveModel::codeLpcPart(Coder& c, int ch, LpcPart& part, int32_t* x, int len) {
    using wave_detail::s32;
    using wave_detail::u;
    Channel& chan = channel_[ch];
    int order = part.order;
    ErrorCode e = audio::symbol<kEncode>(c, *lpcOrderModel_, order, LpcPart::kMaxOrder);
    if (e < 0) return e;
    // A model's escape can name the first unseen symbol above the highest one allowed when that
    // one has been seen; no compressor codes that, and here it would index past the tables.
    if (order > LpcPart::kMaxOrder) return kErrCorruptData;
    part.order = order;
    if (order > 0) {
        int shift = part.shift;
        e = audio::symbol<kEncode>(c, *shiftModel_, shift, kMaxCoder);
        if (e < 0) return e;
        if (shift > kMaxCoder) return kErrCorruptData;
        part.shift = shift;
        for (int i = 0; i < order; ++i) {
            // The smaller shift holds for the seventh and all later coefficients; part.shift keeps
            // the coded value.
            if (i == 6 && shift > 0) --shift;
            // |a| - 1 = (v - 1) << shift | low, v from 1 up; 0 is a zero coefficient.
            const int32_t a = part.coef[i];
            // For a = -300 and shift 4, m1 is 299, v is 19 and low is 11, which gives back 18 * 16
            // + 11 + 1 = 300. For a = 0 this wraps, but m1 is then not used.
            const uint32_t m1 = wave_detail::magnitude(a) - 1u;
            int v = a == 0 ? 0 : static_cast<int>((m1 >> shift) + 1);
            int symbolValue = v >= 4095 ? 4095 : v;
            e = audio::symbol<kEncode>(c, *chan.coefModels[shift], symbolValue, 4095);
            if (e < 0) return e;
            // 4095 is an escape: any v from 4095 up, itself included, follows as a plain 16-bit
            // number.
            if (symbolValue == 4095) {
                if constexpr (kEncode) {
                    if (v > 65535) return kErrCorruptData;
                }
                v = static_cast<int>(audio::uniform<kEncode>(c, static_cast<uint32_t>(v), 65536));
            } else {
                v = symbolValue;
            }
            // A zero coefficient has neither low bits nor a sign, and leaves the sign counts
            // alone.
            if (v == 0) {
                part.coef[i] = 0;
                continue;
            }
            uint32_t low = 0;
            if (shift > 0) low = audio::uniform<kEncode>(c, m1 & ((1u << shift) - 1u), 1u << shift);
            const int32_t value = s32((static_cast<uint32_t>(v - 1) << shift) + low + 1u);
            // The sign's odds come from counts kept per coefficient position and shared by both
            // channels. They change only after the sign is coded, so the decoder sees the same
            // odds.
            const int negative =
                audio::binary<kEncode>(c, u(positiveCounts_[i]), u(negativeCounts_[i]), a < 0);
            if (negative) {
                ++negativeCounts_[i];
            } else {
                ++positiveCounts_[i];
            }
            // Halving favours recent signs, and the added 1 keeps both counts above zero: 4000 and
            // 97 become 2001 and 49.
            if (positiveCounts_[i] + negativeCounts_[i] > 4096) {
                positiveCounts_[i] = (positiveCounts_[i] >> 1) + 1;
                negativeCounts_[i] = (negativeCounts_[i] >> 1) + 1;
            }
            if constexpr (kEncode) {
                // The encoder rebuilds the magnitude as the decoder would and fails if the coded
                // pieces do not yield it.
                if (value != s32(wave_detail::magnitude(a))) return kErrCorruptData;
            } else {
                part.coef[i] = negative ? -value : value;
            }
        }
    }

    // len is a multiple of 16, so the part divides evenly into 4 sub-parts, or 8 from 512 samples
    // up, which fits part.coder.
    const int q = len >= 512 ? len / 8 : len / 4;
    const int32_t* a = part.coef;
    const uint32_t half = static_cast<uint32_t>(coefScale_ / 2);
    // Starting at 0 puts the first sample of each part in the low bank; the value then carries
    // across sub-parts.
    uint32_t last = 0;  // magnitude of the last residual
    for (int sub = 0, i = 0; i < len; ++sub) {
        int step = (part.coder[sub] - lastLpcCoder_ + kCoders) % kCoders;
        e = audio::symbol<kEncode>(c, *coderStepModel_, step, kMaxCoder);
        if (e < 0) return e;
        lastLpcCoder_ = (lastLpcCoder_ + step) % kCoders;
        const int g = lastLpcCoder_;
        part.coder[sub] = g;
        for (const int end = i + q; i < end; ++i) {
            int bank, index;
            // The bank costs no coded bits, as both directions know the previous residual.
            wave_detail::lpcCoderFor(last, g, bank, index);
            ResidualCoder& coder = bank == 0   ? *chan.lowCoders[index]
                                   : bank == 1 ? *chan.midCoders[index]
                                               : *chan.highCoders[index];
            uint32_t p = half;
            // a[0] weighs the newest sample. At the start of a run this reaches back at most 44
            // values, within kLookback.
            for (int j = 0; j < order; ++j) p += u(a[j]) * u(x[i - 1 - j]);
            const int32_t prediction = s32(p) >> coefShift_;
            int32_t r = s32(u(x[i]) - u(prediction));
            e = coder.code<kEncode>(c, r);
            if (e < 0) return e;
            // This has to follow the coding call, because the decoder learns r only there.
            last = wave_detail::magnitude(r);
            if constexpr (!kEncode) x[i] = s32(u(prediction) + u(r));
        }
    }
    return kOk;
}

}  // namespace jq
