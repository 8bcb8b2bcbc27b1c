// The images of a Windows icon file (.ico): a 6-byte header (reserved 0, type 1, image count),
// one 16-byte directory entry per image (width, height, colour count, reserved, planes, bits
// per pixel, the image's length and its file offset), and the images themselves, each a
// bitmap (a BITMAPINFOHEADER and its pixels) or a PNG file.
//
// Every offset and length is checked against the file's size before it is used; nothing is
// allocated beyond the file's own size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jq {

struct IconImage {
    uint8_t width = 0;   // 0 stands for 256
    uint8_t height = 0;  // 0 stands for 256
    uint8_t colors = 0;  // 0: 256 colours or more
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    std::vector<uint8_t> data;  // the bitmap or PNG as the file holds it
};

// Reads every image of an icon file; false, with no image and why saying what is wrong
// ("image 2 of 3 lies outside the file ...").
bool readIconFile(const uint8_t* data, size_t size, std::vector<IconImage>& images,
                  std::string& why);

}  // namespace jq
