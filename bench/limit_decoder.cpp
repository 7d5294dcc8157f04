#include "limit_decoder.h"

namespace bench {

LimitPage limit_page(const uint8_t *header, uint32_t dibStride) {
    const PCXHEADER fields = pcx_header_from_bytes(header);
    const int32_t length = line_length(fields);
    LimitPage page{};
    page.layout = pcx::page_layout(fields, length > 0 ? static_cast<uint32_t>(length) : 0);
    page.width = page.layout.width;
    page.height = static_cast<int32_t>(page.layout.rows);
    page.bytesPerLine = page.layout.bytesPerLine;
    page.planes = page.layout.planes;
    page.stride = dibStride;
    return page;
}

bool limit_decode(const LimitPage &page, const uint8_t *data, const uint8_t *end, uint8_t *line,
                  uint8_t *dib) {
    const pcx::RowPlan plan = pcx::row_plan(page.layout, 0, static_cast<int32_t>(page.stride));
    pcx::BufferSource source{data, end};
    for (int32_t y = 0; y < page.height; ++y) {
        if (!pcx::decode_line(source, line, page.layout.decoded)) return false;
        pcx::convert_row(plan, line, dib + static_cast<size_t>(page.height - 1 - y) * page.stride);
    }
    return true;
}

const uint8_t *limit_skip(const LimitPage &page, const uint8_t *data, const uint8_t *end,
                          uint32_t rows) {
    pcx::BufferSource source{data, end};
    return pcx::skip_rows(source, page.layout, rows) ? source.pos : nullptr;
}

}  // namespace bench
