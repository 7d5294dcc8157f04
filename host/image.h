// An image opened through the filter, and its pages as the filter describes
// them. Each job opens its own, so calls on one image never overlap.
#ifndef TSPCX_HOST_IMAGE_H
#define TSPCX_HOST_IMAGE_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "filter_api.h"
#include "input_file.h"

// A page as the filter saw it: the header it read for the page (through the
// host's file procedures) and where that header stood, beside the DIB the
// filter describes.
struct PageFacts {
    bool read;          // the filter read the whole header
    uint64_t position;  // where the filter read it
    uint8_t version;
    uint8_t bitsPerPixel;
    uint8_t planes;
    int16_t xmin, ymin, xmax, ymax;
    int16_t hDpi, vDpi;
    uint8_t colormap[pcx_field::kColormapSize];  // the header's 16 colours: red, green, blue
    int16_t bytesPerLine;
    // Describing the page, the filter read a whole 256-colour table (for a
    // version-5 page of 8 bits: else its colours came from the header).
    bool coloursRead;
    bool dataEnded;  // looking for that table, the filter met the end of the data
};

// The header the filter read last through `input`, and what its search for
// the page's colour table met since.
PageFacts page_facts(const InputFile &input);

struct OpenImage {
    TSFLIMAGE handle;
    InputFile *file;    // owned by the filter from TSFLinit_image on
    int32_t pageCount;  // as the filter's DIB header reports it
    int32_t current;
    bool described;  // `dib` and `facts` describe the current page
    DibImage dib;
    PageFacts facts;
    MemorySource memory;  // the bytes of image_open_memory: the record stays put while open
    // The status of the filter's call that failed last (ST_NOMEM tells a
    // host's out-of-memory from a damaged file); 0 when none failed.
    uint32_t failedStatus;
};

// Asks the filter whether the file is PCX or DCX, opens it and describes
// page 0, which also tells the number of pages. `error` has no name in it.
// `path` (UTF-8) is opened through the file procedures of input_file.h.
bool image_open(const FilterApi &api, const std::string &path, OpenImage *image, std::string *error);
// The same over `size` bytes at `data`, which stay valid until image_close.
bool image_open_memory(const FilterApi &api, const uint8_t *data, uint64_t size, OpenImage *image,
                       std::string *error);
// The same over a host's own stream of `size` bytes, read through `readAt`
// with `context` a buffer of `bufferBytes` at a time (input_open_reader).
bool image_open_reader(const FilterApi &api, InputReadAt readAt, void *context, uint64_t size,
                       uint32_t bufferBytes, OpenImage *image, std::string *error);
// Where the page whose header stands at `start` ends, as the filter measures
// pages whatever the directory's order: at the nearest of the `count` page
// starts in `starts` that lies after it, else at `dataEnd`.
uint64_t page_end(const uint64_t *starts, size_t count, uint64_t start, uint64_t dataEnd);

// Makes `page` (0-based) current and describes it.
bool image_select(const FilterApi &api, OpenImage *image, int32_t page, std::string *error);
void image_close(const FilterApi &api, OpenImage *image);

// The name of a page in messages: the file, and for a file of several pages
// the page number.
std::string page_label(const std::string &name, int32_t pageCount, int32_t page);

#endif
