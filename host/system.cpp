// The host layer's own system calls: UTF-8 names, 64-bit seeks, error texts.
#include "system.h"

#include <cerrno>
#include <cstring>

#include "windows_headers.h"

#if defined(_WIN32)
std::string narrow(const wchar_t *wide) {
    // Length -1 makes the count include the terminating null, hence the `bytes - 1` below; a
    // failed conversion returns 0 and gives an empty string.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
    if (bytes > 1) {
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], bytes, nullptr, nullptr);
    }
    return text;
}

std::wstring widen(const std::string &text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text never reaches it.
    if (text.empty()) {
        return std::wstring();
    }
    // The explicit length leaves the terminator out of the count, unlike in `narrow`.
    int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::FILE *file_open(const std::string &path, const char *mode) {
    // _wfopen takes the mode as a wide string too.
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}
#else
std::FILE *file_open(const std::string &path, const char *mode) {
    return std::fopen(path.c_str(), mode);
}
#endif

bool file_seek(std::FILE *file, uint64_t position) {
#if defined(_WIN32)
    // Plain fseek takes a long, which is 32 bits on Windows.
    return _fseeki64(file, static_cast<long long>(position), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

bool file_length(std::FILE *file, uint64_t *length) {
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) != 0) {
        return false;
    }
    long long end = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) {
        return false;
    }
    off_t end = ftello(file);
#endif
    // A negative `end` means the position could not be read; `length` is written only once the
    // rewind has succeeded too.
    if (end < 0 || !file_seek(file, 0)) {
        return false;
    }
    *length = static_cast<uint64_t>(end);
    return true;
}

std::string system_error_text(int errorNumber) {
    // strerror(0) would describe success, so a failure that left no errno reads as an input/output
    // error.
    return std::strerror(errorNumber != 0 ? errorNumber : EIO);
}
