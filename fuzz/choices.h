// The arguments a fuzz run draws from its input's last bytes, read
// backwards, so that the input stays a file the targets open as it is.
#ifndef TSFL_FUZZ_CHOICES_H
#define TSFL_FUZZ_CHOICES_H

#include <cstddef>
#include <cstdint>

// 0 once the bytes are used up. A 0 byte always picks the ordinary
// argument, so a plain image with a zero tail is read as a host reads it.
struct Choices {
    const uint8_t *data;
    size_t left;

    uint8_t byte() { return left > 0 ? data[--left] : 0; }
    uint32_t u16() { return byte() | static_cast<uint32_t>(byte()) << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    uint32_t small(uint32_t n) { return byte() % n; }
    uint32_t below(uint32_t n) { return n > 0 ? u16() % n : 0; }
    bool flag() { return (byte() & 1) != 0; }
};

#endif
