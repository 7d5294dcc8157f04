// IsBadWritePtr: asks the kernel, one byte per page, whether the range can be
// read and written. A byte goes from the page into a pipe and back into the
// same place; a page that cannot be read fails the first copy, a page that
// cannot be written fails the second, with EFAULT instead of a fault. The
// byte read back is the byte written, so the contents stay as they were
// (unless another thread writes that byte between the two copies).
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "winapi.h"

namespace {

// Raw system calls: the probed memory is not ours, and a sanitizer's read
// and write interceptors would report it before the kernel could answer.
bool transfer_one_byte(long call, int fd, void *address) {
    long result;
    do {
        result = syscall(call, fd, address, 1);
    } while (result < 0 && errno == EINTR);
    return result == 1;
}

bool byte_is_writable(const int pipe_fds[2], void *address) {
    return transfer_one_byte(SYS_write, pipe_fds[1], address) &&
           transfer_one_byte(SYS_read, pipe_fds[0], address);
}

// Every page of [first, last] answers through one of its bytes.
bool range_is_writable(const int pipe_fds[2], uintptr_t first, uintptr_t last) {
    const uintptr_t page_mask = ~(static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1);
    const uintptr_t last_page = last & page_mask;
    for (uintptr_t page = first & page_mask;; page += ~page_mask + 1) {
        const uintptr_t probe = page < first ? first : page;
        if (!byte_is_writable(pipe_fds, reinterpret_cast<void *>(probe))) return false;
        if (page == last_page) return true;
    }
}

}  // namespace

BOOL IsBadWritePtr(LPVOID pointer, UINT_PTR size) {
    if (size == 0) return FALSE;
    if (pointer == nullptr) return TRUE;
    const uintptr_t first = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t last = first + (size - 1);
    if (last < first) return TRUE;  // wraps around the address space

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return TRUE;  // cannot tell, so not writable
    const bool writable = range_is_writable(pipe_fds, first, last);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return writable ? FALSE : TRUE;
}
