#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A serial cutter's firmware image: a kind letter, then loader records (16-bit big-endian payload
// length, payload). The bridge walks the records by their lengths, so an image whose records do not
// end exactly at its end is refused before it is sent.
class FirmwareImage {
public:
    static constexpr size_t kMaxSize = 16u * 1024u * 1024u;
    // False with a reason when the image is empty, too large or its records do not fit.
    static bool Check(const std::vector<uint8_t>& image, size_t& records, std::string& error);
    // The second-generation cutter's boot loader takes the image in 16-byte pieces, without records:
    // false with a reason when it is empty, too large or not made of whole pieces.
    static bool CheckPieces(const std::vector<uint8_t>& image, size_t& pieces, std::string& error);
};
