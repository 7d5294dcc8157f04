#include "info.h"

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert.h"
#include "image.h"
#include "page.h"

namespace {

using Json = nlohmann::ordered_json;

Json page_object(const std::string &name, int32_t page, int32_t count, const PageFacts &facts,
                 const DibImage &dib, uint64_t length) {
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
    object["dpi"] = Json::array({facts.hDpi, facts.vDpi});
    return object;
}

// Names that are not valid UTF-8 (possible natively) are written with the
// replacement character rather than refused.
std::string dump(const Json &object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Where the filter reads the header of each page of the image (a page
// whose header it could not read whole is left out).
std::vector<uint64_t> header_positions(const FilterApi &api, OpenImage *image) {
    std::vector<uint64_t> positions;
    std::string ignored;
    for (int32_t page = 0; page < image->pageCount; ++page) {
        image_select(api, image, page, &ignored);
        if (image->facts.read) positions.push_back(image->facts.position);
    }
    return positions;
}

// A page's length, as the filter measures it: from its header to the
// nearest header stored after it (the directory need not list pages in file
// order), or to the end of the file; in the filter's 32-bit positions.
uint64_t page_length(const std::vector<uint64_t> &positions, uint64_t start, uint64_t fileSize) {
    uint64_t end = fileSize;
    for (uint64_t position : positions) {
        if (position > start && position < end) end = position;
    }
    return static_cast<uint32_t>(end - start);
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
    const std::vector<uint64_t> positions =
        count > 1 ? header_positions(api, &image) : std::vector<uint64_t>();
    bool ok = true;
    for (size_t i = 0; i < input.pages.size(); ++i) {
        int32_t page = input.pages[i];
        std::string label = name + (count > 1 ? ": page " + std::to_string(page + 1) + "/" +
                                                    std::to_string(count)
                                              : "");
        std::string pageError;
        if (!image_select(api, &image, page, &pageError) ||
            !check_page(image.facts, image.dib, true, &pageError)) {
            progress_report(progress, label + ": " + pageError);
            ok = false;
            continue;
        }
        DibImage dib = image.dib;
        PageFacts facts = image.facts;
        std::string warning = colour_table_warning(facts);
        if (!warning.empty() && options.strict) {
            progress_report(progress, label + ": " + warning + " (--strict)");
            ok = false;
            continue;
        }
        if (!warning.empty() && !options.quiet) {
            progress_report(progress, label + ": " + warning);
        }
        uint64_t length = page_length(positions, facts.position, image.file->size);
        if (options.json) {
            std::printf("%s%s", *first ? "[\n" : ",\n",
                        dump(page_object(name, page, count, facts, dib, length)).c_str());
            *first = false;
        } else {
            std::printf("%s: %s\n", label.c_str(), info_line(facts, dib, length).c_str());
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
