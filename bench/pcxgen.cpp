// Writes a large PCX page of one of the benchmark layouts, line by line:
//   pcxgen 1bit|4planes|8bit|24bit runs|noise|photo|dithered|text WIDTH HEIGHT OUT.pcx
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../tests/support/fixture.h"
#include "pcx_content.h"

namespace {

bool parse_layout(const char *text, bench::Layout *layout) {
    for (bench::Layout candidate : {bench::Layout::Bits1, bench::Layout::Planes4,
                                    bench::Layout::Bits8, bench::Layout::Rgb24}) {
        if (std::strcmp(text, bench::layout_info(candidate).name) == 0) {
            *layout = candidate;
            return true;
        }
    }
    return false;
}

bool write_all(std::FILE *file, const bench::Bytes &bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

int main(int argc, char **argv) {
    bench::Layout layout{};
    bench::Content content{};
    if (argc != 6 || !parse_layout(argv[1], &layout) || !bench::parse_content(argv[2], &content)) {
        std::fprintf(stderr,
                     "usage: pcxgen 1bit|4planes|8bit|24bit runs|noise|photo|dithered|text WIDTH "
                     "HEIGHT OUT.pcx\n");
        return 2;
    }
    const int32_t width = std::atoi(argv[3]);
    const int32_t height = std::atoi(argv[4]);
    if (width < 1 || height < 1 || width > 32767 || height > 32767) {
        std::fprintf(stderr, "pcxgen: width and height must be 1 to 32767\n");
        return 2;
    }
    std::FILE *out = std::fopen(argv[5], "wb");
    if (out == nullptr) {
        std::perror(argv[5]);
        return 1;
    }
    bool ok = write_all(out, bench::page_header(layout, width, height));
    bench::for_each_line(layout, content, width, height, [&](const bench::Bytes &line) {
        ok = ok && write_all(out, testhost::encode_line(line));
    });
    if (layout == bench::Layout::Bits8) ok = ok && write_all(out, bench::colour_trailer());
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "pcxgen: cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}
