// CGA pages (one plane of 2 bits) as netpbm's ppmtopcx -packed writes them:
// whole rows show what netpbm's pcxtoppm shows, and rows read from a
// starting byte or into short rows follow the widening rule (DIB byte k
// holds pixels 2(startByte + k) and 2(startByte + k) + 1 of the line, while
// startByte + k is below 2 x BytesPerLine). The pages are made at build
// time (tests/support/make_netpbm_pages.py) in the suite's working directory.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/memhost.h"
#include "open_image.h"
#include "support.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "platform/winapi.h"
#endif

using namespace testhost;

namespace {

const std::string kPages = TSFL_NETPBM_PAGES;

bool read_file(const std::string &path, Bytes *bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// A binary PPM of maxval 255 as its size and red, green, blue bytes.
struct Ppm {
    int32_t width = 0;
    int32_t height = 0;
    Bytes rgb;
};

bool parse_ppm(const Bytes &data, Ppm *ppm) {
    if (data.size() < 2 || data[0] != 'P' || data[1] != '6') return false;
    size_t pos = 2;
    int32_t fields[3] = {};
    for (int32_t &field : fields) {
        while (pos < data.size() && std::isspace(data[pos])) ++pos;
        while (pos < data.size() && std::isdigit(data[pos]))
            field = field * 10 + (data[pos++] - '0');
    }
    ++pos;  // the one white-space byte before the raster
    ppm->width = fields[0];
    ppm->height = fields[1];
    const size_t size = 3 * static_cast<size_t>(ppm->width) * static_cast<size_t>(ppm->height);
    if (fields[2] != 255 || data.size() < pos + size) return false;
    ppm->rgb.assign(data.begin() + static_cast<ptrdiff_t>(pos),
                    data.begin() + static_cast<ptrdiff_t>(pos + size));
    return true;
}

// The page's scan lines, decoded from the file's packets by the format's
// rule (a run past a line's end is cut there).
std::vector<Bytes> decoded_lines(const Bytes &pcx, size_t bytesPerLine, int32_t height) {
    std::vector<Bytes> lines;
    size_t pos = kPcxHeaderSize;
    for (int32_t y = 0; y < height; ++y) {
        Bytes line;
        while (line.size() < bytesPerLine && pos < pcx.size()) {
            const uint8_t first = pcx[pos++];
            size_t count = 1;
            uint8_t value = first;
            if (first >= 0xC0 && pos < pcx.size()) {
                count = first & 0x3F;
                value = pcx[pos++];
            }
            for (size_t i = 0; i < count && line.size() < bytesPerLine; ++i) line.push_back(value);
        }
        lines.push_back(line);
    }
    return lines;
}

// What a DIB row from `startByte`, `stride` bytes long, holds by the rule;
// bytes the rule does not write keep kUntouched.
Bytes rule_row(const Bytes &line, uint32_t startByte, uint32_t stride) {
    Bytes row(stride, kUntouched);
    const auto pixel = [&](size_t j) { return (line[j / 4] >> (6 - 2 * (j % 4))) & 3; };
    for (size_t k = 0; k < stride && startByte + k < 2 * line.size(); ++k) {
        const size_t j = 2 * (startByte + k);
        row[k] = static_cast<uint8_t>(pixel(j) << 4 | pixel(j + 1));
    }
    return row;
}

struct CgaPage {
    std::string name;
    Bytes pcx;
    Ppm peer;  // pcxtoppm's reading
    size_t bytesPerLine = 0;
};

std::vector<CgaPage> load_pages() {
    std::vector<CgaPage> pages;
    Bytes listing;
    if (!read_file(kPages + "/pages.txt", &listing)) {
        ADD_FAILURE() << "no " << kPages << "/pages.txt in the working directory: the pages "
                      << "are made at build time with netpbm's ppmtopcx and pcxtoppm "
                      << "(scripts/install-deps installs them)";
        return pages;
    }
    std::string name;
    for (const uint8_t c : listing) {
        if (c != '\n') {
            name += static_cast<char>(c);
            continue;
        }
        CgaPage page;
        page.name = name;
        name.clear();
        Bytes ppm;
        EXPECT_TRUE(read_file(kPages + "/" + page.name + ".pcx", &page.pcx)) << page.name;
        EXPECT_TRUE(read_file(kPages + "/" + page.name + ".ppm", &ppm)) << page.name;
        EXPECT_TRUE(parse_ppm(ppm, &page.peer)) << page.name;
        if (page.pcx.size() < kPcxHeaderSize) continue;
        page.bytesPerLine = read_le16(page.pcx.data() + pcx_field::kBytesPerLine);
        pages.push_back(page);
    }
    EXPECT_EQ(pages.size(), 4u);
    return pages;
}

uint32_t dib_stride(int32_t width) { return ((static_cast<uint32_t>(width) * 4 + 31) / 32) * 4; }

}  // namespace

TEST(CgaPages, WholeRowsShowWhatPcxtoppmShows) {
    for (const CgaPage &page : load_pages()) {
        SCOPED_TRACE(page.name);
        OpenImage img(page.pcx);
        IMAGEDESC desc{};
        ASSERT_EQ(TSFLbuildDIBhead(img.handle, &desc), ST_OK);
        BITMAPINFOHEADER info;
        std::memcpy(&info, desc.dibHeader, sizeof info);
        RGBQUAD colours[16];
        std::memcpy(colours, static_cast<const uint8_t *>(desc.dibHeader) + sizeof info,
                    sizeof colours);
        GlobalUnlock(GlobalHandle(desc.dibHeader));
        GlobalFree(GlobalHandle(desc.dibHeader));
        ASSERT_EQ(info.biBitCount, 4);
        ASSERT_EQ(info.biWidth, page.peer.width);
        ASSERT_EQ(info.biHeight, page.peer.height);

        const uint32_t stride = dib_stride(page.peer.width);
        const auto height = static_cast<uint32_t>(page.peer.height);
        ASSERT_EQ(TSFLset_row(img.handle, 0), ST_OK);
        const Bytes rows = img.read(height, stride);
        const auto width = static_cast<size_t>(page.peer.width);
        size_t wrong = 0;
        for (size_t y = 0; y < height; ++y) {
            const uint8_t *row = rows.data() + (height - 1 - y) * stride;
            for (size_t x = 0; x < width; ++x) {
                const uint8_t index = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
                const uint8_t *peer = page.peer.rgb.data() + 3 * (y * width + x);
                const RGBQUAD &c = colours[index];
                if (c.rgbRed != peer[0] || c.rgbGreen != peer[1] || c.rgbBlue != peer[2]) {
                    if (wrong++ < 4)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << "): index " << int(index)
                                      << " (" << int(c.rgbRed) << "," << int(c.rgbGreen) << ","
                                      << int(c.rgbBlue) << "), pcxtoppm (" << int(peer[0]) << ","
                                      << int(peer[1]) << "," << int(peer[2]) << ")";
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(CgaPages, StartByteAndShortRowsFollowTheRule) {
    for (const CgaPage &page : load_pages()) {
        SCOPED_TRACE(page.name);
        const uint32_t full = dib_stride(page.peer.width);
        const auto lineEnd =
            static_cast<uint32_t>(2 * page.bytesPerLine);  // DIB bytes a line holds
        const std::vector<Bytes> lines =
            decoded_lines(page.pcx, page.bytesPerLine, page.peer.height);
        struct Request {
            uint32_t startByte;
            uint32_t stride;
        };
        for (const Request r :
             {Request{0, full}, Request{0, full + 3}, Request{1, 3}, Request{5, 2},
              Request{full - 1, 4}, Request{lineEnd - 1, 3}, Request{lineEnd, 2}}) {
            SCOPED_TRACE(std::to_string(r.startByte) + " " + std::to_string(r.stride));
            OpenImage img(page.pcx);
            const auto height = static_cast<uint32_t>(page.peer.height);
            const Bytes rows = img.read(height, r.stride, r.startByte);
            for (uint32_t y = 0; y < height; ++y) {
                const auto at = rows.begin() + static_cast<ptrdiff_t>((height - 1 - y) * r.stride);
                EXPECT_EQ(Bytes(at, at + r.stride), rule_row(lines[y], r.startByte, r.stride))
                    << "row " << y;
            }
        }
    }
}
