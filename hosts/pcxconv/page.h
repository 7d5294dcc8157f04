// pcxconv's own policy on the pages the filter describes, over the rules
// every host applies (page_rules.h): what --lenient and --partial let
// through, the header's bounds named for a page that describes no image,
// and the line --info prints for a page.
#ifndef PCXCONV_PAGE_H
#define PCXCONV_PAGE_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "filter_api.h"
#include "image.h"  // PageFacts
#include "page_rules.h"

// Refuses the current page of `image` where check_page does, `rules` as
// --lenient and --partial set them; `error` is the message.
bool accept_page(const FilterApi &api, const OpenImage &image, const PageRules &rules,
                 std::string *error);

// What --info describes: every page that describes an image (it decodes
// no rows).
bool accept_page_info(const OpenImage &image, std::string *error);

// One line of --info: the header's depth and planes, the DIB the filter
// describes and the page's length.
std::string info_line(const PageFacts &facts, const DibImage &dib, uint64_t pageBytes);

#endif
