// pcxconv's own policy on the pages the filter describes: a page whose
// header cannot describe its data is refused, as other readers do; and the
// line --info prints for a page.
#ifndef PCXCONV_PAGE_H
#define PCXCONV_PAGE_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "image.h"  // PageFacts

// Refuses a page that describes no image (page_describes_image, with the
// header's bounds), and unless `lenient` one whose BytesPerLine cannot hold a
// scan line of one plane.
bool check_page(const PageFacts &facts, const DibImage &dib, bool lenient, std::string *error);

// One line of --info: the header's depth and planes, the DIB the filter
// describes and the page's length.
std::string info_line(const PageFacts &facts, const DibImage &dib, uint64_t pageBytes);

#endif
