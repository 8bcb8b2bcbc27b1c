/*
 * Changes the icons, version information and execution level of a PE program held in memory.
 * rewriteStubResources reads the header layout, finds the section the resources occupy, parses it
 * into a ResourceTree, lets the helpers edit the tree, and lays out a new image around the
 * rewritten section. Old values are read from stub while new ones are put into a separate copy,
 * which replaces stub only at the very end; after a failure stub is as it was and why holds the
 * reason.
 */
#include "writer/stub_resources.h"

#include <algorithm>

#include "writer/little_endian.h"
#include "writer/resource_tree.h"
#include "writer/version_info.h"

namespace jq {

namespace {

uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
    return littleEndian(b, at, n);
}

void put(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
    putLittleEndian(b, at, v, n);
}

// Rounds up to a multiple of to: 0x1234 with 0x200 gives 0x1400, and a multiple stays as it is.
uint64_t align(uint64_t n, uint64_t to) {
    return (n + to - 1) / to * to;
}

constexpr int kResourceDirectory = 2, kRelocationDirectory = 5;

// Where the parts of a PE image's headers are.
struct PeLayout {
    size_t optional = 0;     // the optional header
    size_t directories = 0;  // its data directories
    size_t directoryCount = 0;
    size_t sections = 0;  // the section table
    size_t sectionCount = 0;
    uint32_t sectionAlignment = 0, fileAlignment = 0;

    size_t section(size_t k) const { return sections + 40 * k; }
    size_t directory(int k) const { return directories + 8 * static_cast<size_t>(k); }
};

// Fills p from the headers and refuses what the rewriting cannot handle. Once this returns true,
// the section table and the header fields used later are known to lie inside the file.
bool readLayout(const std::vector<uint8_t>& b, PeLayout& p, std::string& why) {
    auto noProgram = [&why] {
        why = "is no Windows program (PE image) whose resources could be changed";
        return false;
    };
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return noProgram();
    const uint64_t pe = le(b, 60, 4);
    if (pe + 24 > b.size() || le(b, pe, 4) != 0x00004550) return noProgram();
    p.sectionCount = le(b, pe + 6, 2);
    const uint32_t optionalSize = le(b, pe + 20, 2);
    p.optional = pe + 24;
    p.sections = p.optional + optionalSize;
    if (p.sections + 40 * p.sectionCount > b.size() || optionalSize < 2) return noProgram();
    const uint32_t magic = le(b, p.optional, 2);
    // The directory count stands at 108 in a PE32+ optional header and at 92 in a PE32 one; any
    // other magic gives 0 and is refused. The directories follow the count.
    const size_t countAt = magic == 0x20B ? 108 : magic == 0x10B ? 92 : 0;
    if (countAt == 0 || countAt + 4 > optionalSize) return noProgram();
    p.directories = p.optional + countAt + 4;
    // A count larger than the header has room for is cut: in a PE32 header of 200 bytes, 16
    // becomes (200 - 96) / 8 = 13.
    p.directoryCount =
        std::min<size_t>(le(b, p.optional + countAt, 4), (p.sections - p.directories) / 8);
    p.sectionAlignment = le(b, p.optional + 32, 4);
    p.fileAlignment = le(b, p.optional + 36, 4);
    if (p.fileAlignment == 0 || p.sectionAlignment == 0 ||
        (p.fileAlignment & (p.fileAlignment - 1)) != 0 ||
        (p.sectionAlignment & (p.sectionAlignment - 1)) != 0 || p.fileAlignment > 0x10000 ||
        p.sectionAlignment > 0x10000000)
        return noProgram();
    // The new image is put together from headers and sections alone, so a table behind the
    // sections would be lost.
    if (le(b, pe + 12, 4) != 0) {
        why = "carries a symbol table behind its sections: strip it first";
        return false;
    }
    if (p.directoryCount <= kResourceDirectory || le(b, p.directory(kResourceDirectory), 4) == 0) {
        why = "has no resources to change";
        return false;
    }
    return true;
}

// The first resource of a type, or none.
const Resource* first(const ResourceTree& tree, uint16_t type) {
    for (const Resource& r : tree.resources)
        if (r.type == ResourceKey::number(type)) return &r;
    return nullptr;
}

void removeType(ResourceTree& tree, uint16_t type) {
    std::erase_if(tree.resources,
                  [&](const Resource& r) { return r.type == ResourceKey::number(type); });
}

constexpr uint16_t kUsEnglish = 0x0409;

// The icon group keeps the stub's name for it (the one its windows show), every image its own
// icon resource.
void replaceIcons(ResourceTree& tree, const std::vector<IconImage>& icons) {
    // old points into tree.resources, so its name and language are copied before removeType
    // changes that vector.
    const Resource* old = first(tree, kResourceGroupIcon);
    Resource group;
    group.type = ResourceKey::number(kResourceGroupIcon);
    group.name = old ? old->name : ResourceKey::number(1);
    group.language = old ? old->language : kUsEnglish;
    removeType(tree, kResourceGroupIcon);
    removeType(tree, kResourceIcon);
    std::vector<uint8_t>& g = group.data;
    // A group is a 6-byte header and 14 bytes per image, so two images take 34 bytes.
    g.assign(6 + 14 * icons.size(), 0);
    put(g, 2, 1, 2);
    put(g, 4, static_cast<uint32_t>(icons.size()), 2);
    for (size_t k = 0; k < icons.size(); ++k) {
        const IconImage& im = icons[k];
        const size_t e = 6 + 14 * k;
        g[e] = im.width;
        g[e + 1] = im.height;
        g[e + 2] = im.colors;
        put(g, e + 4, im.planes, 2);
        put(g, e + 6, im.bitCount, 2);
        put(g, e + 8, static_cast<uint32_t>(im.data.size()), 4);
        // This number links the entry to the icon resource named k + 1 below; the two must stay
        // equal.
        put(g, e + 12, static_cast<uint32_t>(k + 1), 2);
        Resource icon;
        icon.type = ResourceKey::number(kResourceIcon);
        icon.name = ResourceKey::number(static_cast<uint16_t>(k + 1));
        icon.language = group.language;
        icon.data = im.data;
        tree.resources.push_back(std::move(icon));
    }
    tree.resources.push_back(std::move(group));
}

bool replaceVersion(ResourceTree& tree,
                    const std::vector<std::pair<std::string, std::string>>& fields,
                    std::string& why) {
    Resource version;
    // The new data is built first, so that a refused field leaves the old version resource in the
    // tree.
    if (!buildVersionInfo(fields, version.data, why)) return false;
    const Resource* old = first(tree, kResourceVersion);
    version.type = ResourceKey::number(kResourceVersion);
    version.name = old ? old->name : ResourceKey::number(1);
    version.language = old ? old->language : kUsEnglish;
    removeType(tree, kResourceVersion);
    tree.resources.push_back(std::move(version));
    return true;
}

bool requireAdministrator(ResourceTree& tree, std::string& why) {
    static const std::string kInvoker = "level=\"asInvoker\"",
                             kAdministrator = "level=\"requireAdministrator\"";
    bool found = false;
    for (Resource& r : tree.resources) {
        if (!(r.type == ResourceKey::number(kResourceManifest))) continue;
        auto at = std::search(r.data.begin(), r.data.end(), kInvoker.begin(), kInvoker.end());
        if (at != r.data.end()) {
            // The new text is 11 bytes longer and both edits can invalidate at, so the place is
            // kept as an offset.
            const size_t offset = static_cast<size_t>(at - r.data.begin());
            r.data.erase(at, at + static_cast<ptrdiff_t>(kInvoker.size()));
            r.data.insert(r.data.begin() + static_cast<ptrdiff_t>(offset), kAdministrator.begin(),
                          kAdministrator.end());
            found = true;
        } else if (std::search(r.data.begin(), r.data.end(), kAdministrator.begin(),
                               kAdministrator.end()) != r.data.end()) {
            found = true;
        }
    }
    if (!found) why = "has no manifest that names its execution level (asInvoker)";
    return found;
}

}  // namespace

// Adds the image as little-endian 16-bit words, folding each carry back in (0xFFFF + 2 becomes 2),
// then adds the length. The four bytes of the checksum field are skipped, which needs an even
// checksumOffset; an odd last byte counts as a low byte.
uint32_t peChecksum(const std::vector<uint8_t>& image, size_t checksumOffset) {
    uint64_t sum = 0;
    for (size_t k = 0; k < image.size(); k += 2) {
        if (k == checksumOffset || k == checksumOffset + 2) continue;
        sum += image[k] | (k + 1 < image.size() ? image[k + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + image.size());
}

bool rewriteStubResources(std::vector<uint8_t>& stub, const StubResources& changes,
                          std::string& why) {
    PeLayout p;
    if (!readLayout(stub, p, why)) return false;
    const uint32_t rva = le(stub, p.directory(kResourceDirectory), 4);
    // The resource section, and the sections behind it in the image, which must move with it.
    size_t rs = p.sectionCount;
    // sectionCount stands for not found. The match is by virtual address, so the resources must
    // begin exactly where a section does.
    for (size_t k = 0; k < p.sectionCount; ++k)
        if (le(stub, p.section(k) + 12, 4) == rva) rs = k;
    if (rs == p.sectionCount) {
        why = "has resources that do not begin a section of their own";
        return false;
    }
    const uint32_t rawAt = le(stub, p.section(rs) + 20, 4);
    const uint32_t rawSize = le(stub, p.section(rs) + 16, 4);
    const uint32_t virtualSize = le(stub, p.section(rs) + 8, 4);
    if (rawAt == 0 || rawAt > stub.size() || rawSize > stub.size() - rawAt) {
        why = "has a resource section that lies outside the file";
        return false;
    }
    std::vector<size_t> behind;
    for (size_t k = 0; k < p.sectionCount; ++k) {
        if (k == rs) continue;
        const uint32_t va = le(stub, p.section(k) + 12, 4), at = le(stub, p.section(k) + 20, 4);
        const uint32_t size = le(stub, p.section(k) + 16, 4);
        const bool later = va > rva, laterInFile = size != 0 && at >= rawAt;
        if (!later && !laterInFile) continue;
        // Only the relocation section may move: it is found through its directory entry, which is
        // updated below, while code may hold fixed addresses into any other section.
        const bool relocations = p.directoryCount > kRelocationDirectory &&
                                 le(stub, p.directory(kRelocationDirectory), 4) == va;
        if (!later || !relocations || (size != 0 && !laterInFile) || at > stub.size() ||
            size > stub.size() - at) {
            why = "has sections behind its resources that cannot move";
            return false;
        }
        behind.push_back(k);
    }
    std::sort(behind.begin(), behind.end(), [&](size_t a, size_t b) {
        return le(stub, p.section(a) + 12, 4) < le(stub, p.section(b) + 12, 4);
    });

    ResourceTree tree;
    // The raw size includes file padding, so the smaller size bounds the parse: 0x400 raw with
    // 0x3A0 virtual reads 0x3A0. A virtual size of 0 leaves the raw one.
    if (!tree.read(stub.data() + rawAt, std::min(rawSize, virtualSize ? virtualSize : rawSize), rva,
                   why)) {
        why = "has resources that cannot be rewritten (" + why + ")";
        return false;
    }
    if (!changes.icons.empty()) replaceIcons(tree, changes.icons);
    if (!changes.versionInfo.empty() && !replaceVersion(tree, changes.versionInfo, why))
        return false;
    if (changes.admin && !requireAdministrator(tree, why)) return false;
    const std::vector<uint8_t> section = tree.write(rva);
    if (section.size() > 0x40000000) {
        why = "would get resources larger than 1 GiB";
        return false;
    }

    // The file up to the resources, the new resources, then the sections that move.
    std::vector<uint8_t> out(stub.begin(), stub.begin() + rawAt);
    out.insert(out.end(), section.begin(), section.end());
    out.resize(rawAt + align(section.size(), p.fileAlignment), 0);
    const uint32_t newRaw = static_cast<uint32_t>(out.size() - rawAt);
    put(out, p.section(rs) + 8, static_cast<uint32_t>(section.size()), 4);
    put(out, p.section(rs) + 16, newRaw, 4);
    // Resources of 0x1234 bytes at 0x5000 with an alignment of 0x1000 let the next section start
    // at 0x7000.
    uint64_t nextVa = align(uint64_t{rva} + section.size(), p.sectionAlignment);
    uint64_t imageEnd = nextVa;
    for (size_t k : behind) {
        const size_t h = p.section(k);
        const uint32_t at = le(stub, h + 20, 4), size = le(stub, h + 16, 4);
        const uint32_t oldVa = le(stub, h + 12, 4);
        put(out, h + 12, static_cast<uint32_t>(nextVa), 4);
        // Compared with the entry in stub, since the one in out changes here.
        if (oldVa == le(stub, p.directory(kRelocationDirectory), 4))
            put(out, p.directory(kRelocationDirectory), static_cast<uint32_t>(nextVa), 4);
        if (size != 0) {
            put(out, h + 20, static_cast<uint32_t>(out.size()), 4);
            out.insert(out.end(), stub.begin() + at, stub.begin() + at + size);
        }
        const uint32_t vsize = le(stub, h + 8, 4);
        // Either size can be the larger one, as raw data is padded and zeroed memory has no raw
        // data.
        imageEnd = nextVa + std::max(vsize, size);
        nextVa = align(imageEnd, p.sectionAlignment);
    }
    // Values cut to 32 bits above are dropped together with out, and stub is still untouched.
    if (out.size() > 0xFFFFFFFFu || nextVa > 0xFFFFFFFFu) {
        why = "would become too large";
        return false;
    }
    put(out, p.optional + 56, static_cast<uint32_t>(align(imageEnd, p.sectionAlignment)), 4);
    // The total of initialized data trades the old raw size for the new: 0x3000 - 0x400 + 0x600 =
    // 0x3200. Unsigned arithmetic also gets a shrinking section right.
    put(out, p.optional + 8, le(stub, p.optional + 8, 4) - rawSize + newRaw, 4);
    put(out, p.directory(kResourceDirectory) + 4, static_cast<uint32_t>(section.size()), 4);
    // The checksum covers the whole image, so it comes after every other change; a field of 0 is
    // left at 0.
    if (le(stub, p.optional + 64, 4) != 0)
        put(out, p.optional + 64, peChecksum(out, p.optional + 64), 4);
    stub = std::move(out);
    return true;
}

}  // namespace jq
