// A publisher's resources in a Windows stub: icon files read or refused, resource trees written
// and read back, the version block's numbers and strings, and the rewrite of a small PE image
// whose resource section is followed by its relocations, as in the MinGW builds of the stub.
#include "writer/stub_resources.h"

#include <gtest/gtest.h>

#include <string>

#include "writer/icon_file.h"
#include "writer/little_endian.h"
#include "writer/resource_tree.h"
#include "writer/version_info.h"

namespace jq {
namespace {

// Builds small inputs byte by byte, hands them to the readers and writers under test, and decodes
// the results at fixed offsets. iconFile packs the payloads of bitmapImage and pngImage; resource
// and named make the leaves of a ResourceTree; SmallProgram wraps such a tree in a PE image for
// the rewrite tests. The refusal tables damage copies of a good input through put and check both
// the false return and a fragment of the reason. Offsets and expected values follow from the
// builders' sizes, so a changed length in a builder shifts them.
constexpr auto le = [](const std::vector<uint8_t>& b, size_t at, int n) {
    return littleEndian(b, at, n);
};
constexpr auto put = putLittleEndian;

// The leading 40 is the size of a BITMAPINFOHEADER and is what makes the payload count as a
// bitmap. The rest is only fill, so images with different fills can be told apart.
std::vector<uint8_t> bitmapImage(uint8_t fill) {
    std::vector<uint8_t> image(40 + 2048, fill);
    put(image, 0, 40, 4);
    return image;
}

std::vector<uint8_t> pngImage() {
    // The eight-byte PNG signature is the only real part of this image; the other 52 bytes are
    // filler.
    static constexpr uint8_t kMark[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> image(60, 7);
    std::copy(std::begin(kMark), std::end(kMark), image.begin());
    return image;
}

// An icon file of the images, each with a directory entry as an icon editor writes it.
std::vector<uint8_t> iconFile(const std::vector<std::vector<uint8_t>>& images) {
    // The directory gets its full size first, so payloads appended later begin right behind it:
    // with two images it takes 6 + 32 = 38 bytes.
    std::vector<uint8_t> f(6 + 16 * images.size(), 0);
    // Type 1 is an icon; type 2 would be a cursor.
    put(f, 2, 1, 2);
    put(f, 4, static_cast<uint32_t>(images.size()), 2);
    for (size_t k = 0; k < images.size(); ++k) {
        const size_t e = 6 + 16 * k;
        // The sides double from image to image: 16, 32, 64. The field is one byte, so a fifth
        // image would store 256 as 0, which the format reads as 256.
        f[e] = f[e + 1] = static_cast<uint8_t>(16 << k);
        put(f, e + 4, 1, 2);
        put(f, e + 6, 32, 2);
        put(f, e + 8, static_cast<uint32_t>(images[k].size()), 4);
        // Must come before the insert, while the end of the file is still the place where this
        // image will start. For a bitmap followed by a PNG that gives 38 and 38 + 2088 = 2126.
        put(f, e + 12, static_cast<uint32_t>(f.size()), 4);
        f.insert(f.end(), images[k].begin(), images[k].end());
    }
    return f;
}

TEST(IconFile, ReadsEveryImage) {
    const std::vector<uint8_t> f = iconFile({bitmapImage(1), pngImage()});
    std::vector<IconImage> images;
    std::string why;
    ASSERT_TRUE(readIconFile(f.data(), f.size(), images, why)) << why;
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, 16);
    EXPECT_EQ(images[1].height, 32);
    EXPECT_EQ(images[0].bitCount, 32);
    EXPECT_EQ(images[0].data, bitmapImage(1));
    EXPECT_EQ(images[1].data, pngImage());
}

TEST(IconFile, RefusesWhatIsNoIcon) {
    const std::vector<uint8_t> good = iconFile({bitmapImage(1), pngImage()});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* why;
    };
    // The edits below pick cases by index, so inserting or moving one here means renumbering them.
    // Cases 0, 1 and 4 are already wrong as listed.
    std::vector<Case> cases = {
        {"empty", {}, "not an icon file"},
        {"text", std::vector<uint8_t>(40, 'a'), "not an icon file"},
        {"cursor", good, "cursor file"},
        {"no image", good, "holds no image"},
        {"directory cut", std::vector<uint8_t>(good.begin(), good.begin() + 30), "directory"},
        {"image beyond", good, "image 2 of 2 lies outside the file"},
        {"image in the directory", good, "image 1 of 2 lies outside the file"},
        {"empty image", good, "image 1 of 2 is empty"},
        {"overlap", good, "image 2 of 2 overlaps"},
        {"no bitmap", good, "image 1 of 2 is neither a bitmap nor a PNG image"},
        {"length wraps", good, "image 2 of 2 lies outside"},
    };
    put(cases[2].bytes, 2, 2, 2);
    put(cases[3].bytes, 4, 0, 2);
    // Image 2 starts at 2126 and the file ends at 2186, so 1000 bytes run past the end.
    put(cases[5].bytes, 6 + 16 + 8, 1000, 4);
    // Offset 8 falls within the 38 bytes of the directory.
    put(cases[6].bytes, 6 + 12, 8, 4);
    put(cases[7].bytes, 6 + 8, 0, 4);
    // Image 2 gets the start of image 1 and, with the next edit, the length up to the end, 2186 -
    // 38 = 2148. Both ranges stay inside the file, so the overlap is the only thing wrong.
    put(cases[8].bytes, 6 + 16 + 12, le(good, 6 + 12, 4), 4);
    put(cases[8].bytes, 6 + 16 + 8, static_cast<uint32_t>(good.size() - le(good, 6 + 12, 4)), 4);
    // Turns the bitmap's header size from 40 into 41.
    cases[9].bytes[le(good, 6 + 12, 4)] = 41;
    // In 32 bits 2126 + 0xFFFFFFF0 wraps to 2110, which would pass for an end inside the file. The
    // bounds check has to hold without that sum.
    put(cases[10].bytes, 6 + 16 + 8, 0xFFFFFFF0u, 4);
    for (const Case& c : cases) {
        std::vector<IconImage> images;
        std::string why;
        EXPECT_FALSE(readIconFile(c.bytes.data(), c.bytes.size(), images, why)) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        EXPECT_TRUE(images.empty()) << c.what;  // nothing of a refused file, not even image 1
    }
}

// The code page is set to a value other than zero so that the read-back can show the field
// survives.
Resource resource(ResourceKey type, ResourceKey name, uint16_t language, std::string data) {
    Resource r;
    r.type = std::move(type);
    r.name = std::move(name);
    r.language = language;
    r.codePage = 1252;
    r.data.assign(data.begin(), data.end());
    return r;
}

ResourceKey named(const char16_t* text) {
    return {true, 0, text};
}

TEST(ResourceTree, WritesAndReadsBack) {
    ResourceTree tree;
    // Out of order: written sorted, strings before numbers, as the loader looks them up.
    tree.resources = {
        resource(ResourceKey::number(24), ResourceKey::number(1), 0x409, "<manifest/>"),
        resource(ResourceKey::number(14), named(u"ZADOZ.EXE"), 0x409, "group"),
        resource(ResourceKey::number(3), ResourceKey::number(2), 0x409, "second icon"),
        resource(ResourceKey::number(3), ResourceKey::number(1), 0x409, "first icon"),
        resource(ResourceKey::number(3), ResourceKey::number(1), 0x407, "erstes Symbol"),
        resource(named(u"CUSTOM"), named(u"B"), 0, ""),
        resource(named(u"CUSTOM"), named(u"A"), 0, "a"),
    };
    // The section stores its data's addresses relative to the image, not to itself, so write and
    // read need the same base.
    const uint32_t rva = 0x3F000;
    const std::vector<uint8_t> section = tree.write(rva);
    ResourceTree back;
    std::string why;
    ASSERT_TRUE(back.read(section.data(), section.size(), rva, why)) << why;
    ASSERT_EQ(back.resources.size(), tree.resources.size());
    // Text keys come first, then ids 3, 14 and 24. Under icon 1 language 0x407 precedes 0x409,
    // though the tree was filled the other way round.
    const char* order[] = {"a",           "",      "erstes Symbol", "first icon",
                           "second icon", "group", "<manifest/>"};
    for (size_t k = 0; k < back.resources.size(); ++k) {
        const Resource& r = back.resources[k];
        EXPECT_EQ(std::string(r.data.begin(), r.data.end()), order[k]) << k;
        EXPECT_EQ(r.codePage, 1252u);
    }
    EXPECT_TRUE(back.resources[1].type == named(u"CUSTOM") &&
                back.resources[1].name == named(u"B"));
    EXPECT_EQ(back.resources[2].language, 0x407);
    EXPECT_TRUE(back.resources[5].name == named(u"ZADOZ.EXE"));
    // Read at another address, the data's addresses lie outside the section.
    EXPECT_FALSE(back.read(section.data(), section.size(), rva + 0x1000, why));
    EXPECT_NE(why.find("outside the section"), std::string::npos) << why;
}

TEST(ResourceTree, RefusesHostileTrees) {
    ResourceTree tree;
    tree.resources = {resource(ResourceKey::number(3), ResourceKey::number(1), 0, "icon")};
    // With a single resource each table has one entry behind its 16-byte header: the key at 16 and
    // the target at 20. The edits below rely on this.
    const std::vector<uint8_t> good = tree.write(0x1000);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* why;
    };
    std::vector<Case> cases = {
        {"empty", {}, "outside the section"},
        {"loop", good, "three levels"},
        {"many entries", good, "runs past the end"},
        {"data too long", good, "outside the section"},
        {"name outside", good, "a name lies outside"},
    };
    // The name table's entry points back at the root: the leaves would be directories.
    put(cases[1].bytes, le(good, 20, 4) - 0x80000000u + 16 + 4, 0x80000000u, 4);
    // Offset 14 counts the entries with numeric keys; 65535 of them at 8 bytes each far exceed the
    // section.
    put(cases[2].bytes, 14, 0xFFFF, 2);
    // The one data entry, the language table's target.
    const size_t typeTable = le(good, 20, 4) & 0x7FFFFFFFu;
    const size_t nameTable = le(good, typeTable + 20, 4) & 0x7FFFFFFFu;
    const size_t leaf = le(good, nameTable + 20, 4);
    // This is the size field; the address before it stays valid, so the refusal must come from the
    // data's end.
    put(cases[3].bytes, leaf + 4, 0x10000, 4);
    // A key with the high bit set gives the offset of a text name, here one beyond the section.
    put(cases[4].bytes, 16, 0x80000000u | 0xFFFF, 4);
    for (const Case& c : cases) {
        ResourceTree t;
        std::string why;
        // The base is the one used for writing, so a refusal stems from the damage and not from
        // the address.
        EXPECT_FALSE(t.read(c.bytes.data(), c.bytes.size(), 0x1000, why)) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
    }
}

// The string values and fixed numbers of a version block, read as Windows' VerQueryValue would.
struct VersionRead {
    // High and low half of the file version, then of the product version.
    uint32_t fixed[4] = {};
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// Walks the nodes without recursion: a leaf is skipped by its length, a block is entered by
// stepping past its key. Nodes and values are taken to start at multiples of four from the start
// of the block.
VersionRead readVersion(const std::vector<uint8_t>& v) {
    VersionRead r;
    EXPECT_EQ(le(v, 0, 2), v.size());
    const size_t fixed = 40;  // 6 + "VS_VERSION_INFO\0" (32 bytes), padded to 4
    EXPECT_EQ(le(v, fixed, 4), 0xFEEF04BDu);
    // Skips the signature and the structure version, so the four numbers come from offsets 48, 52,
    // 56 and 60.
    for (int k = 0; k < 4; ++k) r.fixed[k] = le(v, fixed + 8 + 4 * k, 4);
    // Every text node with a value is a string: key, then the value after padding.
    for (size_t at = fixed + 52; at + 6 < v.size();) {
        const size_t length = le(v, at, 2), valueLength = le(v, at + 2, 2);
        std::u16string key;
        size_t p = at + 6;
        while (le(v, p, 2) != 0) {
            key += static_cast<char16_t>(le(v, p, 2));
            p += 2;
        }
        // Here p is at the key's terminator: skip its two bytes, then round up to four. For a node
        // at 0 with an 11-letter key the terminator is at 6 + 22 = 28 and the value at 32.
        p = (p + 2 + 3) / 4 * 4;
        if (le(v, at + 4, 2) == 1 && valueLength > 0) {
            std::u16string value;
            // A text node's value length counts UTF-16 units including the terminator, unlike the
            // node length, which counts bytes. The bound leaves the terminator out.
            for (size_t k = 0; k + 1 < valueLength; ++k)
                value += static_cast<char16_t>(le(v, p + 2 * k, 2));
            r.strings.emplace_back(key, value);
            at = (at + length + 3) / 4 * 4;
        } else if (key == u"Translation") {
            // The low half is language 0x0409, the high half code page 0x04B0, which is 1200 for
            // UTF-16.
            EXPECT_EQ(le(v, p, 4), 0x04B00409u);
            at = (at + length + 3) / 4 * 4;
        } else {
            at = p;  // a block: its children follow
        }
    }
    return r;
}

TEST(VersionInfo, StringsAndNumbers) {
    std::vector<uint8_t> v;
    std::string why;
    // CompanyName is given twice and the later value wins; the keys come back sorted. FileVersion
    // keeps its whole text as a string, while the fixed fields take just its leading numbers.
    ASSERT_TRUE(buildVersionInfo({{"ProductName", "Müller Setup"},
                                  {"FileVersion", "1.2.3.4 beta"},
                                  {"ProductVersion", "7.1"},
                                  {"CompanyName", "Old"},
                                  {"CompanyName", "Müller & Söhne"}},
                                 v, why))
        << why;
    const VersionRead r = readVersion(v);
    EXPECT_EQ(r.fixed[0], 0x00010002u);
    EXPECT_EQ(r.fixed[1], 0x00030004u);
    EXPECT_EQ(r.fixed[2], 0x00070001u);
    EXPECT_EQ(r.fixed[3], 0u);
    const std::vector<std::pair<std::u16string, std::u16string>> want = {
        {u"CompanyName", u"Müller & Söhne"},
        {u"FileVersion", u"1.2.3.4 beta"},
        {u"ProductName", u"Müller Setup"},
        {u"ProductVersion", u"7.1"}};
    EXPECT_EQ(r.strings, want);
}

TEST(VersionInfo, VersionNumbers) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t high, low;
    };
    // Up to four numbers count and absent ones are zero. What follows is ignored, be it a fifth
    // number, text after 2.0 or the bare dot of "1.". The text must begin with a digit, and 65536
    // no longer fits 16 bits.
    const Case cases[] = {
        {"1", true, 0x00010000, 0},
        {"1.2.3.4", true, 0x00010002, 0x00030004},
        {"2.0 (alpha)", true, 0x00020000, 0},
        {"3.4.5.6.7", true, 0x00030004, 0x00050006},
        {"65535.0", true, 0xFFFF0000, 0},
        {"1.", true, 0x00010000, 0},
        {"65536", false, 0, 0},
        {"beta 1.0", false, 0, 0},
        {"", false, 0, 0},
        {"v1.2", false, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> v;
        std::string why;
        EXPECT_EQ(buildVersionInfo({{"FileVersion", c.text}}, v, why), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(why.find("FileVersion"), std::string::npos) << why;
            continue;
        }
        const VersionRead r = readVersion(v);
        EXPECT_EQ(r.fixed[0], c.high) << c.text;
        EXPECT_EQ(r.fixed[1], c.low) << c.text;
    }
}

TEST(VersionInfo, RefusesUnknownKeysAndBadText) {
    std::vector<uint8_t> v;
    std::string why;
    EXPECT_FALSE(buildVersionInfo({{"Comments", "x"}}, v, why));
    EXPECT_NE(why.find("unknown version key 'Comments'"), std::string::npos) << why;
    // The byte 0xE9 opens a three-byte UTF-8 sequence, but the text ends there.
    EXPECT_FALSE(buildVersionInfo({{"ProductName", "caf\xE9"}}, v, why));
    EXPECT_NE(why.find("not UTF-8"), std::string::npos) << why;
    EXPECT_FALSE(buildVersionInfo({{"ProductName", "\xED\xA0\x80"}}, v, why));  // a surrogate
    // In UTF-16 this is 80000 bytes, more than the block's 16-bit length fields can express.
    EXPECT_FALSE(buildVersionInfo({{"ProductName", std::string(40000, 'x')}}, v, why));
    EXPECT_NE(why.find("too long"), std::string::npos) << why;
}

// A PE32 image as MinGW lays it out: headers, .text, .rsrc (the stub's icon group, version and
// manifest), then .reloc, with the checksum set.
struct SmallProgram {
    // Signature and file header take 4 + 20 bytes and the optional header 224, with its 16
    // directories of 8 bytes, so the section table begins at 0x178.
    static constexpr uint32_t kPe = 0x80, kOptional = kPe + 24, kSections = kOptional + 224;
    static constexpr uint32_t kFileAlign = 0x200, kSectionAlign = 0x1000;
    std::vector<uint8_t> bytes;

    SmallProgram() {
        // Three section headers end at 0x178 + 120 = 0x1F0, within these 0x400 bytes. The size is
        // a multiple of the file alignment, so the first section starts aligned.
        bytes.assign(0x400, 0);
        bytes[0] = 'M';
        bytes[1] = 'Z';
        put(bytes, 60, kPe, 4);
        put(bytes, kPe, 0x4550, 4);
        put(bytes, kPe + 4, 0x14C, 2);
        put(bytes, kPe + 6, 3, 2);
        put(bytes, kPe + 20, 224, 2);
        put(bytes, kOptional, 0x10B, 2);
        put(bytes, kOptional + 32, kSectionAlign, 4);
        put(bytes, kOptional + 36, kFileAlign, 4);
        put(bytes, kOptional + 60, 0x400, 4);
        put(bytes, kOptional + 92, 16, 4);
        section(0, ".text", 0x1000, std::vector<uint8_t>(0x300, 0xC3));
        ResourceTree tree;
        tree.resources = {
            resource(ResourceKey::number(3), ResourceKey::number(1), 0x409, "old icon"),
            resource(ResourceKey::number(14), named(u"ZADOZ.EXE"), 0x409, "old group"),
            resource(ResourceKey::number(16), ResourceKey::number(1), 0x409, "old version"),
            resource(ResourceKey::number(24), ResourceKey::number(1), 0x409,
                     "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
        };
        // The base must equal the address given to section() for .rsrc, or the tree cannot be read
        // back.
        const std::vector<uint8_t> rsrc = tree.write(0x2000);
        section(1, ".rsrc", 0x2000, rsrc);
        // Directory 2 describes the resources; directory 5, filled below, the relocations.
        put(bytes, kOptional + 96 + 2 * 8, 0x2000, 4);
        put(bytes, kOptional + 96 + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()), 4);
        section(2, ".reloc", 0x3000, std::vector<uint8_t>(0x20, 0x5A));
        put(bytes, kOptional + 96 + 5 * 8, 0x3000, 4);
        put(bytes, kOptional + 96 + 5 * 8 + 4, 0x20, 4);
        put(bytes, kOptional + 56, 0x4000, 4);
        // Initialized data is .rsrc and .reloc, 0x200 bytes each in the file.
        put(bytes, kOptional + 8, 0x400, 4);
        // Comes last because the checksum covers the finished bytes; an edit after it would leave
        // it stale.
        put(bytes, kOptional + 64, peChecksum(bytes, kOptional + 64), 4);
    }

    // Takes the present end of the bytes as the section's file position, so calls must follow file
    // order. The name field has eight bytes, and a longer name would spill into the sizes behind
    // it.
    void section(int k, const char* name, uint32_t va, const std::vector<uint8_t>& data) {
        const size_t h = kSections + 40 * k;
        for (int c = 0; name[c]; ++c) bytes[h + c] = static_cast<uint8_t>(name[c]);
        put(bytes, h + 8, static_cast<uint32_t>(data.size()), 4);
        put(bytes, h + 12, va, 4);
        // Rounds up to the file alignment: 0x300 becomes 0x400 and 0x20 becomes 0x200. The virtual
        // size above stays unrounded.
        const uint32_t raw =
            (static_cast<uint32_t>(data.size()) + kFileAlign - 1) & ~(kFileAlign - 1);
        put(bytes, h + 16, raw, 4);
        put(bytes, h + 20, static_cast<uint32_t>(bytes.size()), 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.resize(bytes.size() + raw - data.size(), 0);
    }
    // Also used on rewritten bytes, since the section table keeps its place.
    size_t header(int k, int field) const { return kSections + 40 * k + field; }
};

TEST(StubResources, RewritesTheSectionAndTheHeaders) {
    SmallProgram p;
    StubResources changes;
    std::string why;
    // The images alone take 2088 + 60 + 2088 = 4236 bytes, more than the 0x1000 between .rsrc and
    // .reloc, so the relocations are forced to move.
    const std::vector<uint8_t> ico = iconFile({bitmapImage(1), pngImage(), bitmapImage(2)});
    ASSERT_TRUE(readIconFile(ico.data(), ico.size(), changes.icons, why));
    changes.versionInfo = {{"ProductName", "App"}, {"FileVersion", "2.3"}};
    changes.admin = true;
    std::vector<uint8_t> b = p.bytes;
    ASSERT_TRUE(rewriteStubResources(b, changes, why)) << why;

    const uint32_t rsrcSize = le(b, p.header(1, 8), 4), rsrcRaw = le(b, p.header(1, 16), 4);
    EXPECT_EQ(le(b, SmallProgram::kOptional + 96 + 2 * 8 + 4, 4), rsrcSize);
    EXPECT_EQ(rsrcRaw % SmallProgram::kFileAlign, 0u);
    EXPECT_GE(rsrcRaw, rsrcSize);
    EXPECT_EQ(le(b, p.header(1, 12), 4), 0x2000u);
    // The relocations moved behind the grown resources, in the image and in the file.
    const uint32_t relocVa = le(b, p.header(2, 12), 4), relocAt = le(b, p.header(2, 20), 4);
    EXPECT_EQ(relocVa, (0x2000 + rsrcSize + 0xFFF) & ~0xFFFu);
    EXPECT_GT(relocVa, 0x3000u);
    EXPECT_EQ(le(b, SmallProgram::kOptional + 96 + 5 * 8, 4), relocVa);
    EXPECT_EQ(relocAt, le(b, p.header(1, 20), 4) + rsrcRaw);
    EXPECT_EQ(b.size(), relocAt + 0x200u);
    EXPECT_EQ(b[relocAt], 0x5A);
    // The 0x20 bytes of relocations occupy one whole section alignment at the end of the image.
    EXPECT_EQ(le(b, SmallProgram::kOptional + 56, 4), relocVa + 0x1000);
    // Only the share of .rsrc changes: its old 0x200 goes and its new raw size comes in.
    EXPECT_EQ(le(b, SmallProgram::kOptional + 8, 4), 0x400u - 0x200 + rsrcRaw);
    EXPECT_EQ(le(b, SmallProgram::kOptional + 64, 4), peChecksum(b, SmallProgram::kOptional + 64));
    EXPECT_NE(le(b, SmallProgram::kOptional + 64, 4), le(p.bytes, SmallProgram::kOptional + 64, 4));

    ResourceTree tree;
    ASSERT_TRUE(tree.read(b.data() + le(b, p.header(1, 20), 4), rsrcSize, 0x2000, why)) << why;
    size_t icons = 0;
    for (const Resource& r : tree.resources) {
        const std::string text(r.data.begin(), r.data.end());
        if (r.type == ResourceKey::number(kResourceIcon)) {
            // Icon ids count from 1 in the order of the icons, hence the index one lower.
            EXPECT_EQ(r.data, changes.icons[r.name.id - 1].data);
            ++icons;
        } else if (r.type == ResourceKey::number(kResourceGroupIcon)) {
            EXPECT_TRUE(r.name == named(u"ZADOZ.EXE"));  // the name the stub loads
            // A group has a 6-byte header and 14 bytes per image. An entry ends in a two-byte icon
            // id at 12, where the icon file has a four-byte offset.
            ASSERT_EQ(r.data.size(), 6u + 14 * 3);
            EXPECT_EQ(le(r.data, 4, 2), 3u);
            EXPECT_EQ(le(r.data, 6 + 14 + 8, 4), pngImage().size());
            EXPECT_EQ(le(r.data, 6 + 14 * 2 + 12, 2), 3u);
        } else if (r.type == ResourceKey::number(kResourceVersion)) {
            EXPECT_EQ(readVersion(r.data).fixed[0], 0x00020003u);
            EXPECT_EQ(r.language, 0x409);
        } else {
            EXPECT_EQ(text,
                      "<requestedExecutionLevel level=\"requireAdministrator\" "
                      "uiAccess=\"false\"/>");
        }
    }
    EXPECT_EQ(icons, 3u);
    // Three icons, the group, the version and the manifest: the old icon is replaced, not kept
    // beside the new ones.
    EXPECT_EQ(tree.resources.size(), 6u);

    // Without changes asked for, the bytes stay as they were; the version alone keeps the icon.
    std::vector<uint8_t> same = p.bytes;
    ASSERT_TRUE(rewriteStubResources(same, {{}, {{"CompanyName", "C"}}, false}, why)) << why;
    ASSERT_TRUE(tree.read(same.data() + le(same, p.header(1, 20), 4), le(same, p.header(1, 8), 4),
                          0x2000, why))
        << why;
    // Type 3 is the lowest key in this tree, so the icon sorts first.
    EXPECT_EQ(std::string(tree.resources[0].data.begin(), tree.resources[0].data.end()),
              "old icon");
}

TEST(StubResources, RefusesWhatCannotBeRewritten) {
    struct Case {
        const char* what;
        void (*change)(SmallProgram&);
        const char* why;
    };
    // Each change is applied to a fresh program. With directory 5 cleared (+ 96 + 40), nothing
    // marks .reloc as relocations any more, and it becomes a section that may not be shifted.
    const Case cases[] = {
        {"ELF", [](SmallProgram& p) { p.bytes = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0}; },
         "no Windows program"},
        {"no resources",
         [](SmallProgram& p) { put(p.bytes, SmallProgram::kOptional + 96 + 16, 0, 4); },
         "no resources"},
        {"a section that cannot move",
         [](SmallProgram& p) { put(p.bytes, SmallProgram::kOptional + 96 + 40, 0, 4); },
         "cannot move"},
        {"resources inside a section",
         [](SmallProgram& p) { put(p.bytes, SmallProgram::kOptional + 96 + 16, 0x2010, 4); },
         "do not begin a section"},
        {"symbols", [](SmallProgram& p) { put(p.bytes, SmallProgram::kPe + 12, 0x900, 4); },
         "symbol table"},
        {"a broken tree",
         [](SmallProgram& p) { put(p.bytes, le(p.bytes, p.header(1, 20), 4) + 14, 0x7FFF, 2); },
         "cannot be rewritten"},
        {"no execution level",
         [](SmallProgram& p) {
             // Yields "XsInvoker": the length is unchanged, so the tree still reads well and only
             // the level is unknown.
             const std::string level = "asInvoker";
             *std::search(p.bytes.begin(), p.bytes.end(), level.begin(), level.end()) = 'X';
         },
         "execution level"},
    };
    for (const Case& c : cases) {
        SmallProgram p;
        c.change(p);
        const std::vector<uint8_t> before = p.bytes;
        StubResources changes;
        // Asks for the one change that has to find the execution level in the manifest.
        changes.admin = true;
        std::string why;
        EXPECT_FALSE(rewriteStubResources(p.bytes, changes, why)) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        // A refusal must leave the caller's bytes untouched, even when it is found late.
        EXPECT_EQ(p.bytes, before) << c.what;
    }
    // This program is intact, so the refusal comes from the version block, whose reason must reach
    // the caller.
    SmallProgram p;
    std::string why;
    EXPECT_FALSE(rewriteStubResources(p.bytes, {{}, {{"Comments", "x"}}, false}, why));
    EXPECT_NE(why.find("unknown version key"), std::string::npos) << why;
}

}  // namespace
}  // namespace jq
