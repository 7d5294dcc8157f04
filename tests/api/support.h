// Small helpers shared by the entry-point suites.
#ifndef TSFL_TESTS_SUPPORT_H
#define TSFL_TESTS_SUPPORT_H

#include <cstdint>
#include <string>

#include "support/messages.h"  // message_text: the texts of the module's one list
#include "tsfl.h"

using testhost::message_text;

// The calling thread's last error text, as TSFLerror_string yields it.
inline std::string last_error_text(uint32_t size = 256) {
    std::string buffer(size, '\x7f');
    EXPECT_EQ(TSFLerror_string(&buffer[0], size), ST_OK);
    return std::string(buffer.c_str());
}

// Puts a known failure into the calling thread's LastError slot.
inline void set_print_error() { TSFLprint(nullptr, nullptr); }

// A buffer of `writable` bytes followed directly by memory that cannot be
// written, to test how output buffers are probed.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t writable);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    uint8_t *data() const { return data_; }

private:
    void *base_ = nullptr;
    size_t length_ = 0;
    uint8_t *data_ = nullptr;
};

#endif
