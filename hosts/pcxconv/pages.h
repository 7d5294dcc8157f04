// Which pages of each input a run takes: --pages 2-5,7,9- (and --page N, the
// one-page case), as ranges of 1-based page numbers, checked once against
// each file's page count; and which of them repeat another, their directory
// entries naming the same header.
#ifndef PCXCONV_PAGES_H
#define PCXCONV_PAGES_H

#include <cstdint>
#include <string>
#include <vector>

struct PageRange {
    int32_t first;  // 1-based
    int32_t last;   // 1-based, at least `first`; kOpenRange runs to the last page
};

constexpr int32_t kOpenRange = INT32_MAX;

// Empty: every page.
struct PageSelection {
    std::vector<PageRange> ranges;
};

// "2-5,7,9-": false when the text is no list of ranges of pages 1 to 1024.
bool parse_pages(const std::string &text, PageSelection *selection);

// The selected pages (0-based, each once) of a file of `count` pages:
// ascending, or with `inOrderGiven` in the order the ranges name them (a
// TIFF's pages as 8,1,4). An open range takes what the file has of it, so
// "2-" takes nothing of a one-page file. False when a page named lies
// beyond the file; `error` then says so, without the file's name.
bool select_pages(const PageSelection &selection, int32_t count, std::vector<int32_t> *pages,
                  std::string *error, bool inOrderGiven = false);

#endif
