// The in-memory limit of one PCX file: its pixel data decoded from memory
// by the filter's own kernels (limit_decoder.h) into a DIB already in
// memory, no host calls, no file written; prints the fastest of N runs in
// seconds. bench/compare.py sets pcxconv's raw output against it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "limit_decoder.h"

namespace {

constexpr size_t kHeaderBytes = 128;

// The DIB row length the filter gives the page: 24 bits for three 8-bit
// planes, 8 for one, 4 for three or four 1-bit planes, 1 for one.
uint32_t dib_stride(const std::vector<uint8_t> &file, int32_t width) {
    unsigned bits = file[3], planes = file[65];
    unsigned depth = bits == 8 ? (planes >= 3 ? 24 : 8) : planes >= 3 ? 4 : 1;
    return static_cast<uint32_t>((static_cast<uint64_t>(width) * depth + 31) / 32 * 4);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: limit_file FILE.pcx [runs]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (file.size() < kHeaderBytes) {
        std::fprintf(stderr, "%s: not a PCX file\n", argv[1]);
        return 1;
    }
    bench::LimitPage page = bench::limit_page(file.data(), 0);
    page = bench::limit_page(file.data(), dib_stride(file, page.width));
    std::vector<uint8_t> line(static_cast<size_t>(page.bytesPerLine) * page.planes + 64);
    std::vector<uint8_t> dib(static_cast<size_t>(page.stride) * page.height, 1);
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        bool whole = bench::limit_decode(page, file.data() + kHeaderBytes,
                                         file.data() + file.size(), line.data(), dib.data());
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!whole) {
            std::fprintf(stderr, "%s: the pixel data ends before the last row\n", argv[1]);
            return 1;
        }
        if (took.count() < best) best = took.count();
    }
    std::printf("%.4f\n", best);
    return 0;
}
