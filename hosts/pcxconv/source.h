// An input as the filter reads it. A regular file is read where it is;
// standard input ("-") and anything else that cannot seek (a FIFO,
// /dev/stdin on a pipe) is first copied to a temporary file, since the
// filter seeks, once its first bytes have shown a PCX or DCX file. Every
// job then opens the source by its path, so that each page has an image and
// a file position of its own.
#ifndef PCXCONV_SOURCE_H
#define PCXCONV_SOURCE_H

#include <cstdint>
#include <string>

#include "files.h"
#include "filter_api.h"

// The filter's stream positions are 32-bit: a copied stream may not be longer.
constexpr uint64_t kLargestCopy = 0xFFFFFFFFu;

struct Source {
    std::string name;  // as given, for messages; "-" is standard input
    std::string path;  // what the file procedures open
    bool copied;       // `path` is a temporary copy
    int cleanupSlot;
    bool hasId;
    FileId id;  // the file read, to keep outputs off it
};

// On failure `error` says what is wrong, without the name. A stream whose
// first bytes the filter does not take for PCX or DCX is not copied.
bool source_prepare(const FilterApi &api, const std::string &name, Source *source,
                    std::string *error);
// Removes a temporary copy.
void source_release(Source *source);

#endif
