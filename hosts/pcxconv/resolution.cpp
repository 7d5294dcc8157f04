// The resolution a page is written with (resolution.h).
#include "resolution.h"

#include <cstdlib>

namespace {

constexpr long kMostDpi = 32767;  // what the header's 16-bit fields hold

struct ScreenSize {
    int32_t width, height;
};

// The display modes of the PC's adapters, CGA to SVGA.
constexpr ScreenSize kScreenSizes[] = {
    {320, 200}, {640, 200}, {640, 350},  {640, 400},   {640, 480}, {720, 348},
    {720, 400}, {800, 600}, {1024, 768}, {1280, 1024}, {320, 240}, {360, 480},
};

bool parse_dpi_number(const std::string &text, int16_t *value) {
    // strtol would accept leading blanks and a sign, so the first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char *end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    // The whole text must be used up, and a number too large for long comes back as LONG_MAX,
    // which the upper bound refuses.
    if (*end != '\0' || number < 1 || number > kMostDpi) return false;
    *value = static_cast<int16_t>(number);
    return true;
}

}  // namespace

bool parse_dpi_choice(const std::string &text, DpiChoice *choice) {
    *choice = DpiChoice{};
    if (text == "auto") {
        choice->mode = DpiMode::Auto;
        return true;
    }
    // Without an 'x' the one number serves both ways: "300" gives 300 by 300. In "204x196x1" the
    // second part is "196x1", which fails.
    size_t times = text.find('x');
    std::string h = text.substr(0, times);
    std::string v = times == std::string::npos ? h : text.substr(times + 1);
    if (!parse_dpi_number(h, &choice->h) || !parse_dpi_number(v, &choice->v)) return false;
    choice->mode = DpiMode::Given;
    return true;
}

// The order matters: 320 by 200 matches, 200 by 320 does not.
bool resolution_is_screen_size(int32_t h, int32_t v) {
    for (const ScreenSize &size : kScreenSizes) {
        if (h == size.width && v == size.height) return true;
    }
    return false;
}

// `h` and `v` come in holding the header's values, and FromHeader leaves them alone. Under Auto
// 640 by 480 becomes 0 by 0 while 300 by 300 stays.
void chosen_resolution(const DpiChoice &choice, int16_t *h, int16_t *v) {
    if (choice.mode == DpiMode::Given) {
        *h = choice.h;
        *v = choice.v;
    } else if (choice.mode == DpiMode::Auto && resolution_is_screen_size(*h, *v)) {
        *h = 0;
        *v = 0;
    }
}
