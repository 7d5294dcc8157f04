// A page as the filter saw it: the header it read for the page (through
// pcxconv's file procedures) and where that header stood, beside the DIB the
// filter describes. pcxconv's own policy on headers lives here too: a page
// whose header cannot describe its data is refused, as other readers do.
#ifndef PCXCONV_PAGE_H
#define PCXCONV_PAGE_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "input_file.h"

struct PageFacts {
    bool read;          // the filter read the whole header
    uint64_t position;  // where the filter read it
    uint8_t version;
    uint8_t bitsPerPixel;
    uint8_t planes;
    int16_t xmin, ymin, xmax, ymax;
    int16_t bytesPerLine;
};

// The header the filter read last through `input`.
PageFacts page_facts(const InputFile &input);

// Refuses a page that describes no image, and unless `lenient` one whose
// BytesPerLine cannot hold a scan line of one plane.
bool check_page(const PageFacts &facts, const DibImage &dib, bool lenient, std::string *error);

// One line of --info: the header's depth and planes, the DIB the filter
// describes and the page's length.
std::string info_line(const PageFacts &facts, const DibImage &dib, uint64_t pageBytes);

#endif
