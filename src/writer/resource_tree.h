// The resources of a Windows program as its resource section holds them: a tree of three
// levels of directory tables (type, name, language) whose leaves are data entries, each giving
// the address (RVA), length and code page of a resource's bytes.
//
// The tree is read into a flat list, changed there, and written back as a new section for a
// chosen address. Reading checks every offset against the section, accepts only the three
// levels, visits at most a bounded number of entries, and refuses resource data that lies
// outside the section or overlaps other data, so nothing is copied beyond the section's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jq {

// A type or a name: a number, or a string (UTF-16 code units).
struct ResourceKey {
    bool named = false;
    uint16_t id = 0;
    std::u16string name;

    static ResourceKey number(uint16_t n) { return {false, n, {}}; }
    // The order of a directory table: strings first (by code unit), then numbers.
    bool operator<(const ResourceKey& other) const;
    bool operator==(const ResourceKey& other) const = default;
};

struct Resource {
    ResourceKey type, name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    std::vector<uint8_t> data;
};

// Numbered resource types.
inline constexpr uint16_t kResourceIcon = 3;
inline constexpr uint16_t kResourceGroupIcon = 14;
inline constexpr uint16_t kResourceVersion = 16;
inline constexpr uint16_t kResourceManifest = 24;

class ResourceTree {
  public:
    // Reads the tree at the start of a resource section of size bytes that is mapped at rva.
    bool read(const uint8_t* section, size_t size, uint32_t rva, std::string& why);

    // The section that holds the resources when it is mapped at rva (unpadded).
    std::vector<uint8_t> write(uint32_t rva) const;

    std::vector<Resource> resources;  // in the order of the tree
};

}  // namespace jq
