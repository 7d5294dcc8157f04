#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

// The temporary file being written, for the interrupt handler.
char g_pendingTemp[4096];

void set_pending(const std::string &path) {
    if (path.size() < sizeof g_pendingTemp) {
        std::memcpy(g_pendingTemp, path.c_str(), path.size() + 1);
    }
}

void clear_pending() { g_pendingTemp[0] = '\0'; }

extern "C" void remove_pending_and_exit(int signalNumber) {
    if (g_pendingTemp[0] != '\0') {
#if defined(_WIN32)
        DeleteFileA(g_pendingTemp);
#else
        unlink(g_pendingTemp);
#endif
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

int process_id() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

bool seek_to(std::FILE *file, uint64_t position) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(position), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

bool replace_file(const std::string &from, const std::string &to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

std::string system_error_text(int errorNumber) {
    return std::strerror(errorNumber != 0 ? errorNumber : EIO);
}

}  // namespace

bool output_create(OutputFile *output, const std::string &path, std::string *error) {
    output->path = path;
    output->tempPath = path + "." + std::to_string(process_id()) + ".part";
    output->errorNumber = 0;
    set_pending(output->tempPath);
    output->file = std::fopen(output->tempPath.c_str(), "wb");
    if (output->file == nullptr) {
        *error = "cannot create: " + system_error_text(errno);
        clear_pending();
        output->tempPath.clear();
        return false;
    }
    return true;
}

bool output_write_at(OutputFile *output, uint64_t position, const void *data, size_t bytes) {
    if (output->errorNumber != 0) {
        return false;
    }
    errno = 0;
    if (!seek_to(output->file, position) || std::fwrite(data, 1, bytes, output->file) != bytes) {
        output->errorNumber = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool output_append(OutputFile *output, const void *data, size_t bytes) {
    if (output->errorNumber != 0) {
        return false;
    }
    errno = 0;
    if (std::fwrite(data, 1, bytes, output->file) != bytes) {
        output->errorNumber = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool output_commit(OutputFile *output, std::string *error) {
    errno = 0;
    if (output->errorNumber == 0 && std::fflush(output->file) != 0) {
        output->errorNumber = errno != 0 ? errno : EIO;
    }
    if (std::fclose(output->file) != 0 && output->errorNumber == 0) {
        output->errorNumber = errno != 0 ? errno : EIO;
    }
    output->file = nullptr;
    if (output->errorNumber != 0) {
        *error = "cannot write: " + system_error_text(output->errorNumber);
        output_discard(output);
        return false;
    }
    if (!replace_file(output->tempPath, output->path)) {
        *error = "cannot rename the finished file: " + system_error_text(errno);
        output_discard(output);
        return false;
    }
    output->tempPath.clear();
    clear_pending();
    return true;
}

void output_discard(OutputFile *output) {
    if (output->file != nullptr) {
        std::fclose(output->file);
        output->file = nullptr;
    }
    if (!output->tempPath.empty()) {
        std::remove(output->tempPath.c_str());
        output->tempPath.clear();
    }
    clear_pending();
}

void install_interrupt_cleanup() {
    std::signal(SIGINT, remove_pending_and_exit);
    std::signal(SIGTERM, remove_pending_and_exit);
#if !defined(_WIN32)
    std::signal(SIGHUP, remove_pending_and_exit);
    std::signal(SIGPIPE, remove_pending_and_exit);
#endif
}
