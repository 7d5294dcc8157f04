// --info's lines and JSON objects, a page at a time (info.h).
#include "info.h"

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert.h"
#include "image.h"
#include "page.h"
#include "page_rules.h"
#include "pages.h"
#include "resolution.h"

namespace {

using Json = nlohmann::ordered_json;

// `sameAs`: the earlier page (0-based) this one repeats, or -1.
Json page_object(const std::string &name, int32_t page, int32_t count, const PageFacts &facts,
                 const DibImage &dib, uint64_t length, int32_t sameAs) {
    Json object;
    object["file"] = name;
    object["page"] = page + 1;
    object["pages"] = count;
    object["version"] = facts.version;
    object["bits"] = facts.bitsPerPixel;
    object["planes"] = facts.planes;
    object["width"] = dib.width;
    object["height"] = dib.height;
    object["dib"] = dib.bitCount;
    object["colours"] = dib.colourCount;
    object["bytes"] = length;
    object["dpi"] = Json::array({whole_dpi(dib.xPelsPerMeter), whole_dpi(dib.yPelsPerMeter)});
    if (sameAs >= 0) object["same_as"] = sameAs + 1;
    if (resolution_is_screen_size(whole_dpi(dib.xPelsPerMeter), whole_dpi(dib.yPelsPerMeter))) {
        object["dpi_is_screen_size"] = true;
    }
    return object;
}

// What --info says of a resolution that is a screen's size in pixels, which
// --dpi auto leaves out; empty for the others.
std::string screen_size_note(const DibImage &dib) {
    int32_t h = whole_dpi(dib.xPelsPerMeter);
    int32_t v = whole_dpi(dib.yPelsPerMeter);
    if (!resolution_is_screen_size(h, v)) return std::string();
    return ", " + std::to_string(h) + " x " + std::to_string(v) +
           " dpi is a screen size, not a resolution (--dpi auto leaves it out)";
}

// Names that are not valid UTF-8 (possible natively) are written with the
// replacement character rather than refused.
std::string dump(const Json &object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Where the filter reads the header of each page of the image, by page
// (kNoPosition for a page it could not select or whose header it could not
// read whole).
std::vector<uint64_t> header_positions(const FilterApi &api, OpenImage *image) {
    std::vector<uint64_t> positions;
    std::string ignored;
    for (int32_t page = 0; page < image->pageCount; ++page) {
        bool selected = image_select(api, image, page, &ignored);
        positions.push_back(selected && image->facts.read ? image->facts.position : kNoPosition);
    }
    return positions;
}

// A page's length, as the filter measures it: from its header to the
// nearest header stored after it (the directory need not list pages in file
// order), or to the end of the file; in the filter's 32-bit positions.
uint64_t page_length(const std::vector<uint64_t> &positions, uint64_t start, uint64_t fileSize) {
    return static_cast<uint32_t>(page_end(positions.data(), positions.size(), start, fileSize) - start);
}

// Reports a warning about `name` (none when empty) unless -q; under
// --strict it is a failure. False when it fails.
bool report_warning(const Options &options, Progress *progress, const std::string &name,
                    const std::string &warning) {
    if (warning.empty()) return true;
    if (options.strict) {
        progress_report(progress, name + ": " + warning + " (--strict)");
        return false;
    }
    if (!options.quiet) progress_report(progress, name + ": " + warning);
    return true;
}

// The pages of one input, one line (or JSON object) each.
bool input_info(const FilterApi &api, const Options &options, const PlannedInput &input,
                Progress *progress, bool *first) {
    OpenImage image;
    std::string error;
    const std::string &name = input.source.name;
    if (!image_open(api, input.source.path, &image, &error)) {
        progress_report(progress, name + ": " + error);
        return false;
    }
    int32_t count = image.pageCount;
    bool ok = report_warning(options, progress, name, directory_warning(count));
    const std::vector<uint64_t> positions =
        count > 1 ? header_positions(api, &image) : std::vector<uint64_t>();
    // Each page against every page of the file, whichever the run takes.
    std::vector<int32_t> everyPage(static_cast<size_t>(count));
    for (int32_t page = 0; page < count; ++page) everyPage[static_cast<size_t>(page)] = page;
    const std::vector<int32_t> sameAs = repeated_pages(positions, everyPage);
    for (size_t i = 0; i < input.pages.size(); ++i) {
        int32_t page = input.pages[i];
        std::string label = name + (count > 1 ? ": page " + std::to_string(page + 1) + "/" +
                                                    std::to_string(count)
                                              : "");
        std::string pageError;
        if (!image_select(api, &image, page, &pageError) ||
            !accept_page_info(image, &pageError)) {
            progress_report(progress, label + ": " + pageError);
            ok = false;
            continue;
        }
        DibImage dib = image.dib;
        PageFacts facts = image.facts;
        if (!report_warning(options, progress, label, colour_table_warning(facts))) {
            ok = false;
            continue;
        }
        uint64_t length = page_length(positions, facts.position, image.file->size);
        int32_t repeats = sameAs[static_cast<size_t>(page)];
        if (options.json) {
            std::printf("%s%s", *first ? "[\n" : ",\n",
                        dump(page_object(name, page, count, facts, dib, length, repeats)).c_str());
            *first = false;
        } else {
            std::string line = info_line(facts, dib, length);
            if (repeats >= 0) line += ", same as page " + std::to_string(repeats + 1);
            line += screen_size_note(dib);
            std::printf("%s: %s\n", label.c_str(), line.c_str());
        }
    }
    std::fflush(stdout);
    image_close(api, &image);
    return ok;
}

}  // namespace

bool print_info(const FilterApi &api, const Options &options, const Plan &plan,
                Progress *progress) {
    bool ok = plan.failed == 0;
    bool first = true;
    for (const PlannedInput &input : plan.inputs) {
        if (!input.ok) continue;
        PlannedInput selected = input;
        std::string error;
        if (!select_pages(options.pages, input.pageCount, &selected.pages, &error)) {
            progress_report(progress, input.source.name + ": " + error);
            ok = false;
            continue;
        }
        ok = input_info(api, options, selected, progress, &first) && ok;
    }
    if (options.json) {
        std::printf("%s]\n", first ? "[" : "\n");
        std::fflush(stdout);
    }
    return ok;
}
