// libFuzzer target over the WebAssembly module's C side, compiled natively
// with the filter linked in: the input moved into malloc'd memory and
// opened, pages selected, and rows read as RGBA in runs of the input's
// choosing, as index.js asks for them. Whatever the bytes: every failure
// leaves a message, the facts describe the page the rows come from, and
// the rows fill exactly the RGBA buffer they are given.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "choices.h"
#include "host_fuzz.h"

struct WebImage;

extern "C" {
WebImage *tspcx_web_open(uint8_t *bytes, uint32_t size);
const char *tspcx_web_error();
int32_t tspcx_web_page_count(const WebImage *web);
const int32_t *tspcx_web_facts(const WebImage *web);
int32_t tspcx_web_select(WebImage *web, int32_t page);
int32_t tspcx_web_read_rgba(WebImage *web, uint32_t first, uint32_t rows, uint8_t *out);
void tspcx_web_close(WebImage *web);
}

namespace {

// The facts' order (web_binding.cpp's Fact): width and height first.
constexpr int kWidth = 0;
constexpr int kHeight = 1;

void read_page(WebImage *web, Choices *choices) {
    const int32_t *facts = tspcx_web_facts(web);
    int32_t width = facts[kWidth], height = facts[kHeight];
    if (width <= 0 || height <= 0) {
        HOST_FUZZ_CHECK(tspcx_web_read_rgba(web, 0, 1, nullptr) == 0);
        HOST_FUZZ_CHECK(tspcx_web_error()[0] != '\0');
        return;
    }
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxDecodedPixels) return;
    auto first = static_cast<uint32_t>(choices->flag() ? choices->below(height) : 0);
    while (first < static_cast<uint32_t>(height)) {
        uint32_t rows = 1 + choices->below(static_cast<uint32_t>(height) - first);
        std::vector<uint8_t> rgba(static_cast<size_t>(rows) * width * 4);
        if (tspcx_web_read_rgba(web, first, rows, rgba.data()) == 0) {
            HOST_FUZZ_CHECK(tspcx_web_error()[0] != '\0');
            return;
        }
        uint8_t alphas = 255;  // every alpha byte is 255 when all of them together are
        for (size_t alpha = 3; alpha < rgba.size(); alpha += 4) alphas &= rgba[alpha];
        HOST_FUZZ_CHECK(alphas == 255);
        first += rows;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Choices choices{data, size};
    auto *bytes = static_cast<uint8_t *>(std::malloc(size > 0 ? size : 1));
    HOST_FUZZ_CHECK(bytes != nullptr);
    if (size > 0) std::memcpy(bytes, data, size);
    WebImage *web = tspcx_web_open(bytes, static_cast<uint32_t>(size));  // the image's bytes now
    if (web == nullptr) {
        HOST_FUZZ_CHECK(tspcx_web_error()[0] != '\0');
        return 0;
    }
    int32_t pages = tspcx_web_page_count(web);
    HOST_FUZZ_CHECK(pages >= 1 && pages <= kDcxMaxPages);
    read_page(web, &choices);
    for (uint32_t more = choices.small(3); more > 0; --more) {
        if (tspcx_web_select(web, static_cast<int32_t>(choices.below(pages))) == 0) {
            HOST_FUZZ_CHECK(tspcx_web_error()[0] != '\0');
            continue;
        }
        read_page(web, &choices);
    }
    tspcx_web_close(web);
    return 0;
}
