// The few operating-system calls the host layer makes itself, with names in
// UTF-8 on every system (on Windows converted for the wide-character API, so
// that any name opens whatever the ANSI code page): opening a file to read,
// a seek past 2 GiB, and the system's text for an error.
#ifndef TSPCX_HOST_SYSTEM_H
#define TSPCX_HOST_SYSTEM_H

#include <cstdint>
#include <cstdio>
#include <string>

#if defined(_WIN32)
// UTF-8 to UTF-16 and back, for the wide-character API.
std::wstring widen(const std::string &utf8);
std::string narrow(const wchar_t *wide);
#endif

// Opens `path` with the stdio `mode`; null (errno set) when it cannot.
std::FILE *file_open(const std::string &path, const char *mode);
// Moves to `position` from the start, past 2 GiB too.
bool file_seek(std::FILE *file, uint64_t position);
// The file's length; the file is left at its start.
bool file_length(std::FILE *file, uint64_t *length);

// The system's text for an errno value (EIO's for 0).
std::string system_error_text(int errorNumber);

#endif
