// Fuzz target: the first byte chooses what the rest is. Even: an icon file, whose images must
// lie within it and whose refusal says why. Odd: a Windows stub, whose resources are rewritten
// with a small icon (taken from the input's tail when it reads as one), version strings and
// the administrator level; a rewritten stub must read again with its resource tree holding
// them, and sizes that agree with its headers; a refused one stays as it was and says why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standalone_driver.h"
#include "writer/icon_file.h"
#include "writer/little_endian.h"
#include "writer/resource_tree.h"
#include "writer/stub_resources.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
    return jq::littleEndian(b, at, n);
}

std::vector<jq::IconImage> smallIcon() {
    jq::IconImage im;
    im.width = im.height = 16;
    im.planes = 1;
    im.bitCount = 32;
    im.data.assign(40 + 16 * 16 * 4 + 64, 0);
    im.data[0] = 40;
    return {im};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode % 2 == 0) {
        std::vector<jq::IconImage> images;
        std::string why;
        const bool ok = jq::readIconFile(data, size, images, why);
        check(ok == why.empty() && ok == !images.empty());
        size_t total = 0;
        for (const jq::IconImage& im : images) total += im.data.size();
        check(total <= size);
        return 0;
    }
    jq::StubResources changes;
    std::string why;
    // A tail of the input after a 0xFF 'I' 'C' 'O' mark is tried as the icon file.
    const std::vector<uint8_t> input(data, data + size);
    for (size_t k = 0; k + 4 <= size; ++k)
        if (data[k] == 0xFF && data[k + 1] == 'I' && data[k + 2] == 'C' && data[k + 3] == 'O') {
            jq::readIconFile(data + k + 4, size - k - 4, changes.icons, why);
            break;
        }
    if (changes.icons.empty()) changes.icons = smallIcon();
    changes.versionInfo = {{"ProductName", "Fuzz"}, {"FileVersion", "1.2.3.4"}};
    changes.admin = (mode & 2) != 0;
    std::vector<uint8_t> stub = input;
    why.clear();
    if (!jq::rewriteStubResources(stub, changes, why)) {
        check(!why.empty() && stub == input);
        return 0;
    }
    // The resource directory leads to a section whose tree reads again, with the new icon.
    const uint32_t pe = le(stub, 60, 4);
    const uint32_t optional = pe + 24;
    const uint32_t directories = optional + (le(stub, optional, 2) == 0x20B ? 112 : 96);
    const uint32_t rva = le(stub, directories + 16, 4), length = le(stub, directories + 20, 4);
    const uint32_t sections = optional + le(stub, pe + 20, 2);
    bool found = false;
    for (uint32_t k = 0; k < le(stub, pe + 6, 2); ++k) {
        const uint32_t h = sections + 40 * k;
        if (le(stub, h + 12, 4) != rva) continue;
        found = true;
        const uint32_t at = le(stub, h + 20, 4), raw = le(stub, h + 16, 4);
        check(le(stub, h + 8, 4) == length && raw >= length && at + uint64_t{raw} <= stub.size());
        jq::ResourceTree tree;
        check(tree.read(stub.data() + at, length, rva, why));
        size_t icons = 0;
        for (const jq::Resource& r : tree.resources)
            icons += r.type == jq::ResourceKey::number(jq::kResourceIcon);
        check(icons == changes.icons.size());
    }
    check(found);
    if (le(stub, optional + 64, 4) != 0)
        check(le(stub, optional + 64, 4) == jq::peChecksum(stub, optional + 64));
    return 0;
}

#ifdef JQ_STANDALONE_FUZZ
int main(int argc, char** argv) {
    return jq::runStandaloneFuzz(argc, argv, 300, true);
}
#endif
