/*
 * Checks an icon file held in memory and copies its images out. The header is tested first, then
 * the extent of the whole directory, then each entry together with the image it points to, so that
 * each read rests on a bound already checked. Images gather in a local list that reaches the
 * caller only when the last one has passed.
 */
#include "writer/icon_file.h"

#include <cstring>

#include "writer/little_endian.h"

namespace jq {

namespace {

constexpr size_t kHeader = 6, kEntry = 16;
constexpr uint8_t kPngMark[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

}  // namespace

bool readIconFile(const uint8_t* data, size_t size, std::vector<IconImage>& result,
                  std::string& why) {
    result.clear();
    std::vector<IconImage> images;
    // The size test comes first and keeps the field reads inside the data.
    if (size < kHeader || littleEndian(data, 2) != 0 || littleEndian(data + 2, 2) != 1) {
        why = size >= kHeader && littleEndian(data, 2) == 0 && littleEndian(data + 2, 2) == 2
                  ? "is a cursor file (.cur), not an icon file"
                  : "is not an icon file (.ico): it does not start with the icon header";
        return false;
    }
    const size_t count = littleEndian(data + 4, 2);
    if (count == 0) {
        why = "holds no image";
        return false;
    }
    // The count has 16 bits, so this is at most 6 + 65535 * 16 = 1048566 and cannot overflow. Two
    // images give 38.
    const size_t directoryEnd = kHeader + count * kEntry;
    if (directoryEnd > size) {
        why = "names " + std::to_string(count) + " images, and its directory of them runs past " +
              "the end of the file";
        return false;
    }
    uint64_t total = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t* e = data + kHeader + k * kEntry;
        const std::string which = "image " + std::to_string(k + 1) + " of " + std::to_string(count);
        const uint64_t length = littleEndian(e + 8, 4), offset = littleEndian(e + 12, 4);
        if (length == 0) {
            why = which + " is empty";
            return false;
        }
        // The offset is compared with the size before the subtraction, which therefore cannot
        // wrap. In a 100-byte file, 20 bytes at offset 90 fail because only 10 remain.
        if (offset < directoryEnd || offset > size || length > size - offset) {
            why = which + " lies outside the file (" + std::to_string(length) +
                  " bytes at offset " + std::to_string(offset) + " of a " + std::to_string(size) +
                  "-byte file)";
            return false;
        }
        // Images of a real icon file never share bytes; so what is copied stays within the
        // file's size.
        total += length;
        if (total > size - directoryEnd) {
            why = which + " overlaps the others";
            return false;
        }
        const uint8_t* image = data + offset;
        // Both tests look at the length before the image's bytes, so a very short image is not
        // read past its end. The 40 is the size a BITMAPINFOHEADER states in its first field.
        const bool png = length >= sizeof kPngMark && std::memcmp(image, kPngMark, 8) == 0;
        const bool bitmap = length >= 40 && littleEndian(image, 4) == 40;
        if (!png && !bitmap) {
            why = which + " is neither a bitmap nor a PNG image";
            return false;
        }
        IconImage im;
        // These values come from the directory entry as it stands and are not compared with the
        // image's own header.
        im.width = e[0];
        im.height = e[1];
        im.colors = e[2];
        im.planes = static_cast<uint16_t>(littleEndian(e + 4, 2));
        im.bitCount = static_cast<uint16_t>(littleEndian(e + 6, 2));
        im.data.assign(image, image + length);
        images.push_back(std::move(im));
    }
    result = std::move(images);
    return true;
}

}  // namespace jq
