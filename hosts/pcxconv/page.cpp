// pcxconv's page policy and --info line (page.h).
#include "page.h"

namespace {

// Only a count of 1 keeps the bare word, so 0 gives "0 planes"; `word` must form its plural with a
// plain s.
std::string plural(uint32_t count, const char *word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// A page that describes no image is named with the bounds that say so.
void add_bounds(PageRefusal refusal, const PageFacts &facts, std::string *error) {
    // The bounds are appended to the message already in `error`, so this runs after the check that
    // fills it; for an accepted page or another refusal `error` stays as it was.
    if (refusal != PageRefusal::NoImage) return;
    *error += " (Xmin " + std::to_string(facts.xmin) + ", Xmax " + std::to_string(facts.xmax) +
              ", Ymin " + std::to_string(facts.ymin) + ", Ymax " + std::to_string(facts.ymax) + ")";
}

}  // namespace

bool accept_page(const FilterApi &api, const OpenImage &image, const PageRules &rules,
                 std::string *error) {
    PageRefusal refusal = check_page(api, image, rules, error, nullptr);
    add_bounds(refusal, image.facts, error);
    return refusal == PageRefusal::None;
}

// Unlike accept_page, this passes no filter API or page rules on: it judges by the facts and DIB
// already held in `image`.
bool accept_page_info(const OpenImage &image, std::string *error) {
    PageRefusal refusal = check_page_header(image.facts, image.dib, true, error);
    add_bounds(refusal, image.facts, error);
    return refusal == PageRefusal::None;
}

// For example: "version 5, 1 bit x 4 planes, 640 x 480, DIB 4-bit, 16 colours, 153600 bytes".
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
