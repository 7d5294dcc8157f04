// pcxconv's page check and --info line (page.h).
#include "page.h"

#include "pcx_format.h"

namespace {

std::string plural(uint32_t count, const char *word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

bool check_page(const PageFacts &facts, const DibImage &dib, bool lenient, std::string *error) {
    if (!page_describes_image(dib, error)) {
        *error += " (Xmin " + std::to_string(facts.xmin) + ", Xmax " + std::to_string(facts.xmax) +
                  ", Ymin " + std::to_string(facts.ymin) + ", Ymax " + std::to_string(facts.ymax) +
                  ")";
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

std::string info_line(const PageFacts &facts, const DibImage &dib, uint64_t pageBytes) {
    std::string colours =
        dib.colourCount == 0 ? "no colour table" : plural(dib.colourCount, "colour");
    std::string line = "version " + std::to_string(facts.version) + ", " +
                       plural(facts.bitsPerPixel, "bit") + " x " + plural(facts.planes, "plane") +
                       ", " + std::to_string(dib.width) + " x " + std::to_string(dib.height) +
                       ", DIB " + std::to_string(dib.bitCount) + "-bit, " + colours + ", " +
                       std::to_string(pageBytes) + " bytes";
    return line;
}
