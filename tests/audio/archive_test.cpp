// WAV files through audio blocks: written by the archive writer, extracted by the reader, byte
// for byte, in both variants, plain and enciphered, whole and in part.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "extract/paths.h"
#include "writer/archive_writer.h"
#include "writer/temp_dir.h"

namespace jq {
namespace {

using testing::readAll;
using testing::TempDir;
using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

struct Chunk {
    std::string id;
    Bytes body;
};

Chunk fmt(int channels, uint32_t rate, int bits, size_t length = 16) {
    Bytes b;
    put16(b, 1);
    put16(b, static_cast<uint32_t>(channels));
    put32(b, rate);
    put32(b, rate * channels * ((bits + 7) / 8));
    put16(b, static_cast<uint32_t>(channels * ((bits + 7) / 8)));
    put16(b, static_cast<uint32_t>(bits));
    b.resize(length, 0);
    return {"fmt ", b};
}

// RIFF header, the chunks, the "data" chunk (its size field: data.size()), the trailing bytes.
Bytes wav(const std::vector<Chunk>& chunks, const Bytes& data, const Bytes& trailing = {}) {
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk& c : chunks) {
        b.insert(b.end(), c.id.begin(), c.id.end());
        put32(b, static_cast<uint32_t>(c.body.size()));
        b.insert(b.end(), c.body.begin(), c.body.end());  // no padding byte
    }
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), trailing.begin(), trailing.end());
    const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return b;
}

// Interleaved samples: a sweeping tone per channel with noisy stretches.
Bytes samples(size_t frames, int channels, int bits, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    double phase[3] = {0, 1, 2};
    for (size_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            phase[ch] += 0.02 + 0.00001 * i + 0.01 * ch;
            double v = 0.5 * std::sin(phase[ch]);
            if (i % 3000 < 300) v += (rng() % 1000) / 4000.0 - 0.125;
            if (bits == 8) {
                b.push_back(static_cast<uint8_t>(128 + static_cast<int>(v * 120)));
            } else {
                put16(b, static_cast<uint16_t>(static_cast<int16_t>(v * 30000)));
            }
        }
    }
    return b;
}

// Interleaved samples from f(frame, channel), 16 bits clamped to their range, or 8 bits.
template <class F>
Bytes frames(size_t count, int channels, int bits, F f) {
    Bytes b;
    for (size_t i = 0; i < count; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            const double v = std::fmax(-32768.0, std::fmin(32767.0, std::round(f(i, ch))));
            if (bits == 8) {
                b.push_back(static_cast<uint8_t>(static_cast<int>(v) / 256 + 128));
            } else {
                put16(b, static_cast<uint16_t>(static_cast<int16_t>(v)));
            }
        }
    }
    return b;
}

Bytes text(const char* s) {
    return Bytes(s, s + std::char_traits<char>::length(s));
}

struct WaveCase {
    std::string name;
    Bytes bytes;
};

std::vector<WaveCase> waveCases() {
    Bytes odd = samples(1000, 1, 16, 5);
    odd.push_back(0x5A);  // 2001 data bytes; the last sample's high byte is the next byte
    return {
        {"mono16.wav", wav({fmt(1, 22050, 16)}, samples(20000, 1, 16, 1))},
        {"stereo16_48k.wav", wav({fmt(2, 48000, 16)}, samples(21000, 2, 16, 2))},
        {"mono8.wav", wav({fmt(1, 11025, 8)}, samples(9000, 1, 8, 3))},
        {"stereo8.wav", wav({fmt(2, 44100, 8)}, samples(7001, 2, 8, 4))},
        {"odd16.wav", wav({fmt(1, 8000, 16)}, odd, text("trail"))},
        // Extra chunks of odd sizes, and two "fmt " chunks of which the last one counts.
        {"chunks.wav", wav({{"LIST", text("INFOabc")},
                            fmt(2, 8000, 8),
                            {"junk", {}},
                            fmt(1, 16000, 16),
                            {"fact", {1, 2, 3, 4, 5}}},
                           samples(3000, 1, 16, 6), text("tail bytes"))},
        {"nofmt.wav", wav({}, samples(2500, 1, 16, 7))},
        {"empty.wav", wav({fmt(2, 22050, 16)}, {}, text("x"))},
        // Channels and rate from a short body; the bits keep their default of 16.
        {"shortfmt.wav", wav({fmt(2, 40000, 8, 14)}, samples(1500, 2, 16, 8))},
        {"pcm24.wav", wav({fmt(1, 8000, 24)}, samples(900, 1, 16, 9))},
        // Signals at the edges of the compressor's choices: nothing to predict, a loud pure tone
        // (near-singular prediction equations, large rounded coefficients), jumps from one
        // extreme to the other, full-scale noise, two channels alike or opposite, and files
        // shorter than one group.
        {"silence.wav",
         wav({fmt(1, 44100, 16)}, frames(9000, 1, 16, [](size_t, int) { return 0.0; }))},
        {"tone.wav", wav({fmt(1, 44100, 16)}, frames(20000, 1, 16,
                                                     [](size_t i, int) {
                                                         return 32767 * std::sin(0.031 * double(i));
                                                     }))},
        {"twotones.wav",
         wav({fmt(1, 44100, 16)}, frames(20000, 1, 16,
                                         [](size_t i, int) {
                                             return 16000 * std::sin(0.05 * double(i)) +
                                                    16000 * std::sin(0.0471 * double(i));
                                         }))},
        {"square.wav",
         wav({fmt(1, 22050, 16)},
             frames(9000, 1, 16, [](size_t i, int) { return i / 25 % 2 ? 32767.0 : -32768.0; }))},
        {"noise.wav", wav({fmt(1, 22050, 16)}, frames(9000, 1, 16,
                                                      [](size_t i, int) {
                                                          return double(static_cast<int16_t>(
                                                              i * 2654435761u >> 13));
                                                      }))},
        {"same.wav", wav({fmt(2, 44100, 16)},
                         frames(12000, 2, 16,
                                [](size_t i, int) { return 20000 * std::sin(0.02 * double(i)); }))},
        {"opposite.wav", wav({fmt(2, 44100, 16)}, frames(12000, 2, 16,
                                                         [](size_t i, int ch) {
                                                             return (ch ? -20000 : 20000) *
                                                                    std::sin(0.02 * double(i));
                                                         }))},
        {"short.wav",
         wav({fmt(2, 44100, 16)},
             frames(40, 2, 16, [](size_t i, int ch) { return 1000.0 * double(i) - 500.0 * ch; }))},
        {"tone8.wav",
         wav({fmt(1, 8000, 8)},
             frames(6000, 1, 8, [](size_t i, int) { return 32000 * std::sin(0.1 * double(i)); }))},
    };
}

FileEntry entry(const std::string& name) {
    FileEntry e;
    e.name = name;
    e.attributes = kAttrArchive;
    e.modifiedDay = 15000;
    return e;
}

BlockOptions audioBlock(int type, int method) {
    BlockOptions o;
    o.type = type;
    o.method = method;
    return o;
}

// Writes the cases into a fixed-predictor block (type 7, method 0) and an LPC block (type 8,
// method 1), under w7\ and w8\.
ErrorCode writeArchive(const std::string& path, const std::vector<WaveCase>& cases,
                       const uint8_t* key = nullptr, ArchiveWriter* out = nullptr) {
    ArchiveWriter local;
    ArchiveWriter& w = out ? *out : local;
    for (int type : {7, 8}) {
        w.beginBlock(audioBlock(type, type - 7));
        // Appended piece by piece: GCC 12 at -O3 takes "w" + std::to_string(...) for an
        // overlapping copy (-Wrestrict) once this function is inlined.
        const std::string folder = std::string("w").append(std::to_string(type)).append("\\");
        for (const WaveCase& c : cases) w.addFile(entry(folder + c.name), c.bytes);
    }
    if (key) w.setKey(key);
    ErrorCode e = w.write(path);
    EXPECT_EQ(e, kOk) << w.errorText();
    return e;
}

// Extracts the entries for which select says yes; returns the ErrorCode.
template <class Select>
ErrorCode extract(const std::string& archive, const std::string& dest, Select select,
                  const uint8_t* key = nullptr) {
    ExtractOptions options;
    options.destination = fromHostPath(dest);
    options.overwriteAll = true;
    if (key) {
        for (int i = 0; i < 16; ++i) options.key[i] = key[i];
        options.keySet = true;
    }
    MessageCatalogue messages;
    ArchiveReader reader(options, messages);
    ErrorCode e = reader.openArchive(archive);
    if (e < 0) return e;
    for (size_t i = 0; i < reader.catalogue().size(); ++i) {
        if (!select(i)) reader.catalogue()[i].flags &= static_cast<uint8_t>(~kEntrySelected);
    }
    ProgressSink progress;
    e = extractAll(reader, progress);
    reader.closeArchive();
    return e;
}

TEST(AudioArchive, EveryKindOfWaveFileRoundTripsInBothVariants) {
    const std::vector<WaveCase> cases = waveCases();
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 22, 33, 44, 55, 66};
    for (const uint8_t* k : {static_cast<const uint8_t*>(nullptr), key}) {
        SCOPED_TRACE(k ? "enciphered" : "plain");
        TempDir dir;
        ArchiveWriter w;
        ASSERT_EQ(writeArchive(dir / "a.jq", cases, k, &w), kOk);
        // The coded form of a file holds its header: never empty, and compressed for the tones.
        for (const FileEntry& f : w.catalogue()) EXPECT_GT(f.secondSize, 12u) << f.name;
        EXPECT_LT(w.catalogue()[0].secondSize, w.catalogue()[0].size * 3 / 4);
        // A loud pure tone in the LPC block: its coefficients, rounded to fixed point as a whole,
        // predict it to within a few units (rounded one by one, they miss by dozens and the file
        // takes some 16% of its size).
        for (const FileEntry& f : w.catalogue()) {
            if (f.name == "w8\\tone.wav") {
                EXPECT_LT(f.secondSize, f.size / 10);
            }
        }

        ASSERT_EQ(extract(
                      dir / "a.jq", dir / "out", [](size_t) { return true; }, k),
                  kOk);
        for (const char* block : {"w7/", "w8/"}) {
            for (const WaveCase& c : cases) {
                SCOPED_TRACE(block + c.name);
                EXPECT_EQ(readAll(dir / "out/" + block + c.name), c.bytes);
            }
        }

        // Files passed over are dropped by their coded length: every second file, and the last.
        const size_t n = cases.size();
        auto some = [n](size_t i) { return i % 2 == 1 || i % n == n - 1; };
        ASSERT_EQ(extract(dir / "a.jq", dir / "part", some, k), kOk);
        for (size_t i = 0; i < 2 * n; ++i) {
            const std::string name = std::string(i < n ? "w7/" : "w8/") + cases[i % n].name;
            SCOPED_TRACE(name);
            if (some(i)) {
                EXPECT_EQ(readAll(dir / "part/" + name), cases[i % n].bytes);
            } else {
                EXPECT_TRUE(readAll(dir / "part/" + name).empty());
            }
        }
    }
}

// The CRC covers the samples and what follows them: damage in the coded samples is reported
// after the whole file is written; a changed byte in a chunk before the samples is copied
// through unnoticed.
TEST(AudioArchive, CrcCoversTheSamplesAndTrailingBytesOnly) {
    const WaveCase c = {"c.wav", wav({{"LIST", text("INFOabc")}, fmt(1, 22050, 16)},
                                     samples(6000, 1, 16, 11), text("end"))};
    TempDir dir;
    ArchiveWriter w;
    ASSERT_EQ(writeArchive(dir / "a.jq", {c}, nullptr, &w), kOk);
    const Bytes archive = readAll(dir / "a.jq");
    const size_t start = static_cast<size_t>(w.blocks()[0].position);
    const size_t list = 12 + 8 + 5;  // a byte of the LIST body
    const size_t end = start + static_cast<size_t>(w.catalogue()[0].secondSize);
    ASSERT_EQ(archive[start + list], c.bytes[list]);
    ASSERT_EQ(archive[end - 1], 'd');

    Bytes header = archive;
    header[start + list] ^= 0x20;
    testing::writeAll(dir / "h.jq", header);
    ASSERT_EQ(extract(dir / "h.jq", dir / "h", [](size_t i) { return i == 0; }), kOk);
    Bytes want = c.bytes;
    want[list] ^= 0x20;
    EXPECT_EQ(readAll(dir / "h/w7/c.wav"), want);

    Bytes trailing = archive;
    trailing[end - 1] ^= 0x20;
    testing::writeAll(dir / "t.jq", trailing);
    EXPECT_EQ(extract(dir / "t.jq", dir / "t", [](size_t i) { return i == 0; }), kErrCrc);
    want = c.bytes;
    want.back() ^= 0x20;
    EXPECT_EQ(readAll(dir / "t/w7/c.wav"), want);  // written completely all the same

    Bytes coded = archive;
    coded[end - 3 - 40] ^= 0x01;  // in the coded samples
    testing::writeAll(dir / "s.jq", coded);
    EXPECT_EQ(extract(dir / "s.jq", dir / "s", [](size_t i) { return i == 0; }), kErrCrc);
}

TEST(AudioArchive, WriterRefusesFilesTheMethodCannotCarry) {
    const Bytes mono = samples(100, 1, 16, 1);
    const std::vector<WaveCase> cases = {
        {"not a WAV file", text("plain text, no chunks at all")},
        {"three channels", wav({fmt(3, 8000, 16)}, samples(100, 3, 16, 1))},
        {"odd 16-bit data at the very end",
         wav({fmt(1, 8000, 16)}, Bytes(mono.begin(), mono.end() - 1))},
        {"a chunk past the end", Bytes{'R', 'I', 'F', 'F', 0,   0,   0, 0, 'W', 'A', 'V',
                                       'E', 'L', 'I', 'S', 'T', 100, 0, 0, 0,   1,   2}},
    };
    for (const WaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ArchiveWriter w;
        w.beginBlock(audioBlock(7, 0));
        w.addFile(entry("f.wav"), c.bytes);
        EXPECT_LT(w.write(dir / "r.jq"), 0);
        EXPECT_FALSE(w.errorText().empty());
        EXPECT_TRUE(dir.list().empty());
    }
}

}  // namespace
}  // namespace jq
