// The filter alone, driven through the cheapest host there is (its getc a
// bounds test and a pointer bump, as the tool's), against the limit: the
// filter's own kernels over the pixel data in memory, with no host calls.
// Each case runs as <case>/filter, <case>/limit and <case>/getc_floor: the
// filter's getc calls alone. The table at the end gives the filter's time as
// a multiple of the limit's and of the floor's, against each case's goal. Times are CPU times; on a
// busy machine run with --benchmark_repetitions=5, the table takes each case's fastest.
// `tspcx_bench --file PAGE.pcx [runs]` instead decodes one file's rows through
// the same host, as bench/filter_peers.py sets it against the peers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fast_host.h"
#include "filter.h"
#include "limit_decoder.h"
#include "pcx_content.h"

namespace bench {
namespace {

constexpr int32_t kWidth = 3200;
constexpr int32_t kHeight = 2000;
constexpr uint32_t kTrailerMissTail = 100;  // bytes after the trailer: the probe misses it

struct Page {
    std::string name;  // layout/content
    Layout layout;
    Content content;
    Bytes bytes;
    LimitPage limit;
};

// An image opened on a page through the fast host, closed at the end of scope.
struct OpenImage {
    FastStream stream;
    TSFLIMAGE handle = nullptr;

    explicit OpenImage(const Bytes &bytes) : stream(fast_stream(bytes)) {
        if (TSFLinit_image(reinterpret_cast<uintptr_t>(&stream), &handle, fast_handle(&stream), 0,
                           static_cast<uint32_t>(bytes.size()), &kFastProcs) != ST_OK)
            handle = nullptr;
    }
    ~OpenImage() {
        if (handle != nullptr) TSFLclose_image(handle);
    }
    OpenImage(const OpenImage &) = delete;
    OpenImage &operator=(const OpenImage &) = delete;
};

void free_dib_header(void *block) {
    HGLOBAL handle = GlobalHandle(block);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

// Builds the DIB header (for an 8-bit page this reads the trailer) and
// returns a copy of the colour table, or an empty one on failure.
Bytes build_header(TSFLIMAGE handle) {
    IMAGEDESC desc{};
    if (TSFLbuildDIBhead(handle, &desc) != ST_OK) return {};
    const auto *info = static_cast<const BITMAPINFOHEADER *>(desc.dibHeader);
    const auto *table = static_cast<const uint8_t *>(desc.dibHeader) + sizeof(BITMAPINFOHEADER);
    Bytes colours(table, table + 4 * info->biClrUsed);
    free_dib_header(desc.dibHeader);
    return colours;
}

bool filter_rows(TSFLIMAGE handle, const LimitPage &page, uint8_t *dib) {
    STATUSINFO status{};
    return TSFLset_row(handle, 0) == ST_OK &&
           TSFLread_rows(handle, dib, static_cast<uint32_t>(page.height), page.stride, 0,
                         &status) == ST_OK;
}

bool limit_rows(const Page &page, uint8_t *line, uint8_t *dib) {
    const uint8_t *data = page.bytes.data() + kPcxHeaderSize;
    return limit_decode(page.limit, data, page.bytes.data() + page.bytes.size(), line, dib);
}

uint64_t dib_bytes(const LimitPage &page) {
    return uint64_t{page.stride} * static_cast<uint32_t>(page.height);
}

// ---- the benchmarks ----

void filter_decode(benchmark::State &state, const Page *page) {
    OpenImage image(page->bytes);
    build_header(image.handle);
    std::vector<uint8_t> dib(dib_bytes(page->limit));
    for (auto _ : state) {
        if (!filter_rows(image.handle, page->limit, dib.data()))
            state.SkipWithError("read_rows failed");
        benchmark::DoNotOptimize(dib.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dib_bytes(page->limit)));
}

void limit_decode_rows(benchmark::State &state, const Page *page) {
    std::vector<uint8_t> line(static_cast<size_t>(page->limit.bytesPerLine) * page->limit.planes);
    std::vector<uint8_t> dib(dib_bytes(page->limit));
    for (auto _ : state) {
        if (!limit_rows(*page, line.data(), dib.data())) state.SkipWithError("limit decode failed");
        benchmark::DoNotOptimize(dib.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dib_bytes(page->limit)));
}

// TSFLset_row to the last row from row 0: one seek, then every row but the
// last skipped by adding up packet counts. Throughput counts the skipped
// rows' DIB bytes.
void filter_set_row_last(benchmark::State &state, const Page *page) {
    OpenImage image(page->bytes);
    const auto last = static_cast<uint32_t>(page->limit.height - 1);
    for (auto _ : state) {
        if (TSFLset_row(image.handle, 0) != ST_OK || TSFLset_row(image.handle, last) != ST_OK)
            state.SkipWithError("set_row failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * last * page->limit.stride));
}

void limit_set_row_last(benchmark::State &state, const Page *page) {
    const auto last = static_cast<uint32_t>(page->limit.height - 1);
    const uint8_t *end = page->bytes.data() + page->bytes.size();
    for (auto _ : state) {
        const uint8_t *at = limit_skip(page->limit, page->bytes.data() + kPcxHeaderSize, end, last);
        if (at == nullptr) state.SkipWithError("limit skip failed");
        benchmark::DoNotOptimize(at);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * last * page->limit.stride));
}

// TSFLbuildDIBhead on an 8-bit page whose trailer is followed by more bytes:
// the probe at the page's end misses, and every row is skipped to find it.
void filter_dibhead_scan(benchmark::State &state, const Page *page) {
    OpenImage image(page->bytes);
    for (auto _ : state) {
        IMAGEDESC desc{};
        if (TSFLbuildDIBhead(image.handle, &desc) != ST_OK)
            state.SkipWithError("buildDIBhead failed");
        free_dib_header(desc.dibHeader);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dib_bytes(page->limit)));
}

void limit_dibhead_scan(benchmark::State &state, const Page *page) {
    const uint8_t *end = page->bytes.data() + page->bytes.size();
    uint8_t colours[kTrailerColoursSize];
    for (auto _ : state) {
        const uint8_t *at = limit_skip(page->limit, page->bytes.data() + kPcxHeaderSize, end,
                                       static_cast<uint32_t>(page->limit.height));
        if (at == nullptr || end - at < kTrailerSize || *at != kTrailerMarker) {
            state.SkipWithError("limit scan found no trailer");
            break;
        }
        std::memcpy(colours, at + 1, sizeof colours);
        benchmark::DoNotOptimize(colours);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dib_bytes(page->limit)));
}

// The floor the interface sets: the same number of getc calls through the
// same host as the filter makes for the case (`calls`, one per byte of
// pixel data it consumes), with nothing else done. Throughput as the case's.
struct FloorCase {
    const Page *page;
    uint64_t calls;
    uint64_t bytesPerIteration;
};

void getc_floor(benchmark::State &state, FloorCase floor) {
    FastStream stream = fast_stream(floor.page->bytes);
    auto getc = kFastProcs.getc;
    for (auto _ : state) {
        benchmark::DoNotOptimize(getc);
        stream.pos = stream.begin;
        uint32_t sum = 0;
        for (uint64_t i = 0; i < floor.calls; ++i)
            sum += static_cast<uint32_t>(getc(fast_handle(&stream)));
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * floor.bytesPerIteration));
}

// ---- one file, as the peers read it ----

constexpr uint32_t kBandRows = 64;  // rows per TSFLread_rows call, as a host reads them

// Every row of the file's first page through the fast host, a band of rows
// at a time into one buffer; false when the filter refuses the page. `hash`
// folds in every band's bytes, so builds can be shown to decode alike.
bool decode_file_once(const Bytes &bytes, std::vector<uint8_t> &band, uint64_t *hash) {
    OpenImage image(bytes);
    IMAGEDESC desc{};
    if (image.handle == nullptr || TSFLbuildDIBhead(image.handle, &desc) != ST_OK) return false;
    const auto *info = static_cast<const BITMAPINFOHEADER *>(desc.dibHeader);
    const auto stride = static_cast<uint32_t>(
        (static_cast<uint64_t>(info->biWidth) * info->biBitCount + 31) / 32 * 4);
    const auto height = static_cast<uint32_t>(info->biHeight);
    free_dib_header(desc.dibHeader);
    band.resize(size_t{stride} * kBandRows);
    if (TSFLset_row(image.handle, 0) != ST_OK) return false;
    STATUSINFO status{};
    for (uint32_t row = 0; row < height; row += kBandRows) {
        const uint32_t rows = std::min(kBandRows, height - row);
        if (TSFLread_rows(image.handle, band.data(), rows, stride, 0, &status) != ST_OK)
            return false;
        if (hash != nullptr)
            for (size_t i = 0; i < size_t{stride} * rows; ++i)
                *hash = (*hash ^ band[i]) * 0x100000001b3ULL;
    }
    return true;
}

// Prints the fastest of `runs` decodes in seconds (the file already in
// memory), then the rows' FNV-1a hash.
int decode_file(const char *path, int runs) {
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> band;
    uint64_t hash = 0xcbf29ce484222325ULL;
    if (!decode_file_once(bytes, band, &hash)) {
        std::fprintf(stderr, "%s: the filter did not decode every row\n", path);
        return 1;
    }
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        decode_file_once(bytes, band, nullptr);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::printf("%.4f %016llx\n", best, static_cast<unsigned long long>(hash));
    return 0;
}

// ---- checks made once before anything is measured ----

// The DIB rows of a page straight from the generator's scan lines, pixel by
// pixel: an independent reference for the filter and both limits.
Bytes reference_rows(const Page &page, Content content) {
    const LimitPage &at = page.limit;
    Bytes dib(dib_bytes(at), 0);
    int32_t y = 0;
    for_each_line(page.layout, content, at.width, at.height, [&](const Bytes &line) {
        uint8_t *row = dib.data() + static_cast<size_t>(at.height - 1 - y++) * at.stride;
        const size_t bpl = static_cast<size_t>(at.bytesPerLine);
        for (int32_t x = 0; x < at.width; ++x) {
            const auto px = static_cast<size_t>(x);
            if (page.layout == Layout::Rgb24) {
                row[3 * px] = line[2 * bpl + px];
                row[3 * px + 1] = line[bpl + px];
                row[3 * px + 2] = line[px];
            } else if (page.layout == Layout::Planes4) {
                uint32_t index = 0;
                for (size_t p = 0; p < 4; ++p)
                    index |= ((line[p * bpl + px / 8] >> (7 - px % 8)) & 1u) << p;
                row[px / 2] |= static_cast<uint8_t>(px % 2 == 0 ? index << 4 : index);
            }
        }
        if (page.layout == Layout::Bits1 || page.layout == Layout::Bits8)
            std::copy(line.begin(),
                      line.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bpl, at.stride)),
                      row);
    });
    return dib;
}

bool check_decode(const Page &page) {
    OpenImage image(page.bytes);
    if (image.handle == nullptr) return false;
    build_header(image.handle);
    std::vector<uint8_t> fromFilter(dib_bytes(page.limit), 0);
    std::vector<uint8_t> line(static_cast<size_t>(page.limit.bytesPerLine) * page.limit.planes);
    if (!filter_rows(image.handle, page.limit, fromFilter.data())) return false;
    if (fromFilter != reference_rows(page, page.content)) return false;
    std::vector<uint8_t> fromLimit(dib_bytes(page.limit), 0);
    return limit_rows(page, line.data(), fromLimit.data()) && fromFilter == fromLimit;
}

// TSFLset_row to the last row leaves the stream where the limit's skipping
// ends, and the row read from there is the limit's.
bool check_set_row(const Page &page) {
    OpenImage image(page.bytes);
    const auto last = static_cast<uint32_t>(page.limit.height - 1);
    const uint8_t *data = page.bytes.data() + kPcxHeaderSize;
    const uint8_t *end = page.bytes.data() + page.bytes.size();
    if (TSFLset_row(image.handle, last) != ST_OK) return false;
    const uint8_t *filterAt = image.stream.pos;
    std::vector<uint8_t> row(page.limit.stride);
    std::vector<uint8_t> all(dib_bytes(page.limit));
    std::vector<uint8_t> line(static_cast<size_t>(page.limit.bytesPerLine) * page.limit.planes);
    STATUSINFO status{};
    return filterAt == limit_skip(page.limit, data, end, last) &&
           TSFLread_rows(image.handle, row.data(), 1, page.limit.stride, 0, &status) == ST_OK &&
           limit_rows(page, line.data(), all.data()) &&
           std::equal(row.begin(), row.end(), all.begin());
}

bool check_dibhead_scan(const Page &page) {
    OpenImage image(page.bytes);
    const Bytes colours = build_header(image.handle);
    const Bytes trailer = colour_trailer();
    if (colours.size() != 4 * 256) return false;
    for (size_t i = 0; i < 256; ++i) {
        if (colours[4 * i] != trailer[1 + 3 * i + 2] ||
            colours[4 * i + 1] != trailer[1 + 3 * i + 1] ||
            colours[4 * i + 2] != trailer[1 + 3 * i])
            return false;
    }
    return true;
}

// ---- the ratio table ----

// What a case must reach: skipping (set_row_last, dibhead_scan) within 1.2x
// of the getc floor, whatever the content (the in-memory skip is faster than
// the calls alone, so the floor is what bounds it); decoding the pictures
// people have within 1.5x of the limit, other content within 2x.
struct Goal {
    enum Against { Limit, Floor } against;
    double ratio;
};

Goal goal_of(const std::string &base) {
    if (base.rfind("decode/", 0) != 0) return {Goal::Floor, 1.2};
    const bool picture = base.find("/photo") != std::string::npos ||
                         base.find("/dithered") != std::string::npos ||
                         base.find("/text") != std::string::npos;
    return picture ? Goal{Goal::Limit, 1.5} : Goal{Goal::Limit, 2.0};
}

// Passes every run on to the console and keeps each one's CPU time (steadier
// than wall time on a busy machine); at the end prints, per case, the
// filter's time as a multiple of the faster limit's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.run_name.function_name;
            const double seconds = run.GetAdjustedCPUTime();
            auto found = times_.find(name);
            if (found != times_.end() && seconds >= found->second) continue;
            times_[name] = seconds;  // the fastest repetition counts
            auto rate = run.counters.find("bytes_per_second");
            bytes_[name] = rate != run.counters.end() ? rate->second.value : 0;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        // The floor's own ratio to the limit bounds what any filter can reach.
        std::printf("\n%-26s %11s %11s %7s %11s %11s %9s  %s\n", "case", "filter MB/s",
                    "limit MB/s", "ratio", "floor MB/s", "floor ratio", "vs floor", "goal");
        bool allMet = true;
        for (const auto &[name, filterTime] : times_) {
            const std::string suffix = "/filter";
            if (name.size() <= suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string base = name.substr(0, name.size() - suffix.size());
            const std::string limitName = base + "/limit";
            const std::string floorName = base + "/getc_floor";
            if (times_.count(limitName) == 0 || times_.count(floorName) == 0) continue;
            const double ratio = filterTime / times_[limitName];
            const double floorTime = times_[floorName];
            const Goal goal = goal_of(base);
            const bool met =
                (goal.against == Goal::Limit ? ratio : filterTime / floorTime) <= goal.ratio;
            allMet = allMet && met;
            std::printf("%-26s %11.0f %11.0f %7.2f %11.0f %11.2f %9.2f  %s %.1f: %s\n",
                        base.c_str(), bytes_[name] / 1e6, bytes_[limitName] / 1e6, ratio,
                        bytes_[floorName] / 1e6, floorTime / times_[limitName],
                        filterTime / floorTime, goal.against == Goal::Limit ? "limit x" : "floor x",
                        goal.ratio, met ? "met" : "MISSED");
        }
        std::printf("%s\n", allMet ? "every case meets its goal" : "some cases miss their goal");
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, double> bytes_;
};

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
    using namespace bench;
    if (argc >= 3 && std::strcmp(argv[1], "--file") == 0)
        return decode_file(argv[2], argc > 3 ? std::atoi(argv[3]) : 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    auto make = [](Layout layout, Content content, uint32_t tail) {
        auto page = std::make_unique<Page>();
        page->name = std::string(layout_info(layout).name) + "/" + content_name(content);
        page->layout = layout;
        page->content = content;
        page->bytes = make_page(layout, content, kWidth, kHeight, tail);
        page->limit = limit_page(page->bytes.data(), dib_stride(layout, kWidth));
        return page;
    };
    // Every layout with long runs and with noise, then the pictures people
    // have: a photograph in 24 bits, in 256 colours with and without
    // dithering, dithered to 16 colours in four planes, and scanned text.
    std::vector<std::unique_ptr<Page>> pages;
    for (Layout layout : {Layout::Bits1, Layout::Planes4, Layout::Bits8, Layout::Rgb24})
        for (Content content : {Content::Runs, Content::Noise})
            pages.push_back(make(layout, content, 0));
    const std::pair<Layout, Content> pictures[] = {{Layout::Rgb24, Content::Photo},
                                                   {Layout::Bits8, Content::Photo},
                                                   {Layout::Bits8, Content::Dithered},
                                                   {Layout::Planes4, Content::Dithered},
                                                   {Layout::Bits1, Content::Text}};
    for (const auto &[layout, content] : pictures) pages.push_back(make(layout, content, 0));
    std::vector<std::unique_ptr<Page>> scanPages;
    for (Content content : {Content::Runs, Content::Noise, Content::Photo, Content::Dithered})
        scanPages.push_back(make(Layout::Bits8, content, kTrailerMissTail));

    bool ok = true;
    for (const auto &page : pages) {
        if (!check_decode(*page)) {
            std::fprintf(stderr,
                         "decode/%s: the filter's rows differ from the reference or a limit's\n",
                         page->name.c_str());
            ok = false;
        }
        if (!check_set_row(*page)) {
            std::fprintf(stderr, "set_row_last/%s: the last row differs from the limit's\n",
                         page->name.c_str());
            ok = false;
        }
    }
    for (const auto &page : scanPages) {
        if (!check_dibhead_scan(*page)) {
            std::fprintf(stderr, "dibhead_scan/%s: the trailer's colours were not found\n",
                         page->name.c_str());
            ok = false;
        }
    }
    if (!ok) return 1;
    std::printf(
        "checked: the filter's rows equal the reference's and the limit's for every case (%dx%d "
        "pages)\n",
        kWidth, kHeight);

    auto add = [](const std::string &name, auto function, auto argument) {
        benchmark::RegisterBenchmark(name.c_str(), function, argument)
            ->Unit(benchmark::kMillisecond);
    };
    auto add_case = [&add](const std::string &name, auto filter, auto limit, const Page *page,
                           FloorCase floor) {
        add(name + "/filter", filter, page);
        add(name + "/limit", limit, page);
        add(name + "/getc_floor", getc_floor, floor);
    };
    for (const auto &page : pages) {
        const uint64_t pixelBytes = page->bytes.size() - kPcxHeaderSize -
                                    (page->layout == Layout::Bits8 ? kTrailerSize : 0);
        add_case("decode/" + page->name, filter_decode, limit_decode_rows, page.get(),
                 FloorCase{page.get(), pixelBytes, dib_bytes(page->limit)});
    }
    for (const auto &page : pages) {
        const auto last = static_cast<uint32_t>(page->limit.height - 1);
        const uint8_t *data = page->bytes.data() + kPcxHeaderSize;
        const uint8_t *at =
            limit_skip(page->limit, data, data + page->bytes.size() - kPcxHeaderSize, last);
        add_case("set_row_last/" + page->name, filter_set_row_last, limit_set_row_last, page.get(),
                 FloorCase{page.get(), static_cast<uint64_t>(at - data),
                           uint64_t{last} * page->limit.stride});
    }
    for (const auto &page : scanPages) {
        // the probe's byte, every row's packets and the marker
        const uint64_t calls =
            page->bytes.size() - kPcxHeaderSize - kTrailerSize - kTrailerMissTail + 2;
        add_case("dibhead_scan/" + page->name, filter_dibhead_scan, limit_dibhead_scan, page.get(),
                 FloorCase{page.get(), calls, dib_bytes(page->limit)});
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
