// Memory or a thread that could not be had, as a job's message.
#include "resource_failure.h"

#include <new>
#include <stdexcept>
#include <system_error>

std::string resource_failure_text() {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return "out of memory";
    } catch (const std::length_error &) {  // a vector longer than memory could hold
        return "out of memory";
    } catch (const std::system_error &failure) {
        // Nothing else in pcxconv throws it: std::thread, when the system
        // would not start another thread (its stack is memory too).
        return "cannot start a thread: " + failure.code().message();
    }
}
