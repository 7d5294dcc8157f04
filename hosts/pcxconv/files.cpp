// pcxconv's file system layer: file kinds and identities, outputs created
// new or under temporary names and put in place, standard streams, the
// processors, and names split into folder, name and extension.
#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "windows_headers.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#endif

#if defined(_WIN32)
namespace {

// Windows error codes as the errno values of the same meaning.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}

std::FILE *from_handle(HANDLE handle, const char *mode) {
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE *file = _fdopen(descriptor, mode);
    if (file == nullptr) {
        _close(descriptor);
    }
    return file;
}

}  // namespace

FileStatus file_status(const std::string &path) {
    FileStatus status{};
    HANDLE handle =
        CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        status.kind = FileKind::Missing;
        status.errorNumber = errno_of(GetLastError());
        return status;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        status.kind = FileKind::Other;
    } else if (GetFileInformationByHandle(handle, &info)) {
        status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder
                                                                         : FileKind::Regular;
        status.id.device = info.dwVolumeSerialNumber;
        status.id.inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    } else {
        status.kind = FileKind::Regular;
    }
    CloseHandle(handle);
    return status;
}

std::FILE *file_create_new(const std::string &path) {
    HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    return from_handle(handle, "w+b");
}

std::FILE *file_create_temporary(const char *prefix, std::string *path) {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        errno = ENOENT;
        return nullptr;
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::wstring name = std::wstring(folder) + widen(prefix) + L"-" +
                            std::to_wstring(process_id()) + L"-" +
                            std::to_wstring(GetTickCount() + attempt * 7919u) + L".tmp";
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
            continue;
        }
        int bytes = WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, name.c_str(), -1, &utf8[0], bytes, nullptr, nullptr);
        *path = utf8;
        return from_handle(handle, "w+b");
    }
    errno = EEXIST;
    return nullptr;
}

bool file_remove(const std::string &path) { return DeleteFileW(widen(path).c_str()) != 0; }

bool file_replace(const std::string &from, const std::string &to) {
    if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
        return true;
    }
    errno = errno_of(GetLastError());
    return false;
}

bool file_rename_new(const std::string &from, const std::string &to) {
    if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), 0) != 0) {
        return true;
    }
    errno = errno_of(GetLastError());
    return false;
}

void file_copy_attributes(std::FILE *, const FileStatus &) {}

std::FILE *standard_input() {
    _setmode(_fileno(stdin), _O_BINARY);
    return stdin;
}

std::FILE *standard_output() {
    _setmode(_fileno(stdout), _O_BINARY);
    return stdout;
}

int process_id() { return _getpid(); }

unsigned processor_count() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

#else  // POSIX

FileStatus file_status(const std::string &path) {
    FileStatus status{};
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        status.kind = FileKind::Missing;
        status.errorNumber = errno;
        return status;
    }
    status.kind = S_ISREG(info.st_mode)   ? FileKind::Regular
                  : S_ISDIR(info.st_mode) ? FileKind::Folder
                                          : FileKind::Other;
    status.id.device = static_cast<uint64_t>(info.st_dev);
    status.id.inode = static_cast<uint64_t>(info.st_ino);
    status.mode = static_cast<uint32_t>(info.st_mode & 07777);
    status.owner = static_cast<uint32_t>(info.st_uid);
    status.group = static_cast<uint32_t>(info.st_gid);
    return status;
}

std::FILE *file_create_new(const std::string &path) {
    int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE *file = fdopen(descriptor, "w+b");
    if (file == nullptr) {
        close(descriptor);
    }
    return file;
}

std::FILE *file_create_temporary(const char *prefix, std::string *path) {
    const char *folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/" +
                       prefix + "-XXXXXX";
    int descriptor = mkstemp(&name[0]);
    if (descriptor < 0) {
        return nullptr;
    }
    std::FILE *file = fdopen(descriptor, "w+b");
    if (file == nullptr) {
        close(descriptor);
        unlink(name.c_str());
        return nullptr;
    }
    *path = name;
    return file;
}

bool file_remove(const std::string &path) { return unlink(path.c_str()) == 0; }

bool file_replace(const std::string &from, const std::string &to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool file_rename_new(const std::string &from, const std::string &to) {
    // A hard link fails when the name exists, so no file is ever replaced.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    // File systems without hard links: the check and the rename are two steps.
    struct stat info;
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void file_copy_attributes(std::FILE *file, const FileStatus &status) {
    int descriptor = fileno(file);
    // The owner first: changing it may clear the set-id bits that fchmod sets.
    if (geteuid() == 0) {
        (void)!fchown(descriptor, status.owner, status.group);
    }
    fchmod(descriptor, static_cast<mode_t>(status.mode));
}

std::FILE *standard_input() { return stdin; }
std::FILE *standard_output() { return stdout; }

int process_id() { return static_cast<int>(getpid()); }

// The processors this process may run on: under taskset or a container's
// CPU set fewer than the machine has.
unsigned processor_count() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

bool is_separator(char c) { return c == '/'; }

#endif

bool same_file(const FileId &a, const FileId &b) {
    return a.device == b.device && a.inode == b.inode;
}

std::string base_name(const std::string &path) {
    size_t end = path.size();
    size_t start = end;
    while (start > 0 && !is_separator(path[start - 1])) {
        --start;
    }
    return path.substr(start, end - start);
}

size_t extension_dot(const std::string &path) {
    size_t start = path.size() - base_name(path).size();
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= start) {
        return std::string::npos;  // no dot, or a leading one (".profile")
    }
    return dot;
}

std::string extension_of(const std::string &path) {
    size_t dot = extension_dot(path);
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
    for (char &c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

std::string folder_part(const std::string &path) {
    return path.substr(0, path.size() - base_name(path).size());
}
