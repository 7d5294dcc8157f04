// What --info reports about each page. The filter tells the DIB it makes
// (size, depth, colour table); the file's own structure (the DCX page
// directory, each page's 128-byte header) is read here, directly.
#ifndef PCXCONV_PAGE_INFO_H
#define PCXCONV_PAGE_INFO_H

#include <cstdint>
#include <string>
#include <vector>

#include "dib.h"

struct FileLayout {
    bool dcx;
    std::vector<uint32_t> pageOffsets;  // where each page's header starts
    uint64_t fileSize;
};

struct PageHeader {
    uint8_t version;
    uint8_t bitsPerPixel;
    uint8_t planes;
    uint8_t colourMap[48];
    bool trailerAtEnd;  // the 256-colour marker stands 769 bytes before the page's end
};

bool read_layout(const std::string &path, FileLayout *layout, std::string *error);
uint64_t page_length(const FileLayout &layout, size_t page);
bool read_page_header(const std::string &path, const FileLayout &layout, size_t page,
                      PageHeader *header, std::string *error);

// Where the colour table comes from, by the filter's rules for this header.
std::string colour_source(const PageHeader &header, const DibImage &dib);

// One line: version, bits x planes, size, DIB depth, colours, page length.
std::string info_line(const PageHeader &header, const DibImage &dib, uint64_t pageBytes);

#endif
