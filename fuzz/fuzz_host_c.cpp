// libFuzzer target over the host layer's C interface, called in the order
// the Python package calls it: the first bytes verified (or named), a
// memory stream opened and handed to TSFLinit_image with the memory table,
// each visited page described and ruled (tspcx_host_rule_page), its header
// taken back (tspcx_host_last_header), its rows read in bands, the image
// closed. Whatever the bytes: every failure has its text, every text ends
// within its buffer, the rows stay in theirs, and an accepted page that
// reads cleanly without a warning had its rows in the data.
#include <cstring>
#include <string>
#include <vector>

#include "choices.h"
#include "host_c.h"
#include "host_fuzz.h"
#include "input_file.h"

namespace {

constexpr uint32_t kProbeBytes = 128;  // the package's first look
constexpr uint32_t kTextBytes = 256;
constexpr uint64_t kBandBytes = 4u << 20;

// A text the interface wrote: NUL-terminated within `size`, and not empty.
bool said(const char *text, size_t size) {
    return std::memchr(text, '\0', size) != nullptr && text[0] != '\0';
}

bool filter_said(const FilterApi &api) { return !filter_error(api).empty(); }

struct Visit {
    const FilterApi &api;
    TSFLFILE stream;
    TSFLIMAGE handle;
    int32_t pageCount;
};

// TSFLbuildDIBhead and the rules; the page's DIB as the package reads it.
bool describe(Visit *visit, bool lenient, TSPCX_PAGE_RULING *ruling, int32_t *width,
              int32_t *height, uint32_t *stride) {
    const FilterApi &api = visit->api;
    IMAGEDESC desc{};
    uint32_t status = api.build_dib_head(visit->handle, &desc);
    if (status != ST_OK) {
        HOST_FUZZ_CHECK(filter_said(api));
        return false;
    }
    HOST_FUZZ_CHECK(desc.dibHeader != nullptr && desc.pageCount >= 1);
    visit->pageCount = desc.pageCount;
    int32_t ruled = tspcx_host_rule_page(visit->stream, visit->handle, api.set_row, desc.dibHeader,
                                         lenient ? 1 : 0, ruling);
    const auto *info = static_cast<const uint8_t *>(desc.dibHeader);
    uint16_t bits = static_cast<uint16_t>(info[14] | info[15] << 8);
    std::memcpy(width, info + 4, 4);
    std::memcpy(height, info + 8, 4);
    free_dib_header(api, desc.dibHeader);
    HOST_FUZZ_CHECK(ruled == 1);
    HOST_FUZZ_CHECK(std::memchr(ruling->message, '\0', kTextBytes) != nullptr);
    HOST_FUZZ_CHECK(std::memchr(ruling->warning, '\0', kTextBytes) != nullptr);
    if (ruling->refusal == TSPCX_PAGE_SHORT_DATA) {
        HOST_FUZZ_CHECK(ruling->status != ST_OK && filter_said(api));
    } else if (ruling->refusal != TSPCX_PAGE_ACCEPTED) {
        HOST_FUZZ_CHECK(said(ruling->message, kTextBytes));
    }
    uint8_t header[128];
    uint64_t position = 0;
    HOST_FUZZ_CHECK(tspcx_host_last_header(visit->stream, header, &position) == 1);
    *stride = static_cast<uint32_t>((static_cast<uint64_t>(*width > 0 ? *width : 0) * bits + 31) /
                                    32 * 4);
    return true;
}

// The rows in bands, as the package's _bands: false when a band failed.
bool read_rows(const Visit &visit, int32_t width, int32_t height, uint32_t stride) {
    const FilterApi &api = visit.api;
    uint64_t perBand = kBandBytes / stride;
    auto rowsPerBand = static_cast<uint32_t>(perBand < 1 ? 1 : perBand);
    if (rowsPerBand > static_cast<uint32_t>(height)) rowsPerBand = static_cast<uint32_t>(height);
    std::vector<uint8_t> band(static_cast<size_t>(rowsPerBand) * stride);
    (void)width;
    for (uint32_t first = 0; first < static_cast<uint32_t>(height); first += rowsPerBand) {
        uint32_t rows = static_cast<uint32_t>(height) - first;
        rows = rows < rowsPerBand ? rows : rowsPerBand;
        uint32_t status = api.set_row(visit.handle, first);
        if (status == ST_OK) status = api.read_rows(visit.handle, band.data(), rows, stride, 0, nullptr);
        if (status != ST_OK) {
            HOST_FUZZ_CHECK(filter_said(api));
            return false;
        }
    }
    return true;
}

// The page just opened is current already; any other is switched to first.
void visit_page(Visit *visit, int32_t page, bool switchPage, Choices *choices, bool fileWarned) {
    const FilterApi &api = visit->api;
    if (switchPage) {
        uint32_t status = api.set_page(visit->handle, page);
        if (status != ST_OK) {
            char text[kTextBytes];
            if (status == ST_BADFILE &&
                tspcx_host_page_failure_text(visit->stream, text, kTextBytes) == 1) {
                HOST_FUZZ_CHECK(said(text, kTextBytes));
            } else {
                HOST_FUZZ_CHECK(filter_said(api));
            }
            return;
        }
    }
    TSPCX_PAGE_RULING ruling{};
    int32_t width = 0, height = 0;
    uint32_t stride = 0;
    bool lenient = choices->flag();
    if (!describe(visit, lenient, &ruling, &width, &height, &stride)) return;
    if (ruling.refusal != TSPCX_PAGE_ACCEPTED || width <= 0 || height <= 0) return;
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxDecodedPixels) return;
    if (read_rows(*visit, width, height, stride)) {
        bool warned = fileWarned || lenient || ruling.warning[0] != '\0';
        HOST_FUZZ_CHECK(warned || !reinterpret_cast<InputFile *>(visit->stream)->endSeen);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const FilterApi &api = host_fuzz_filter();
    Choices choices{data, size};
    auto probe = static_cast<uint32_t>(size < kProbeBytes ? size : kProbeBytes);
    uint8_t first[kProbeBytes] = {};
    std::memcpy(first, data, probe);
    char text[kTextBytes];
    if (api.verify_img(first) != 1) {
        tspcx_host_unrecognised_text(first, probe, text, kTextBytes);
        HOST_FUZZ_CHECK(said(text, kTextBytes));
        return 0;
    }
    TSFLFILE stream = tspcx_host_open_memory(data, size);
    HOST_FUZZ_CHECK(stream != 0);
    TSPCX_MEMORY_SOURCE source{data, size};
    TSFLIMAGE handle = nullptr;
    uint32_t status = api.init_image(reinterpret_cast<uintptr_t>(&source), &handle, stream, 0, 0,
                                     tspcx_host_memory_procs());
    if (status != ST_OK) {
        HOST_FUZZ_CHECK(status != ST_BADPTR);  // every argument was there
        if (status == ST_BADFILE &&
            tspcx_host_open_failure_text(first, probe, size, text, kTextBytes) == 1) {
            HOST_FUZZ_CHECK(said(text, kTextBytes));
        } else {
            HOST_FUZZ_CHECK(filter_said(api));
        }
        return 0;
    }
    Visit visit{api, stream, handle, 0};
    visit_page(&visit, 0, false, &choices, false);
    if (visit.pageCount > 0) {
        bool warned = tspcx_host_directory_warning(visit.pageCount, text, kTextBytes) == 1;
        if (warned) HOST_FUZZ_CHECK(said(text, kTextBytes));
        for (uint32_t more = choices.small(3); more > 0; --more) {
            visit_page(&visit, static_cast<int32_t>(choices.below(visit.pageCount)), true, &choices,
                       warned);
        }
    }
    HOST_FUZZ_CHECK(api.close_image(handle) == ST_OK);
    return 0;
}
