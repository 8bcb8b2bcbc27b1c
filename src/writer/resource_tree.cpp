/*
 * Reads a resource section into the flat list and lays the list out again as a new section.
 * Reading is a recursive descent that carries one partly filled Resource down the levels; a leaf
 * copies it, adds the bytes and appends it to the list, and the first failure ends the whole walk.
 * Writing sorts pointers to the resources, finds the runs of equal types and names, fixes every
 * offset in a first pass and then fills a zeroed buffer of the final size. Offsets inside the tree
 * count from the section's start, but a data entry holds an RVA, so both directions need the
 * section's address.
 */
#include "writer/resource_tree.h"

#include <algorithm>

#include "writer/little_endian.h"

namespace jq {

// If the kinds differ, returning named answers both ways round: a string against a number gives
// true, a number against a string false. Only the field in use is compared, while == compares all
// fields, so a key must leave its unused field at the default for the two to agree.
bool ResourceKey::operator<(const ResourceKey& other) const {
    if (named != other.named) return named;
    return named ? name < other.name : id < other.id;
}

namespace {

// In an entry's first word the bit marks the offset of a string instead of a number, in its second
// word the offset of a further table instead of a data entry.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kDirectory = 16, kDirectoryEntry = 8, kDataEntry = 16;
// Far more than any program carries; bounds the walk over a hostile tree whose tables point
// at one another.
constexpr size_t kMostEntries = 1 << 16;

// Serves a single walk: the two totals at the end run over all tables and are not reset. After a
// failure the output list may already hold some resources, which the caller has to drop.
class TreeReader {
  public:
    TreeReader(const uint8_t* section, size_t size, uint32_t rva, std::vector<Resource>& out,
               std::string& why)
        : s_(section), size_(size), rva_(rva), out_(out), why_(why) {}

    // Level 0: types, 1: names, 2: languages.
    bool directory(uint32_t offset, int level, Resource& path) {
        // Testing the offset against the size first keeps the unsigned subtraction from wrapping;
        // string() and data() use the same order.
        if (offset > size_ || size_ - offset < kDirectory)
            return fail("a directory table lies outside the section");
        const size_t count = littleEndian(s_ + offset + 12, 2) + littleEndian(s_ + offset + 14, 2);
        // Dividing the room left avoids a product: with 100 bytes from the table's start, (100 -
        // 16) / 8 allows 10 entries.
        if (count > (size_ - offset - kDirectory) / kDirectoryEntry)
            return fail("a directory table runs past the end of the section");
        for (size_t k = 0; k < count; ++k) {
            if (++visited_ > kMostEntries) return fail("the tree has too many entries");
            const uint8_t* e = s_ + offset + kDirectory + k * kDirectoryEntry;
            const uint32_t name = littleEndian(e, 4), target = littleEndian(e + 4, 4);
            ResourceKey key;
            if (name & kHighBit) {
                if (level == 2) return fail("a language is given by a string");
                if (!string(name & ~kHighBit, key.name)) return false;
                key.named = true;
            } else {
                if (name > 0xFFFF) return fail("an entry's number is larger than 65535");
                key.id = static_cast<uint16_t>(name);
            }
            const bool subdirectory = (target & kHighBit) != 0;
            // Besides checking the shape, this bounds the recursion: a table that points to itself
            // is refused at level 2 at the latest.
            if (subdirectory != (level < 2))
                return fail("the tree does not have the three levels of type, name and language");
            // The path is shared by all entries and overwritten in place, so a type stays set
            // while the names and languages below it are read.
            if (level == 0) path.type = key;
            if (level == 1) path.name = key;
            if (level < 2) {
                if (!directory(target & ~kHighBit, level + 1, path)) return false;
            } else {
                path.language = key.id;
                if (!data(target, path)) return false;
            }
        }
        return true;
    }

  private:
    bool fail(const char* what) {
        why_ = std::string("the resource section cannot be read: ") + what;
        return false;
    }

    bool string(uint32_t offset, std::u16string& text) {
        if (offset > size_ || size_ - offset < 2) return fail("a name lies outside the section");
        // The length counts code units of two bytes, hence the division by 2 in the check that
        // follows.
        const size_t length = littleEndian(s_ + offset, 2);
        if (length > (size_ - offset - 2) / 2) return fail("a name runs past the section's end");
        text.clear();
        for (size_t k = 0; k < length; ++k)
            text += static_cast<char16_t>(littleEndian(s_ + offset + 2 + 2 * k, 2));
        return true;
    }

    bool data(uint32_t offset, Resource& path) {
        if (offset > size_ || size_ - offset < kDataEntry)
            return fail("a data entry lies outside the section");
        const uint32_t at = littleEndian(s_ + offset, 4), length = littleEndian(s_ + offset + 4, 4);
        // Each test makes the next subtraction valid. With the section at 0x4000, an address of
        // 0x4120 is offset 0x120, and the length may reach at most size_ - 0x120.
        if (at < rva_ || at - rva_ > size_ || length > size_ - (at - rva_))
            return fail("a resource's data lies outside the section");
        // Resources never share bytes; so what is copied stays within the section's size.
        copied_ += length;
        if (copied_ > size_) return fail("resources' data overlap");
        // A copy is filled, because the path is still needed for the sibling entries.
        Resource r = path;
        r.codePage = littleEndian(s_ + offset + 8, 4);
        r.data.assign(s_ + (at - rva_), s_ + (at - rva_) + length);
        out_.push_back(std::move(r));
        return true;
    }

    const uint8_t* s_;
    size_t size_;
    uint32_t rva_;
    std::vector<Resource>& out_;
    std::string& why_;
    size_t visited_ = 0;
    uint64_t copied_ = 0;
};

// Rounds n up to a multiple of to, which must not be 0: align(13, 8) is 20 / 8 * 8 = 16, and
// align(16, 8) stays 16.
size_t align(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

}  // namespace

// The list ends up either complete or empty, and why is set only on failure.
bool ResourceTree::read(const uint8_t* section, size_t size, uint32_t rva, std::string& why) {
    resources.clear();
    Resource path;
    TreeReader reader(section, size, rva, resources, why);
    if (reader.directory(0, 0, path)) return true;
    resources.clear();
    return false;
}

std::vector<uint8_t> ResourceTree::write(uint32_t rva) const {
    std::vector<const Resource*> sorted;
    for (const Resource& r : resources) sorted.push_back(&r);
    // Equal keys must become neighbours for the runs below. Resources that agree in type, name and
    // language are all kept, in list order, because the sort is stable.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Resource* a, const Resource* b) {
        if (!(a->type == b->type)) return a->type < b->type;
        if (!(a->name == b->name)) return a->name < b->name;
        return a->language < b->language;
    });
    // Runs of equal types, and within them of equal names: [begin, end) into sorted.
    struct Run {
        size_t begin, end;
    };
    // Compares neighbours only, so it relies on the sort, and by name it is meaningful only inside
    // one type's run. Types 3, 3, 14 give [0, 2) and [2, 3).
    auto runs = [&](size_t begin, size_t end, bool byName) {
        std::vector<Run> out;
        for (size_t k = begin; k < end;) {
            size_t j = k + 1;
            while (j < end && (byName ? sorted[j]->name == sorted[k]->name
                                      : sorted[j]->type == sorted[k]->type))
                ++j;
            out.push_back({k, j});
            k = j;
        }
        return out;
    };
    const std::vector<Run> types = runs(0, sorted.size(), false);
    std::vector<std::vector<Run>> names;
    for (const Run& t : types) names.push_back(runs(t.begin, t.end, true));

    // Layout: the root table, the type tables, the name tables, the data entries, the strings,
    // then the data, each piece on an 8-byte boundary.
    size_t at = kDirectory + types.size() * kDirectoryEntry;
    std::vector<size_t> typeTable, nameTable;
    for (size_t t = 0; t < types.size(); ++t) {
        typeTable.push_back(at);
        at += kDirectory + names[t].size() * kDirectoryEntry;
    }
    // The name tables of all types go into one flat list; nameIndex below must step through it in
    // this same order.
    for (size_t t = 0; t < types.size(); ++t)
        for (const Run& n : names[t]) {
            nameTable.push_back(at);
            at += kDirectory + (n.end - n.begin) * kDirectoryEntry;
        }
    const size_t dataEntries = at;
    at += sorted.size() * kDataEntry;
    // Slot 2k is for the type and 2k + 1 for the name of sorted[k]. Only the first resource of a
    // run gets an offset, so entries must look it up at the run's begin.
    std::vector<size_t> stringAt(sorted.size() * 2, 0);  // type's and name's string of each
    for (size_t k = 0; k < sorted.size(); ++k) {
        const bool firstOfType = k == 0 || !(sorted[k]->type == sorted[k - 1]->type);
        // A new type also starts a new name run, even if the name equals the previous one; without
        // firstOfType that run's string would have no place.
        const bool firstOfName = firstOfType || !(sorted[k]->name == sorted[k - 1]->name);
        if (firstOfType && sorted[k]->type.named) {
            stringAt[2 * k] = at;
            at += 2 + 2 * sorted[k]->type.name.size();
        }
        if (firstOfName && sorted[k]->name.named) {
            stringAt[2 * k + 1] = at;
            at += 2 + 2 * sorted[k]->name.name.size();
        }
    }
    std::vector<size_t> dataAt;
    for (const Resource* r : sorted) {
        at = align(at, 8);
        dataAt.push_back(at);
        at += r->data.size();
    }
    // Header fields that are not written below, and the gaps before aligned data, stay zero.
    std::vector<uint8_t> out(at, 0);

    auto table = [&](size_t offset, const std::vector<const ResourceKey*>& keys) {
        size_t named = 0;
        for (const ResourceKey* k : keys) named += k->named;
        putLittleEndian(out, offset + 12, static_cast<uint32_t>(named), 2);
        putLittleEndian(out, offset + 14, static_cast<uint32_t>(keys.size() - named), 2);
    };
    // Writes one entry and, for a named key, its string at the offset reserved for it. The caller
    // sets the high bit of target when it leads to a table.
    auto entry = [&](size_t table, size_t k, const ResourceKey& key, size_t string,
                     uint32_t target) {
        const size_t e = table + kDirectory + k * kDirectoryEntry;
        putLittleEndian(out, e, key.named ? static_cast<uint32_t>(string) | kHighBit : key.id, 4);
        putLittleEndian(out, e + 4, target, 4);
        if (key.named) {
            putLittleEndian(out, string, static_cast<uint32_t>(key.name.size()), 2);
            for (size_t c = 0; c < key.name.size(); ++c)
                putLittleEndian(out, string + 2 + 2 * c, key.name[c], 2);
        }
    };
    std::vector<const ResourceKey*> keys;
    for (const Run& t : types) keys.push_back(&sorted[t.begin]->type);
    table(0, keys);
    size_t nameIndex = 0;
    for (size_t t = 0; t < types.size(); ++t) {
        const size_t first = types[t].begin;
        entry(0, t, sorted[first]->type, stringAt[2 * first],
              static_cast<uint32_t>(typeTable[t]) | kHighBit);
        keys.clear();
        for (const Run& n : names[t]) keys.push_back(&sorted[n.begin]->name);
        table(typeTable[t], keys);
        for (size_t n = 0; n < names[t].size(); ++n, ++nameIndex) {
            const Run& run = names[t][n];
            entry(typeTable[t], n, sorted[run.begin]->name, stringAt[2 * run.begin + 1],
                  static_cast<uint32_t>(nameTable[nameIndex]) | kHighBit);
            // Languages are always numbers, so only the second count is set and the one at byte 12
            // stays zero.
            putLittleEndian(out, nameTable[nameIndex] + 14, static_cast<uint32_t>(run.end - run.begin), 2);
            for (size_t k = run.begin; k < run.end; ++k) {
                // Data entries are numbered by position in sorted, as dataAt is, so k finds both.
                const size_t d = dataEntries + k * kDataEntry;
                entry(nameTable[nameIndex], k - run.begin, ResourceKey::number(sorted[k]->language),
                      0, static_cast<uint32_t>(d));
                putLittleEndian(out, d, rva + static_cast<uint32_t>(dataAt[k]), 4);
                putLittleEndian(out, d + 4, static_cast<uint32_t>(sorted[k]->data.size()), 4);
                putLittleEndian(out, d + 8, sorted[k]->codePage, 4);
                std::copy(sorted[k]->data.begin(), sorted[k]->data.end(), out.begin() + dataAt[k]);
            }
        }
    }
    return out;
}

}  // namespace jq
