#include "filters/text_filters.h"

#include <gtest/gtest.h>

#include <string>

#include "coder/range_decoder.h"
#include "memory_stage.h"
#include "writer/filter_transforms.h"
#include "coder/range_encoder.h"
#include "writer/text_filter_encoder.h"

namespace jq {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

template <class Filter>
Bytes readThrough(const Bytes& coded, size_t n) {
    Filter f(new MemoryStage(coded));
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
        int b = -1;
        EXPECT_EQ(f.readByte(b), kOk);
        out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

TEST(TextFilters, CapitalAndPunctuationExamples) {
    struct Case {
        bool capital;
        Bytes coded, plain;
    } cases[] = {
        {true, {0xFF, 0x61, 0x62}, {0x41, 0x62}},
        {true, {0xFF, 0xFF}, {0xFF}},
        {true, {0xFF, 0x10}, {0xF0}},
        {true, {0xFF, 0xE9, 0x7A}, {0xC9, 0x7A}},
        {false, {0x65, 0x6E, 0x64, 0x20, 0x2E}, {0x65, 0x6E, 0x64, 0x2E}},
        {false, {0x61, 0x20, 0x20, 0x2C}, {0x61, 0x20, 0x2C}},
        {false, {0x61, 0x20, 0x62}, {0x61, 0x20, 0x62}},
        {false, {0x20, 0x3B, 0x20, 0x3A, 0x20, 0x20}, {0x3B, 0x3A, 0x20}},
    };
    for (const Case& c : cases) {
        Bytes got = c.capital ? readThrough<CapitalFilter>(c.coded, c.plain.size())
                              : readThrough<PunctuationFilter>(c.coded, c.plain.size());
        EXPECT_EQ(got, c.plain);
    }
}

// The forward transforms of filter 17 (without method 3) undone by PunctuationFilter over
// CapitalFilter, as the block decoder stacks them.
TEST(TextFilters, Filter17ForwardIsUndoneByTheChain) {
    const std::string texts[] = {
        "Hello, World. A sentence; another: done.",
        "spaces before punctuation , . ; : stay, and two  ,",
        "numbers 3.14 and www.example.com keep their dots.",
        "markup \\fBbold\\fR, 'quoted'. (bracketed), .SH \".\" \\.",
        std::string("bytes \xFF\xFF and \xC9t\xE9 and Z\xFF."),
        "ends with a space ",
        "..,,;;::",
        "",
    };
    for (const std::string& t : texts) {
        Bytes coded = textFilterForward(reinterpret_cast<const uint8_t*>(t.data()), t.size(), 17);
        coded.push_back(0);  // what the read-ahead after a final space gets from the method
        DecodeStage* top = stackTextFilters(new MemoryStage(coded), 17, 0);
        Bytes got;
        for (size_t i = 0; i < t.size(); ++i) {
            int b = -1;
            ASSERT_EQ(top->readByte(b), kOk) << t;
            got.push_back(static_cast<uint8_t>(b));
        }
        delete top;
        EXPECT_EQ(got, bytesOf(t));
    }
}

// Which capitals, punctuation and breaks the forward transforms rewrite: a capital before a
// lower-case letter; a space before punctuation that ends a word (after a letter, digit or ")"),
// not after markup; a break after column 40 before running text, unless its line is a request.
TEST(TextFilters, ForwardChoices) {
    Bytes caps;
    CapitalForward cf;
    auto put = [&caps](int b) { caps.push_back(static_cast<uint8_t>(b)); };
    for (char c : std::string("The GNU A")) cf.push(static_cast<uint8_t>(c), put);
    cf.finish(put);
    EXPECT_EQ(caps, (Bytes{0xFF, 't', 'h', 'e', ' ', 'G', 'N', 'U', ' ', 'A'}));

    Bytes punct;
    PunctuationForward pf;
    auto putP = [&punct](int b) { punct.push_back(static_cast<uint8_t>(b)); };
    for (char c : std::string("end. (a), \\-, 'x'. 3.14 x ,"))
        pf.push(static_cast<uint8_t>(c), putP);
    pf.finish(putP);
    EXPECT_EQ(punct, bytesOf("end . (a) , \\-, 'x'. 3.14 x  ,"));

    std::string longLine(45, 'x');
    std::string request = ".SH " + longLine;
    struct {
        std::string text;
        std::string source;  // what the line-break decoder reads
    } cases[] = {
        {longLine + "\nword", longLine + " word"},
        {longLine + "\n\nnext", longLine + "\n\nnext"},
        {longLine + "\n  indented", longLine + "\n  indented"},
        {"short\nline", "short\nline"},
        {longLine + "\n", longLine + "\n"},
        {request + "\nword", request + "\nword"},
        {request + "\n" + longLine + "\nword", request + "\n" + longLine + " word"},
        {"\r\n" + request + "\r\n" + longLine + "\r\nword",
         "\r\n" + request + "\r\n" + longLine + " word"},
    };
    for (auto& c : cases) {
        LineBreakForward fwd;
        std::string source;
        auto item = [&source](int v, int, int) { source += static_cast<char>(v); };
        for (char ch : c.text) fwd.push(static_cast<uint8_t>(ch), item);
        fwd.finish(item);
        EXPECT_EQ(source, c.source);
    }
}

// What the writer takes for plain text when it picks filters by itself: no zero byte, at most one
// byte in sixteen outside printable ASCII and the tab, line and page breaks.
TEST(TextFilters, LooksLikeText) {
    std::string ascii = "Some words,\tand a line.\r\n\f";
    std::string accented = std::string(15, 'a') + "\xE9";  // one in sixteen
    std::string tooMany = std::string(14, 'a') + "\xC3\xA9";
    std::string bell = std::string(40, 'a') + "\a";
    struct {
        std::string data;
        bool text;
    } cases[] = {
        {ascii, true},         {accented, true}, {tooMany, false},
        {bell, true},          {"", false},      {std::string("a\0b", 3), false},
        {"\x7F\x45LF", false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(looksLikeText(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()),
                  c.text)
            << c.data;
    }
}

TEST(LineBreakState, DecisionContexts) {
    LineBreakState st;
    for (int i = 0; i < 40; ++i) st.deliver('a', 0);
    EXPECT_EQ(st.context(32), LineBreakState::kNoDecision) << "column 40";
    st.deliver('a', 0);
    EXPECT_EQ(st.column, 41);
    EXPECT_EQ(st.context('a'), LineBreakState::kNoDecision);
    EXPECT_EQ(st.context(32), 0);

    LineBreakState sp;  // a space earlier in the line, a full stop before the candidate
    sp.deliver('a', 0);
    sp.deliver(' ', 0);
    for (int i = 0; i < 38; ++i) sp.deliver('b', 0);
    sp.deliver('.', 0);
    EXPECT_EQ(sp.column, 41);
    EXPECT_EQ(sp.context(32), 128 + 64);
    for (int i = 0; i < 100; ++i) sp.deliver('c', 0);
    EXPECT_EQ(sp.context(32), 128 + 63);
    sp.deliver(' ', 0);
    EXPECT_EQ(sp.context(32), LineBreakState::kNoDecision) << "a space after a space";
}

TEST(LineBreakState, RestoredBreakAfterCrLfIsThirteenThenTen) {
    LineBreakState st;
    EXPECT_EQ(st.deliver(13, 0), 13);
    EXPECT_EQ(st.deliver(10, 0), 10);
    EXPECT_EQ(st.crlf, 1);
    for (int i = 0; i < 45; ++i) st.deliver('x', 0);
    EXPECT_EQ(st.deliver(32, 1), 13);
    EXPECT_EQ(st.pendingFeed, 1);
    EXPECT_EQ(st.column, 0);
    EXPECT_EQ(st.lastByte, 10);

    LineBreakState lf;  // without a CR LF seen, a restored break is a single 10
    for (int i = 0; i < 45; ++i) lf.deliver('x', 0);
    EXPECT_EQ(lf.deliver(32, 1), 10);
    EXPECT_EQ(lf.pendingFeed, 0);
}

TEST(LineBreakState, CountsHalveRoundingUpWhenTheirSumPasses2000) {
    LineBreakState st;
    st.keep[5] = 1000;
    st.wrap[5] = 997;
    st.adapt(5, 1);  // 1000 + 1000 = 2000: not yet
    EXPECT_EQ(st.keep[5], 1000);
    EXPECT_EQ(st.wrap[5], 1000);
    st.adapt(5, 0);  // 1003 + 1000 > 2000
    EXPECT_EQ(st.keep[5], 502);
    EXPECT_EQ(st.wrap[5], 500);
}

// LineBreakForward's source bytes and decisions, decoded by LineBreakFilter, restore the text:
// LF and CR LF texts, breaks at and after column 41, short lines and blank lines.
TEST(LineBreakFilter, ForwardTransformRoundTrips) {
    std::string para;
    for (int i = 0; i < 60; ++i) para += (i % 9 == 8) ? "closing. " : "word ";
    std::string lfText, crlfText;
    for (int line = 0; line < 30; ++line) {
        std::string l = para.substr(static_cast<size_t>(line * 7 % 50), 30 + line * 3 % 40);
        lfText += l + "\n" + (line % 5 == 0 ? "\n" : "");
        crlfText += l + "\r\n" + (line % 7 == 0 ? "\r\n" : "");
    }
    crlfText += std::string(50, 'z') + "\r";
    for (const std::string& text : {lfText, crlfText}) {
        LineBreakForward fwd;
        VectorSink sink;
        RangeEncoder enc(sink);
        Bytes source;
        size_t decisions = 0, wrapped = 0;
        auto item = [&](int v, int x, int d) {
            source.push_back(static_cast<uint8_t>(v));
            if (x != LineBreakState::kNoDecision) {
                enc.encodeBinary(fwd.state().keep[x], fwd.state().wrap[x], d);
                ++decisions;
                wrapped += static_cast<size_t>(d);
            }
        };
        for (char c : text) fwd.push(static_cast<uint8_t>(c), item);
        fwd.finish(item);
        enc.finish();
        EXPECT_GT(wrapped, 10u);
        EXPECT_GT(decisions, wrapped);

        MemorySource coded(sink.bytes);
        RangeDecoder dec;
        ASSERT_EQ(dec.start(coded), kOk);
        LineBreakFilter f(new MemoryStage(source));
        ASSERT_EQ(f.start(dec), kOk);
        std::string got;
        for (size_t i = 0; i < text.size(); ++i) {
            int b = -1;
            ASSERT_EQ(f.readByte(b), kOk);
            got += static_cast<char>(b);
        }
        EXPECT_EQ(got, text);
    }
}

}  // namespace
}  // namespace jq
