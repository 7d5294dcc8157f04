// The pages a run takes, and the ones that repeat another (pages.h).
#include "pages.h"

#include <algorithm>
#include <cstdlib>

#include "pcx_format.h"

namespace {

// A page number from 1 to the most a DCX holds, read at `*at`.
bool read_number(const std::string &text, size_t *at, int32_t *number) {
    size_t start = *at;
    int64_t value = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - start < 5) {
        value = value * 10 + (text[*at] - '0');
        ++*at;
    }
    if (*at == start || value < 1 || value > kDcxMaxPages) {
        return false;
    }
    *number = static_cast<int32_t>(value);
    return true;
}

}  // namespace

bool parse_pages(const std::string &text, PageSelection *selection) {
    selection->ranges.clear();
    size_t at = 0;
    for (;;) {
        PageRange range{};
        if (!read_number(text, &at, &range.first)) {
            return false;
        }
        range.last = range.first;
        if (at < text.size() && text[at] == '-') {
            ++at;
            if (at == text.size() || text[at] == ',') {
                range.last = kOpenRange;
            } else if (!read_number(text, &at, &range.last) || range.last < range.first) {
                return false;
            }
        }
        selection->ranges.push_back(range);
        if (at == text.size()) {
            return true;
        }
        if (text[at] != ',') {
            return false;
        }
        ++at;
    }
}

bool select_pages(const PageSelection &selection, int32_t count, std::vector<int32_t> *pages,
                  std::string *error, bool inOrderGiven) {
    pages->clear();
    if (selection.ranges.empty()) {
        for (int32_t page = 0; page < count; ++page) pages->push_back(page);
        return true;
    }
    int32_t beyond = 0;  // the first page asked for that the file lacks
    for (const PageRange &range : selection.ranges) {
        // An open range runs to the last page, if the file reaches its first.
        int32_t last = range.last == kOpenRange ? count : range.last;
        for (int32_t page = range.first; page <= last; ++page) {
            if (page > count) {
                beyond = beyond == 0 ? page : std::min(beyond, page);
                break;
            }
            pages->push_back(page - 1);
        }
    }
    if (beyond != 0) {
        *error = "there is no page " + std::to_string(beyond) + " (the file has " +
                 std::to_string(count) + (count == 1 ? " page)" : " pages)");
        return false;
    }
    if (inOrderGiven) {
        // Each page where it is first named.
        std::vector<bool> taken(static_cast<size_t>(count), false);
        std::vector<int32_t> ordered;
        for (int32_t page : *pages) {
            if (!taken[static_cast<size_t>(page)]) ordered.push_back(page);
            taken[static_cast<size_t>(page)] = true;
        }
        pages->swap(ordered);
        return true;
    }
    std::sort(pages->begin(), pages->end());
    pages->erase(std::unique(pages->begin(), pages->end()), pages->end());
    return true;
}
