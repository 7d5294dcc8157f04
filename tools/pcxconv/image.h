// An image opened through the filter, and its pages as the filter describes
// them. Each job opens its own, so calls on one image never overlap.
#ifndef PCXCONV_IMAGE_H
#define PCXCONV_IMAGE_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "filter_api.h"
#include "input_file.h"
#include "page.h"
#include "source.h"

struct OpenImage {
    TSFLIMAGE handle;
    InputFile *file;    // owned by the filter from TSFLinit_image on
    int32_t pageCount;  // as the filter's DIB header reports it
    int32_t current;
    bool described;  // `dib` and `facts` describe the current page
    DibImage dib;
    PageFacts facts;
};

// Asks the filter whether the file is PCX or DCX, opens it and describes
// page 0, which also tells the number of pages. `error` has no name in it.
bool image_open(const FilterApi &api, const Source &source, OpenImage *image, std::string *error);
// Makes `page` (0-based) current and describes it.
bool image_select(const FilterApi &api, OpenImage *image, int32_t page, std::string *error);
void image_close(const FilterApi &api, OpenImage *image);

// The name of a page in messages: the file, and for a file of several pages
// the page number.
std::string page_label(const std::string &name, int32_t pageCount, int32_t page);

#endif
