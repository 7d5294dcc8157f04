// The rules every host applies to a page (page_rules.h): its refusals, its
// warnings, a cut page's colours, whole dots per inch and the messages for
// files the filter does not open.
#include "page_rules.h"

#include <cmath>

#include "pcx_format.h"

namespace {

std::string plural(uint32_t count, const char *word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// A version-5 page of 256 colours, whose colours the filter looks for in the
// table after its data.
bool has_colour_table(const PageFacts &facts) {
    // A plane count of 1 matters: an 8-bit page of several planes takes no colours from a table,
    // so neither the warning nor the colour repair applies to it.
    return facts.read && facts.version == 5 && facts.bitsPerPixel == 8 && facts.planes == 1;
}

bool is_dcx(const uint8_t *first, uint32_t count) {
    // The count is tested first so that read_le32 never reads past a shorter probe.
    return count >= 4 && read_le32(first) == kDcxIdentifier;
}

constexpr const char *kPageBeyondEnd = "a DCX page lies past the end of the file";

}  // namespace

PageRefusal check_page_header(const PageFacts &facts, const DibImage &dib, bool lenient,
                              std::string *error) {
    if (!page_describes_image(dib, error)) {
        return PageRefusal::NoImage;
    }
    // Without a whole header, page_facts leaves bytesPerLine at 0, which the test below would
    // wrongly refuse as ShortLines.
    if (lenient || !facts.read) {
        return PageRefusal::None;
    }
    // Bits are rounded up to whole bytes for one plane: 10 pixels of 1 bit need (10 + 7) / 8 = 2
    // bytes. The 64-bit product cannot wrap for a large width.
    uint64_t needed = (static_cast<uint64_t>(dib.width) * facts.bitsPerPixel + 7) / 8;
    // The sign is tested before the cast, since a negative count would turn into a huge unsigned
    // one and pass.
    if (facts.bytesPerLine <= 0 || static_cast<uint64_t>(facts.bytesPerLine) < needed) {
        *error = "BytesPerLine " + std::to_string(facts.bytesPerLine) + " is too small for " +
                 std::to_string(dib.width) + " pixels of " + plural(facts.bitsPerPixel, "bit");
        return PageRefusal::ShortLines;
    }
    return PageRefusal::None;
}

uint64_t least_data_bytes(int32_t lineLength, uint32_t rows) {
    uint64_t perLine = 1;
    if (lineLength > 0) {
        // Whole runs of 63, then one byte for a single byte left, one run
        // for two or more.
        uint32_t left = static_cast<uint32_t>(lineLength) % kPcxMaxRun;
        // For 130 bytes: two runs of 63 leave 4, so 2 * 2 + 2 = 6. For 127, one byte is left and
        // the line takes 5.
        perLine = 2u * (static_cast<uint32_t>(lineLength) / kPcxMaxRun) + (left < 2 ? left : 2);
    }
    return perLine * rows;
}

bool data_can_hold_rows(const PageFacts &facts, const DibImage &dib, uint64_t fileSize) {
    // With no header or no rows there is nothing to measure, so no shortage is claimed; this also
    // keeps the cast of the height below from seeing a negative value.
    if (!facts.read || dib.height <= 0) {
        return true;
    }
    uint64_t dataStart = facts.position + kPcxHeaderSize;
    // A header that reaches or passes the end of the file leaves 0 bytes; the plain unsigned
    // subtraction would wrap. In a DCX the count also takes in whatever follows this page, so a
    // true result does not prove that the rows decode.
    uint64_t present = fileSize > dataStart ? fileSize - dataStart : 0;
    int32_t lineLength = int32_t{facts.bytesPerLine} * int32_t{facts.planes};
    return least_data_bytes(lineLength, static_cast<uint32_t>(dib.height)) <= present;
}

PageRefusal rule_page(PFN_TSFLset_row setRow, TSFLIMAGE handle, const PageFacts &facts,
                      const DibImage &dib, uint64_t fileSize, const PageRules &rules,
                      std::string *error, uint32_t *filterStatus) {
    if (!page_describes_image(dib, error)) {
        return PageRefusal::NoImage;
    }
    if (!rules.partial && !data_can_hold_rows(facts, dib, fileSize)) {
        // The data holds less than the fewest bytes the rows take: the skip
        // meets its end after reading no more than there is.
        uint32_t status = setRow(handle, static_cast<uint32_t>(dib.height));
        // The filter has the last word: if it does skip the rows, the page goes on to the header
        // check. On failure `error` stays unset, because only the set_row pointer is at hand here;
        // check_page fetches the message.
        if (status != ST_OK) {
            if (filterStatus != nullptr) *filterStatus = status;
            return PageRefusal::ShortData;
        }
    }
    return check_page_header(facts, dib, rules.lenient, error);
}

PageRefusal check_page(const FilterApi &api, const OpenImage &image, const PageRules &rules,
                       std::string *error, uint32_t *filterStatus) {
    PageRefusal refusal = rule_page(api.set_row, image.handle, image.facts, image.dib,
                                    image.file->size, rules, error, filterStatus);
    if (refusal == PageRefusal::ShortData) {
        *error = filter_error(api);
    }
    return refusal;
}

std::string colour_table_warning(const PageFacts &facts, bool partial) {
    // A cut page (dataEnded) stays silent unless `partial`; a search that ended without meeting
    // the end of the data warns either way.
    if (has_colour_table(facts) && !facts.coloursRead && (!facts.dataEnded || partial)) {
        return "no 256-colour table (the file may be cut short); colours from the header";
    }
    return std::string();
}

std::string directory_warning(int32_t pageCount) {
    // A count equal to the limit already warns, as no end was met within the entries.
    if (pageCount < kDcxMaxPages) {
        return std::string();
    }
    return "the DCX directory does not end within its " + std::to_string(kDcxMaxPages) +
           " entries; pages after the " + std::to_string(kDcxMaxPages) + "th are not read";
}

void settle_colours(const PageFacts &facts, uint8_t *quads) {
    if (!has_colour_table(facts) || facts.coloursRead || !facts.dataEnded) {
        return;
    }
    // Only the first 16 quads, 64 bytes, are written; the rest keep what the filter left there.
    for (uint32_t i = 0; i < pcx_field::kColormapSize / 3; ++i) {
        const uint8_t *triple = facts.colormap + 3 * i;  // red, green, blue
        uint8_t *quad = quads + 4 * i;                   // blue, green, red, reserved
        quad[0] = triple[2];
        quad[1] = triple[1];
        quad[2] = triple[0];
        quad[3] = 0;
    }
}

int32_t whole_dpi(int32_t pelsPerMeter) {
    // For 72 dpi the filter stores 2834, and 2834 / 39.37 = 71.98 rounds back to 72. Values from 1
    // to 19 round to 0, the same answer as for no resolution.
    return pelsPerMeter > 0 ? static_cast<int32_t>(std::lround(pelsPerMeter / 39.37)) : 0;
}

uint32_t pels_per_metre(int32_t dpi) {
    // 72 / 0.0254 = 2834.6 becomes 2835, which whole_dpi turns back into 72.
    return dpi > 0 ? static_cast<uint32_t>(std::lround(dpi / 0.0254)) : 0;
}

std::string unrecognised_file_message(const uint8_t *first, uint32_t count) {
    using namespace pcx_field;
    if (count >= 4 && first[kManufacturer] == kPcxManufacturer && first[kEncoding] == 0) {
        uint8_t version = first[kVersion];
        uint8_t bits = first[kBitsPerPixel];
        bool knownVersion = version == 0 || (version >= 2 && version <= 5);
        bool knownBits = bits == 1 || bits == 2 || bits == 4 || bits == 8;
        // Two matching bytes can occur in any file, so the version and depth must be plausible too
        // before it is called a PCX.
        if (knownVersion && knownBits) {
            return "an uncompressed PCX file (Encoding 0), which is not read";
        }
    }
    return "not a PCX or DCX file";
}

std::string dcx_open_message(const uint8_t *first, uint32_t count, uint64_t fileSize) {
    // An empty answer makes open_stream fall back to the filter's own message.
    if (!is_dcx(first, count)) {
        return std::string();
    }
    // The directory's first entry is page 1's offset; 0 ends the list.
    uint32_t firstPage = count >= 8 ? read_le32(first + 4) : 0;
    // A probe of fewer than 8 bytes lands here as well, having no room for a first entry.
    if (firstPage == 0) {
        return "the DCX container lists no pages";
    }
    // An offset equal to the size is already beyond the last byte: in a 1000-byte file the last
    // valid offset is 999.
    return firstPage >= fileSize ? kPageBeyondEnd : std::string();
}

std::string dcx_page_message(const PageFacts &facts, uint64_t fileSize) {
    // A header that begins inside the file but is cut off gives an empty string, so image_select
    // reports the filter's message instead.
    return !facts.read && facts.position >= fileSize ? kPageBeyondEnd : std::string();
}
