#include "page_info.h"

#include <cerrno>
#include <cstring>

#include "input_file.h"

namespace {

constexpr uint32_t kDcxIdentifier = 987654321u;
constexpr uint32_t kDcxMaxPages = 1024;
constexpr uint32_t kHeaderBytes = 128;
constexpr uint32_t kTrailerBytes = 769;
constexpr uint8_t kTrailerMarker = 12;

uint32_t depth_of(const PageHeader &header) {
    return static_cast<uint32_t>(header.bitsPerPixel) * header.planes;
}

// The colour table the header's colour map gives: 2^n entries, at most 16.
bool table_is_colour_map(const PageHeader &header, const DibImage &dib) {
    uint32_t n = depth_of(header);
    uint32_t count = n >= 4 ? 16u : 1u << n;
    for (uint32_t i = 0; i < dib.colourCount; ++i) {
        const uint8_t *quad = dib.colourTable + 4 * i;
        uint8_t red = 0, green = 0, blue = 0;
        if (i < count) {
            red = header.colourMap[3 * i];
            green = header.colourMap[3 * i + 1];
            blue = header.colourMap[3 * i + 2];
        }
        if (quad[2] != red || quad[1] != green || quad[0] != blue) {
            return false;
        }
    }
    return true;
}

bool table_is_black(const DibImage &dib) {
    for (uint32_t i = 0; i < 4 * dib.colourCount; ++i) {
        if (dib.colourTable[i] != 0) {
            return false;
        }
    }
    return true;
}

std::string plural(uint32_t count, const char *word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

bool read_layout(const std::string &path, FileLayout *layout, std::string *error) {
    *layout = FileLayout{};
    InputFile *input = input_open(path.c_str());
    if (input == nullptr) {
        *error = "cannot open: " + std::string(std::strerror(errno));
        return false;
    }
    layout->fileSize = input->size;
    uint8_t identifier[4] = {};
    if (input_read(input, identifier, 4) == 4 && read_le32(identifier) == kDcxIdentifier) {
        layout->dcx = true;
        for (uint32_t i = 0; i < kDcxMaxPages; ++i) {
            uint8_t entry[4];
            if (input_read(input, entry, 4) != 4 || read_le32(entry) == 0) {
                break;
            }
            layout->pageOffsets.push_back(read_le32(entry));
        }
    } else {
        layout->pageOffsets.push_back(0);
    }
    input_close(input);
    return true;
}

uint64_t page_length(const FileLayout &layout, size_t page) {
    uint64_t start = layout.pageOffsets[page];
    uint64_t end =
        page + 1 < layout.pageOffsets.size() ? layout.pageOffsets[page + 1] : layout.fileSize;
    return end > start ? end - start : 0;
}

bool read_page_header(const std::string &path, const FileLayout &layout, size_t page,
                      PageHeader *header, std::string *error) {
    *header = PageHeader{};
    InputFile *input = input_open(path.c_str());
    if (input == nullptr) {
        *error = "cannot open: " + std::string(std::strerror(errno));
        return false;
    }
    uint64_t start = layout.pageOffsets[page];
    uint8_t bytes[kHeaderBytes];
    bool ok = input_seek(input, static_cast<int64_t>(start), 0) == start &&
              input_read(input, bytes, kHeaderBytes) == kHeaderBytes;
    if (ok) {
        header->version = bytes[1];
        header->bitsPerPixel = bytes[3];
        header->planes = bytes[65];
        std::memcpy(header->colourMap, bytes + 16, sizeof header->colourMap);
        uint64_t length = page_length(layout, page);
        uint8_t marker = 0;
        header->trailerAtEnd =
            length >= kHeaderBytes + kTrailerBytes &&
            input_seek(input, static_cast<int64_t>(start + length - kTrailerBytes), 0) !=
                UINT64_MAX &&
            input_read(input, &marker, 1) == 1 && marker == kTrailerMarker;
    } else {
        *error = "cannot read the page header";
    }
    input_close(input);
    return ok;
}

std::string colour_source(const PageHeader &header, const DibImage &dib) {
    uint32_t n = depth_of(header);
    if (n == 1) {
        return "black and white";
    }
    if (n >= 24) {
        return "none (true colour)";
    }
    if (n > 8) {
        return "none (the table stays black)";
    }
    if (header.version == 3 || header.version == 4) {
        return "fixed 16-colour table";
    }
    if (header.version == 5 && n == 8) {
        if (header.trailerAtEnd) {
            return "256-colour trailer";
        }
        if (table_is_colour_map(header, dib)) {
            return "header colour map (no trailer)";
        }
        if (table_is_black(dib)) {
            return "none (the pixel data ends before a trailer)";
        }
        return "256-colour trailer after the pixel data";
    }
    return "header colour map";
}

std::string info_line(const PageHeader &header, const DibImage &dib, uint64_t pageBytes) {
    return "version " + std::to_string(header.version) + ", " + plural(header.bitsPerPixel, "bit") +
           " x " + plural(header.planes, "plane") + ", " + std::to_string(dib.width) + " x " +
           std::to_string(dib.height) + ", DIB " + std::to_string(dib.bitCount) +
           "-bit, colours: " + colour_source(header, dib) + ", " + std::to_string(pageBytes) +
           " bytes";
}
