#include "page.h"

namespace {

// Where the header fields stand (little-endian; the bounds and BytesPerLine
// are signed 16-bit).
constexpr uint32_t kVersionAt = 1;
constexpr uint32_t kBitsPerPixelAt = 3;
constexpr uint32_t kXminAt = 4;
constexpr uint32_t kYminAt = 6;
constexpr uint32_t kXmaxAt = 8;
constexpr uint32_t kYmaxAt = 10;
constexpr uint32_t kPlanesAt = 65;
constexpr uint32_t kBytesPerLineAt = 66;

int16_t signed16(const uint8_t *bytes) { return static_cast<int16_t>(read_le16(bytes)); }

std::string plural(uint32_t count, const char *word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

PageFacts page_facts(const InputFile &input) {
    PageFacts facts{};
    facts.position = input.headerPosition;
    facts.read = input.headerSeen;
    if (!facts.read) {
        return facts;
    }
    const uint8_t *h = input.header;
    facts.version = h[kVersionAt];
    facts.bitsPerPixel = h[kBitsPerPixelAt];
    facts.planes = h[kPlanesAt];
    facts.xmin = signed16(h + kXminAt);
    facts.ymin = signed16(h + kYminAt);
    facts.xmax = signed16(h + kXmaxAt);
    facts.ymax = signed16(h + kYmaxAt);
    facts.bytesPerLine = signed16(h + kBytesPerLineAt);
    return facts;
}

bool check_page(const PageFacts &facts, const DibImage &dib, bool lenient, std::string *error) {
    if (dib.width <= 0 || dib.height <= 0) {
        *error = "the page describes no image (Xmin " + std::to_string(facts.xmin) + ", Xmax " +
                 std::to_string(facts.xmax) + ", Ymin " + std::to_string(facts.ymin) + ", Ymax " +
                 std::to_string(facts.ymax) + ")";
        return false;
    }
    if (lenient) {
        return true;
    }
    uint64_t needed = (static_cast<uint64_t>(dib.width) * facts.bitsPerPixel + 7) / 8;
    if (facts.bytesPerLine <= 0 || static_cast<uint64_t>(facts.bytesPerLine) < needed) {
        *error = "BytesPerLine " + std::to_string(facts.bytesPerLine) + " is too small for " +
                 std::to_string(dib.width) + " pixels of " + plural(facts.bitsPerPixel, "bit");
        return false;
    }
    return true;
}

std::string info_line(const PageFacts &facts, const DibImage &dib, bool lengthKnown,
                      uint64_t pageBytes) {
    std::string colours =
        dib.colourCount == 0 ? "no colour table" : plural(dib.colourCount, "colour");
    std::string line = "version " + std::to_string(facts.version) + ", " +
                       plural(facts.bitsPerPixel, "bit") + " x " + plural(facts.planes, "plane") +
                       ", " + std::to_string(dib.width) + " x " + std::to_string(dib.height) +
                       ", DIB " + std::to_string(dib.bitCount) + "-bit, " + colours;
    if (lengthKnown) {
        line += ", " + std::to_string(pageBytes) + " bytes";
    }
    return line;
}
