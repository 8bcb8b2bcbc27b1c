#include "writer/wave_encoder.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "coder/crc32.h"
#include "coder/price.h"
#include "coder/range_encoder.h"
#include "methods/audio/wave_model.h"
#include "writer/encoder_factory.h"
#include "writer/lpc_solver.h"

namespace jq {

bool analyseWave(const uint8_t* file, size_t size, WaveLayout& layout, const char*& why) {
    layout = WaveLayout{};
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        why = "a WAV file of an audio block must be below 2 GiB";
        return false;
    }
    size_t pos = 12;
    for (;;) {
        if (pos + 8 > size) {
            why = "a file of an audio block needs a \"data\" chunk";
            return false;
        }
        const uint32_t chunkSize = waveLe32(file + pos + 4);
        const uint8_t* header = file + pos;
        pos += 8;
        if (isChunk(header, "data")) {
            layout.dataSize = chunkSize;
            break;
        }
        if (chunkSize > size - pos) {
            why = "a chunk of the WAV file runs past its end";
            return false;
        }
        if (isChunk(header, "fmt ")) layout.format.read(file + pos, chunkSize);
        pos += chunkSize;
    }
    if (layout.format.channels < 1 || layout.format.channels > 2) {
        why = "the audio method takes one or two channels";
        return false;
    }
    // A 16-bit sample always yields two bytes, so an odd data size takes one byte more.
    const int bytes = layout.format.sampleBytes();
    const uint64_t produced = (uint64_t{layout.dataSize} + bytes - 1) / bytes * bytes;
    if (produced > size - pos) {
        why = "the samples of the WAV file run past its end";
        return false;
    }
    layout.sampleStart = pos;
    layout.sampleEnd = pos + static_cast<size_t>(produced);
    layout.sampleCount = static_cast<size_t>(produced) / bytes;
    return true;
}

namespace {

using wave_detail::s32;
using wave_detail::u;

int bitLength(uint32_t v) {
    return v == 0 ? 0 : 32 - __builtin_clz(v);
}

constexpr uint32_t kBit = 256;  // costs are counted in 1/256 bit

// The largest magnitude the coders with index i carry (0: any).
uint32_t coderLimit(int i) {
    return ResidualCoder::maxMagnitude(i, ResidualCoder::escapeFor(i));
}

bool fits(uint32_t m, int index) {
    const uint32_t limit = coderLimit(index);
    return limit == 0 || m <= limit;
}

constexpr uint32_t kUnfit = std::numeric_limits<uint32_t>::max() / 4;

// What a residual costs from each coder of one channel, from the coders' statistics as a run
// begins (they move during the run, so this is an estimate). A coder that has seen little is
// priced by the bit length of the value instead.
class ResidualPrices {
  public:
    enum Bank { kLow, kMid, kHigh, kFixed };  // kLow to kHigh as wave_detail::lpcCoderFor

    void update(const WaveModel& model, int ch) {
        const bool fixed = model.variant() == 0;
        for (int bank = fixed ? kFixed : kLow; bank <= (fixed ? kFixed : kHigh); ++bank) {
            for (int i = 0; i < WaveModel::kCoders; ++i) {
                const ResidualCoder& c = bank == kLow    ? model.lowCoder(ch, i)
                                         : bank == kMid  ? model.midCoder(ch, i)
                                         : bank == kHigh ? model.highCoder(ch, i)
                                                         : model.fixedCoder(ch, i);
                Entry& e = entry_[bank][i];
                const uint32_t zero = c.zeroWeight(), other = c.nonZeroWeight();
                e.zero = priceOf(zero, zero + other);
                // The sign is close to even; the low bits are sent as they are.
                e.nonZero = priceOf(other, zero + other) + kBit + kBit * static_cast<uint32_t>(i);
                const EscapeModel& high = c.magnitudeModel();
                const bool learnt = high.total() >= kLearnt;
                for (int h = 0; h < kPriced; ++h)
                    e.high[h] = learnt ? high.price(h, c.escapeAt()) : guess(h);
            }
        }
    }

    uint32_t cost(uint32_t m, int bank, int index) const {
        const Entry& e = entry_[bank][index];
        if (m == 0) return e.zero;
        const uint32_t h = (m - 1) >> index;
        return e.nonZero +
               (h < kPriced ? e.high[h] : e.high[kPriced - 1] + guess(h) - guess(kPriced - 1));
    }

  private:
    static constexpr int kPriced = 32;
    static constexpr uint16_t kLearnt = 64;
    static uint32_t guess(uint32_t h) { return kBit / 2 + 2 * kBit * bitLength(h); }

    struct Entry {
        uint32_t zero = 0, nonZero = 0;
        uint32_t high[kPriced] = {};
    };
    Entry entry_[4][WaveModel::kCoders];
};

// The cheapest coder index g for these residual magnitudes by cost(g) (kUnfit when a residual
// does not fit), tried around the bit length of their mean; index 0 fits anything (its coders
// have no limit), so it is the fallback.
template <class Cost>
int chooseCoder(const uint32_t* m, int count, uint32_t& cost, Cost costOf) {
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += m[i];
    const int centre = bitLength(static_cast<uint32_t>(sum / static_cast<uint64_t>(count))) - 1;
    const int low = centre - 2 < 0 ? 0 : centre - 2;
    const int high = centre + 1 > WaveModel::kMaxCoder ? WaveModel::kMaxCoder : centre + 1;
    int best = 0;
    cost = kUnfit;
    for (int g = low; g <= high; ++g) {
        const uint32_t c = costOf(g);
        if (c < cost) {
            cost = c;
            best = g;
        }
    }
    if (cost >= kUnfit) {
        cost = costOf(0);
        best = 0;
    }
    return best;
}

int chooseFixedCoder(const ResidualPrices& prices, const uint32_t* m, int count, uint32_t& cost) {
    return chooseCoder(m, count, cost, [&](int g) {
        uint32_t c = 0;
        for (int i = 0; i < count && c < kUnfit; ++i)
            c = fits(m[i], g) ? c + prices.cost(m[i], ResidualPrices::kFixed, g) : kUnfit;
        return c;
    });
}

// In an LPC sub-part the coder of each sample also depends on the residual before it, starting
// after a residual of magnitude last.
int chooseLpcCoder(const ResidualPrices& prices, const uint32_t* m, int count, uint32_t last,
                   uint32_t& cost) {
    return chooseCoder(m, count, cost, [&](int g) {
        uint32_t c = 0, prev = last;
        for (int i = 0; i < count && c < kUnfit; ++i) {
            int bank, index;
            wave_detail::lpcCoderFor(prev, g, bank, index);
            c = fits(m[i], index) ? c + prices.cost(m[i], bank, index) : kUnfit;
            prev = m[i];
        }
        return c;
    });
}

// Predictor order and coder of every 64-sample group: the cheapest pair.
void chooseFixed(const ResidualPrices& prices, const int32_t* s, RunPlan& plan) {
    uint32_t m[WaveModel::kGroup];
    for (int g = 0; g < plan.units; ++g) {
        const int32_t* p = s + WaveModel::kGroup * g;
        uint32_t best = kUnfit;
        for (int d = 0; d < 4; ++d) {
            for (int i = 0; i < WaveModel::kGroup; ++i)
                m[i] = wave_detail::magnitude(
                    s32(u(p[i]) - u(wave_detail::fixedPrediction(d, p + i))));
            uint32_t cost;
            const int coder = chooseFixedCoder(prices, m, WaveModel::kGroup, cost);
            if (cost < best || d == 0) {
                best = cost;
                plan.order[g] = static_cast<uint8_t>(d);
                plan.coder[g] = static_cast<uint8_t>(coder);
            }
        }
    }
}

// Linear prediction of one part of an LPC run.
class LpcSearch {
  public:
    LpcSearch(int coefShift, const ResidualPrices& prices)
        : coefShift_(coefShift), prices_(prices) {}

    // Chooses order, coefficients and coder indexes for x[0 .. len - 1] (x[-kLookback .. -1]
    // readable); returns the estimated cost. The orders whose real-valued predictors promise the
    // least are rounded and tried in full, with order 0 always among them.
    uint32_t choose(const int32_t* x, int len, LpcPart& part) {
        const int most =
            solver_.analyse(x, len, len / 2 < LpcPart::kMaxOrder ? len / 2 : LpcPart::kMaxOrder);
        int trials[kTrials + 1] = {0};
        int count = 1;
        double promise[kTrials + 1];
        for (int order = 1; order <= most; ++order) {
            // Half a bit per sample for every halving of the error, some bits per coefficient.
            const double variance = solver_.error(order) / len;
            const double bits =
                0.5 * len * std::log2(variance > 0.05 ? variance : 0.05) + kCoefBits * order;
            int at = count;
            while (at > 1 && bits < promise[at - 1]) --at;
            if (at > kTrials) continue;
            for (int i = (count <= kTrials ? count : kTrials); i > at; --i) {
                trials[i] = trials[i - 1];
                promise[i] = promise[i - 1];
            }
            trials[at] = order;
            promise[at] = bits;
            if (count <= kTrials) ++count;
        }
        uint32_t best = kUnfit;
        LpcPart trial;
        for (int t = 0; t < count; ++t) {
            trial.order = trials[t];
            solver_.quantize(trial.order, coefShift_, kMaxCoef, trial.coef);
            setShift(trial);
            const uint32_t c = evaluate(x, len, trial);
            if (c < best) {
                best = c;
                part = trial;
            }
        }
        return best;
    }

  private:
    static constexpr int kTrials = 3;
    static constexpr double kCoefBits = 10;
    // The largest coefficient magnitude written: far inside what the coefficient coding carries.
    static constexpr int32_t kMaxCoef = 1 << 24;

    // The coefficient shift that keeps the magnitude symbols of the largest coefficient small.
    static void setShift(LpcPart& part) {
        uint32_t largest = 0;
        for (int j = 0; j < part.order; ++j) {
            const uint32_t m = wave_detail::magnitude(part.coef[j]);
            if (m > largest) largest = m;
        }
        const int shift = bitLength(largest) - 6;
        part.shift = shift < 0 ? 0 : shift > 10 ? 10 : shift;
    }

    uint32_t evaluate(const int32_t* x, int len, LpcPart& part) {
        const uint32_t half = 1u << (coefShift_ - 1);
        uint32_t cost = 8 * kBit;
        for (int j = 0; j < part.order; ++j) {
            const int shift = j >= 6 && part.shift > 0 ? part.shift - 1 : part.shift;
            cost +=
                kBit * (part.coef[j] == 0
                            ? 2
                            : 4 + shift + bitLength(wave_detail::magnitude(part.coef[j]) >> shift));
        }
        for (int i = 0; i < len; ++i) {
            uint32_t p = half;
            for (int j = 0; j < part.order; ++j) p += u(part.coef[j]) * u(x[i - 1 - j]);
            magnitudes_[i] = wave_detail::magnitude(s32(u(x[i]) - u(s32(p) >> coefShift_)));
        }
        const int q = len >= 512 ? len / 8 : len / 4;
        uint32_t last = 0;
        for (int sub = 0; sub * q < len; ++sub) {
            uint32_t c;
            part.coder[sub] = chooseLpcCoder(prices_, magnitudes_ + sub * q, q, last, c);
            if (c >= kUnfit) return kUnfit;
            cost += c + 2 * kBit;
            last = magnitudes_[sub * q + q - 1];
        }
        return cost;
    }

    int coefShift_;
    const ResidualPrices& prices_;
    LpcSolver solver_;
    uint32_t magnitudes_[8192] = {};
};

// Chooses mode, parts and coders of an LPC run of the channel whose running mean is mean: every
// split of the run on both arrays, each part searched once however many splits share it.
void chooseLpc(LpcSearch& search, const int32_t* s, int32_t mean, RunPlan& plan,
               std::vector<int32_t>& scratch) {
    const int n = WaveModel::kGroup * plan.units;
    const int look = WaveModel::kLookback;
    scratch.resize(static_cast<size_t>(look + n));
    int32_t* x = scratch.data() + look;
    const int quarter = n / 4;
    uint32_t best = kUnfit;
    for (int differences = 0; differences < 2; ++differences) {
        for (int i = -look; i < n; ++i)
            x[i] = differences ? s32(u(s[i]) - u(s[i - 1])) : s32(u(s[i]) - u(mean));
        // Parts by first quarter and length in quarters.
        LpcPart parts[4][5];
        uint32_t costs[4][5];
        bool done[4][5] = {};
        for (int layout = 0; layout < 6; ++layout) {
            const wave_detail::PartLayout& l = wave_detail::kLayouts[layout];
            uint32_t cost = 4 * kBit;
            for (int j = 0; j < l.count; ++j) {
                const int first = l.first[j], length = l.length[j];
                if (!done[first][length]) {
                    costs[first][length] =
                        search.choose(x + quarter * first, quarter * length, parts[first][length]);
                    done[first][length] = true;
                }
                cost = cost + costs[first][length] < kUnfit ? cost + costs[first][length] : kUnfit;
            }
            if (cost < best) {
                best = cost;
                plan.mode = layout + 6 * differences;
                for (int j = 0; j < l.count; ++j) plan.parts[j] = parts[l.first[j]][l.length[j]];
            }
        }
    }
}

}  // namespace

ErrorCode WaveBlockEncoder::start(SectionSink& sink, const BlockEntry& block, const uint8_t* key) {
    sink_ = &sink;
    variant_ = block.method;
    sink.beginEnciphered(key);
    return kOk;
}

ErrorCode WaveBlockEncoder::beginFile(const FileEntry& entry) {
    file_.clear();
    if (entry.size > 0 && entry.size < (1u << 31)) file_.reserve(static_cast<size_t>(entry.size));
    return kOk;
}

ErrorCode WaveBlockEncoder::write(const uint8_t* data, size_t n) {
    file_.insert(file_.end(), data, data + n);
    return kOk;
}

ErrorCode WaveBlockEncoder::endFile(FileEntry& entry) {
    WaveLayout layout;
    if (!analyseWave(file_.data(), file_.size(), layout, why_)) return kErrWriterInput;
    const uint64_t before = sink_->size();
    sink_->write(file_.data(), layout.sampleStart);

    const WaveFormat& f = layout.format;
    WaveModel model(f.bits, f.channels, f.rate, variant_);
    ErrorCode e = model.startEncoding();
    if (e < 0) return e;
    // Each channel's samples after a zero history, padded to whole 64-sample groups.
    const int channels = f.channels;
    const int look = WaveModel::kLookback + 1;
    std::vector<int32_t> samples[2];
    size_t counts[2] = {0, 0};
    for (int ch = 0; ch < channels; ++ch) {
        counts[ch] = (layout.sampleCount + channels - 1 - ch) / channels;
        const size_t padded =
            (counts[ch] + WaveModel::kGroup - 1) / WaveModel::kGroup * WaveModel::kGroup;
        samples[ch].assign(look + padded, 0);
    }
    const uint8_t* data = file_.data() + layout.sampleStart;
    for (size_t i = 0; i < layout.sampleCount; ++i) {
        const int32_t v = f.sampleBytes() == 1
                              ? int32_t{data[i]} - 127
                              : int32_t{static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8)};
        samples[i % channels][look + i / channels] = v;
    }
    for (int ch = 0; ch < channels; ++ch) {
        for (size_t i = counts[ch]; i + look < samples[ch].size(); ++i)
            samples[ch][look + i] = counts[ch] > 0 ? samples[ch][look + counts[ch] - 1] : 0;
    }

    // Runs of runLimit samples, the channels taking turns, in the order the decoder asks for them.
    RangeEncoder coder(*sink_);
    ResidualPrices prices;
    LpcSearch search(model.coefShift(), prices);
    std::vector<int32_t> scratch;
    RunPlan plan;
    const size_t runLimit = static_cast<size_t>(model.runLimit());
    for (size_t at = 0; at < counts[0]; at += runLimit) {
        for (int ch = 0; ch < channels; ++ch) {
            if (at >= counts[ch]) continue;
            const size_t left = counts[ch] - at;
            const size_t n = left < runLimit ? (left + WaveModel::kGroup - 1) / WaveModel::kGroup *
                                                   WaveModel::kGroup
                                             : runLimit;
            int32_t* s = samples[ch].data() + look + at;
            plan.channel = ch;
            plan.units = static_cast<int>(n / WaveModel::kGroup);
            prices.update(model, ch);
            if (variant_ == 0) {
                chooseFixed(prices, s, plan);
            } else {
                chooseLpc(search, s, model.mean(ch), plan, scratch);
            }
            if ((e = model.codeRunHeader<true>(coder, plan)) < 0) return e;
            if ((e = model.codeRunBody<true>(coder, plan, s)) < 0) return e;
        }
    }
    coder.finish();
    model.finish();

    sink_->write(file_.data() + layout.sampleEnd, file_.size() - layout.sampleEnd);
    entry.size = file_.size();
    entry.secondSize = sink_->size() - before;
    entry.crc = crcValue(crcUpdate(kCrcPreset, data, file_.size() - layout.sampleStart));
    file_.clear();
    return kOk;
}

ErrorCode WaveBlockEncoder::finish() {
    sink_->alignToWord();
    sink_->endEnciphered();
    return kOk;
}

}  // namespace jq
