// The conversion of one page, driven as the toolkit's host drives the
// filter: position at row 0, then read the page in bands of rows and hand
// each band to the BMP or PNG writer. Memory is one band, never the page.
#ifndef PCXCONV_CONVERT_H
#define PCXCONV_CONVERT_H

#include <cstdint>
#include <string>

#include "dib.h"
#include "filter_api.h"
#include "progress.h"

enum class OutputFormat { Bmp, Png };

struct ConvertSettings {
    OutputFormat format;
    int pngLevel;
    int pngThreads;  // compressing threads for PNG output; 0: one per core
};

// The level of the common encoders' files, whose sizes pcxconv's match at
// it; the threads make up for its cost.
constexpr int kDefaultPngLevel = 6;

// Bytes of one band of rows, at most.
constexpr uint64_t kBandBytes = 8u << 20;

// The rows per band for rows of `stride` bytes: at least one.
uint32_t band_rows(uint64_t stride, uint32_t height);

// Builds the DIB header of the image's current page, copies it into `dib`
// and releases the filter's block. `pageCount` receives the image's pages.
// On failure `error` holds the filter's message or pcxconv's own.
bool describe_page(const FilterApi &api, TSFLIMAGE image, DibImage *dib, int32_t *pageCount,
                   std::string *error);

// Converts the current page, described by `dib`, into `outputPath`.
// `pageLabel` names the page in messages ("file.dcx: page 2"). On failure
// `error` is a whole message that begins with the name it concerns, and no
// output file is left behind.
bool convert_page(const FilterApi &api, TSFLIMAGE image, const DibImage &dib,
                  const std::string &pageLabel, const std::string &outputPath,
                  const ConvertSettings &settings, Progress *progress, std::string *error);

#endif
