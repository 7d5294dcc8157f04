// The DIB header block decoded, and the one check of a page every host makes.
#include "dib.h"

#include <cstring>

bool read_dib_header(const void *block, DibImage *dib, std::string *error) {
    std::memset(dib, 0, sizeof *dib);
    const auto *bytes = static_cast<const uint8_t *>(block);
    std::memcpy(dib->infoHeader, bytes, kInfoHeaderBytes);
    dib->width = static_cast<int32_t>(read_le32(bytes + 4));
    dib->height = static_cast<int32_t>(read_le32(bytes + 8));
    dib->bitCount = read_le16(bytes + 14);
    dib->xPelsPerMeter = static_cast<int32_t>(read_le32(bytes + 24));
    dib->yPelsPerMeter = static_cast<int32_t>(read_le32(bytes + 28));
    dib->colourCount = read_le32(bytes + 32);

    bool known = (dib->bitCount == 1 && dib->colourCount == 2) ||
                 (dib->bitCount == 4 && dib->colourCount == 16) ||
                 (dib->bitCount == 8 && dib->colourCount == 256) ||
                 (dib->bitCount == 24 && dib->colourCount == 0);
    if (!known) {
        *error = "the filter describes an unexpected bitmap (" + std::to_string(dib->bitCount) +
                 " bits, " + std::to_string(dib->colourCount) + " colours)";
        return false;
    }
    std::memcpy(dib->colourTable, bytes + kInfoHeaderBytes, 4u * dib->colourCount);
    // A page that describes no image has no rows; page_describes_image refuses it.
    if (dib->width > 0 && dib->height > 0) {
        dib->stride = (static_cast<uint64_t>(dib->width) * dib->bitCount + 31) / 32 * 4;
    }
    return true;
}

bool page_describes_image(const DibImage &dib, std::string *error) {
    if (dib.width > 0 && dib.height > 0) {
        return true;
    }
    *error = "the page describes no image";
    return false;
}
