/*
 * Checks a firmware image's size and layout before it is sent, without changing it. Check walks
 * the loader records after the kind letter; CheckPieces only counts whole 16-byte pieces.
 */
#include "FirmwareImage.h"

bool FirmwareImage::Check(const std::vector<uint8_t>& image, size_t& records, std::string& error)
{
    records = 0;
    if (image.size() < 2) {
        error = "image too short";
        return false;
    }
    if (image.size() > kMaxSize) {
        error = "image too large";
        return false;
    }
    // Offset 0 holds the kind letter. Example: the 6 bytes 'K' 00 03 x y z have a length of 3 at
    // offset 1, which leaves exactly 3 bytes, so position reaches 6 and records is 1.
    size_t position = 1;
    while (position < image.size()) {
        if (image.size() - position < 2) {
            error = "record length cut off at offset " + std::to_string(position);
            return false;
        }
        const size_t payload = static_cast<size_t>(image[position]) << 8 | image[position + 1];
        // Subtracting here, instead of adding to position, cannot overflow, because position + 2
        // is already known to be within the size.
        if (image.size() - position - 2 < payload) {
            error = "record at offset " + std::to_string(position) + " runs past the end of the image";
            return false;
        }
        position += 2 + payload;
        ++records;
    }
    return true;
}

bool FirmwareImage::CheckPieces(const std::vector<uint8_t>& image, size_t& pieces, std::string& error)
{
    constexpr size_t kPiece = 16;
    pieces = 0;
    if (image.empty() || image.size() > kMaxSize) {
        error = image.empty() ? "image empty" : "image too large";
        return false;
    }
    if (image.size() % kPiece != 0) {
        error = "image of " + std::to_string(image.size()) + " bytes is not made of whole 16-byte pieces";
        return false;
    }
    // Example: 4096 bytes give 256 pieces; 4100 bytes were refused just above.
    pieces = image.size() / kPiece;
    return true;
}
