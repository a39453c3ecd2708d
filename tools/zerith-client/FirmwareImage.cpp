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
    size_t position = 1;
    while (position < image.size()) {
        if (image.size() - position < 2) {
            error = "record length cut off at offset " + std::to_string(position);
            return false;
        }
        const size_t payload = static_cast<size_t>(image[position]) << 8 | image[position + 1];
        if (image.size() - position - 2 < payload) {
            error = "record at offset " + std::to_string(position) + " runs past the end of the image";
            return false;
        }
        position += 2 + payload;
        ++records;
    }
    return true;
}
