// Audio blocks: compressed size and decoding speed of both variants (block type 7 with method 0,
// type 8 with method 1), beside `flac -8` and `xz -9` on the same WAV files when those are
// installed.
//
// usage: bench_audio [WAV...]
// Without arguments the signals are made here: speech from espeak-ng and a plucked chord from
// sox when they are installed, and a synthetic stereo tone with noise always.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "writer/archive_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock gives wall time and never steps backwards. Wall time is needed because the
// compared tools run as child processes, whose CPU time this process's own clock would miss.
double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Zero stands for a missing file as well as an empty one. main relies on this to see whether a
// generator produced a recording, and print to tell that a row has no figures.
uint64_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Blocks until the command has ended, so a clock read before and after covers its whole run. True
// only for exit status 0.
bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

bool have(const char* tool) {
    return shell(std::string("command -v ") + tool + " >/dev/null 2>&1");
}

// Appends the low bytes of v, lowest first, as RIFF fields require. For example, 44100 is 0xAC44,
// so with bytes = 4 it becomes 44 AC 00 00.
void put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// 30 seconds of 44.1 kHz stereo: two drifting tones with a little noise.
void writeSynthetic(const std::string& path) {
    // 1,323,000 frames of 4 bytes each (two channels of 16 bits), so 5,292,000 bytes of samples.
    const uint32_t frames = 44100 * 30;
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the 8 bytes up to and including itself: 36 remaining header bytes
    // plus the samples, here 5,292,036 for a file of 5,292,044 bytes.
    put(b, 36 + frames * 4, 4);
    for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
    put(b, 16, 4);
    // Format tag 1 is plain PCM. The next fields are the channel count, frames per second, bytes
    // per second, bytes per frame and bits per sample, and they must agree with each other.
    put(b, 1, 2);
    put(b, 2, 2);
    put(b, 44100, 4);
    put(b, 44100 * 4, 4);
    put(b, 4, 2);
    put(b, 16, 2);
    for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
    put(b, frames * 4, 4);
    // The fixed seed makes the generator yield the same sequence in every run.
    std::mt19937 rng(1);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        // Samples are interleaved, left then right within each frame. The first tone is 3 Hz
        // higher in the second channel, so the channels are alike but not equal.
        for (int ch = 0; ch < 2; ++ch) {
            double v = 0.4 * std::sin(2 * M_PI * (220 + 3 * ch) * t * (1 + 0.1 * std::sin(t))) +
                       0.2 * std::sin(2 * M_PI * 660 * t) + (rng() % 200 - 100) / 20000.0;
            put(b, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)), 2);
        }
    }
    // The stream is a temporary, closed at the end of this statement, so the file is complete when
    // main measures it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A default Result, with archiveBytes 0, means that the measurement failed or the tool is absent.
struct Result {
    uint64_t archiveBytes = 0;
    double encodeSeconds = 0;
    double decodeSeconds = 0;
};

Result runJq(const std::string& dir, const std::string& wav, int type) {
    Result r;
    const std::string archive = dir + "/a.jq";
    // Every call uses the same archive name, and overwriting is not switched on for this writer,
    // so the previous call's archive is removed first.
    unlink(archive.c_str());
    jq::ArchiveWriter w;
    jq::BlockOptions block;
    block.type = type;
    // Type 7 gives method 0 and type 8 gives method 1.
    block.method = type - 7;
    w.beginBlock(block);
    jq::FileEntry e;
    e.name = "a.wav";
    w.addFile(e, readFile(wav));
    // The WAV has been read and added by now, so the encode time covers write() alone.
    auto t0 = Clock::now();
    if (w.write(archive) != jq::kOk) {
        std::fprintf(stderr, "%s: %s\n", wav.c_str(), w.errorText().c_str());
        return r;
    }
    r.encodeSeconds = since(t0);
    r.archiveBytes = fileSize(archive);
    // Best of three test runs (decode and check, nothing written).
    for (int i = 0; i < 3; ++i) {
        jq::ExtractOptions options;
        options.testOnly = true;
        jq::MessageCatalogue messages;
        jq::ArchiveReader reader(options, messages);
        // Set after the reader is built, so each pass times opening the archive as well as
        // decoding it.
        t0 = Clock::now();
        jq::ErrorCode err = reader.openArchive(archive);
        jq::ProgressSink progress;
        if (err == jq::kOk) err = jq::extractAll(reader, progress);
        const double s = since(t0);
        if (err != jq::kOk) {
            std::fprintf(stderr, "%s: decoding failed (%d)\n", wav.c_str(), err);
            // Drops the encode figures too, so that an archive that does not decode is shown
            // without any numbers.
            return Result{};
        }
        // The first pass must be taken unconditionally, because the initial 0 would beat any real
        // time. Passes of 0.30, 0.25 and 0.28 s leave 0.25.
        if (i == 0 || s < r.decodeSeconds) r.decodeSeconds = s;
    }
    return r;
}

// Size of the tool's output and the time of its decompression.
Result runTool(const std::string& dir, const std::string& wav, const std::string& pack,
               const std::string& unpack, const std::string& out) {
    Result r;
    auto t0 = Clock::now();
    // The parentheses let the outer redirection silence the whole command, while a redirection
    // inside it, such as the one that names the xz output, still takes effect.
    if (!shell("(" + pack + ") > /dev/null 2>&1")) return r;
    r.encodeSeconds = since(t0);
    r.archiveBytes = fileSize(out);
    for (int i = 0; i < 3; ++i) {
        t0 = Clock::now();
        // The unpack commands write to standard output, so the decoded data is discarded and no
        // disk writing is timed.
        if (!shell("(" + unpack + ") > /dev/null 2>&1")) return Result{};
        const double s = since(t0);
        if (i == 0 || s < r.decodeSeconds) r.decodeSeconds = s;
    }
    (void)dir;
    (void)wav;
    return r;
}

void print(const char* what, const Result& r, uint64_t wavBytes) {
    if (r.archiveBytes == 0) {
        std::printf("  %-22s (not available)\n", what);
        return;
    }
    // The ratio is packed size over WAV size, so smaller is better: 2 MB from 5 MB prints 0.400.
    // Both speeds count WAV bytes, in units of 10^6.
    std::printf("  %-22s ratio %6.3f  encode %7.2f MB/s  decode %7.2f MB/s\n", what,
                double(r.archiveBytes) / wavBytes, wavBytes / 1e6 / r.encodeSeconds,
                wavBytes / 1e6 / r.decodeSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/jqaudioXXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::vector<std::string> wavs(argv + 1, argv + argc);
    if (wavs.empty()) {
        if (have("espeak-ng")) {
            const std::string speech = dir + "/speech.wav";
            shell("espeak-ng -w " + speech +
                  " 'The archive keeps every file of a block in one stream. Audio blocks "
                  "hold wave files whose samples are predicted from the samples before "
                  "them, and only the small differences are coded. This sentence is here "
                  "to make the recording a little longer, so that the figures settle.'");
            // The size decides, not the exit status: a generator that left nothing behind adds no
            // row.
            if (fileSize(speech) > 0) wavs.push_back(speech);
        }
        if (have("sox")) {
            const std::string chord = dir + "/chord.wav";
            shell("sox -n -r 44100 -c 2 -b 16 " + chord +
                  " synth 20 pluck C3 pluck E3 pluck G3 tremolo 3 40 > /dev/null 2>&1");
            if (fileSize(chord) > 0) wavs.push_back(chord);
        }
        const std::string synthetic = dir + "/synthetic.wav";
        writeSynthetic(synthetic);
        wavs.push_back(synthetic);
    }
    const bool flac = have("flac"), xz = have("xz");
    for (const std::string& wav : wavs) {
        const uint64_t bytes = fileSize(wav);
        std::printf("%s: %.2f MB\n", wav.c_str(), bytes / 1e6);
        print("jq type 7 (fixed)", runJq(dir, wav, 7), bytes);
        print("jq type 8 (LPC)", runJq(dir, wav, 8), bytes);
        const std::string f = dir + "/a.flac", x = dir + "/a.xz";
        // flac needs -f because a.flac is reused for each WAV. The xz command overwrites its file
        // through the shell's redirection.
        print("flac -8",
              flac ? runTool(dir, wav, "flac -8 -f -s -o " + f + " " + wav, "flac -d -s -c " + f, f)
                   : Result{},
              bytes);
        print(
            "xz -9",
            xz ? runTool(dir, wav, "xz -9 -k -c " + wav + " > " + x, "xz -d -c " + x, x) : Result{},
            bytes);
    }
    shell("rm -rf " + dir);
    return 0;
}
