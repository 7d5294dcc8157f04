// The resolution a page is written with: the header's, one the user gives
// (--dpi 204x196), or the header's left out where it is a screen size that
// a painting program put in the dpi fields (--dpi auto), which --info names.
#ifndef PCXCONV_RESOLUTION_H
#define PCXCONV_RESOLUTION_H

#include <cstdint>
#include <string>

enum class DpiMode { FromHeader, Given, Auto };

struct DpiChoice {
    DpiMode mode;
    int16_t h, v;  // for DpiMode::Given
};

// "300", "204x196" or "auto"; false for anything else.
bool parse_dpi_choice(const std::string &text, DpiChoice *choice);

// Whether h x v is a screen mode's size in pixels (320x200, 640x480, ...),
// which painting programs put where the dpi belong.
bool resolution_is_screen_size(int32_t h, int32_t v);

// The resolution to write for a page whose header holds h x v (0: none).
void chosen_resolution(const DpiChoice &choice, int16_t *h, int16_t *v);

#endif
