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
#include <climits>
#include <cwchar>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sched.h>
#include <stdio.h>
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

// NTFS and FAT compare names in any case, through the system's upper case.
bool folder_ignores_case(const std::string &) { return true; }

std::string case_folded(const std::string &name) {
    std::wstring wide = widen(name);
    if (!wide.empty()) CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    return narrow(wide.c_str());
}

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

namespace {

// The errors of a call the file system (or the kernel) does not offer, as
// against a name that exists or a folder that refuses.
bool not_offered(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP ||
           error == EPERM;
}

}  // namespace

bool file_rename_new(const std::string &from, const std::string &to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (!not_offered(errno)) return false;
    // A hard link fails when the name exists, so no file is ever replaced.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return true;
    }
    if (!not_offered(errno)) return false;
    // Neither (FAT through FUSE): the name is claimed new; whoever writes
    // into the claim afterwards writes into pcxconv's file, not theirs.
    int claim = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (claim < 0) return false;
    close(claim);
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    int error = errno;
    unlink(to.c_str());
    errno = error;
    return false;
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

namespace {

// `name` with its ASCII letters in the other case.
std::string other_case(const std::string &name) {
    std::string other = name;
    for (char &c : other) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return other;
}

// 1 when `other` finds the file `name` names, 0 when it finds none or
// another file, -1 when `name` itself is not there.
int same_entry(const std::string &name, const std::string &other) {
    struct stat a, b;
    if (lstat(name.c_str(), &a) != 0) return -1;
    return lstat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder's first name with a letter, looked up in the other case; -1
// when it has none.
int entries_ignore_case(const std::string &folder, const std::string &prefix) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return -1;
    int verdict = -1;
    while (verdict < 0) {
        dirent *entry = readdir(dir);
        if (entry == nullptr) break;
        std::string name = entry->d_name;
        if (other_case(name) != name) {
            verdict = same_entry(prefix + name, prefix + other_case(name));
        }
    }
    closedir(dir);
    return verdict;
}

// A file of pcxconv's own made in the folder, looked up in the other case
// and removed: for a folder without a name to look up.
bool probe_ignores_case(const std::string &prefix) {
    std::string probe = ".pcxconv-case-probe-" + std::to_string(process_id());
    int descriptor = open((prefix + probe).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    close(descriptor);
    bool ignores = same_entry(prefix + probe, prefix + other_case(probe)) == 1;
    unlink((prefix + probe).c_str());
    return ignores;
}

// The folder `path` is in ("." for a bare name), without its separator.
std::string folder_above(const std::string &path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::string above = folder_part(trimmed);
    while (above.size() > 1 && above.back() == '/') above.pop_back();
    return above.empty() ? "." : above;
}

}  // namespace

bool folder_ignores_case(const std::string &folder) {
    std::string at = folder.empty() ? "." : folder;
    for (FileStatus status = file_status(at); status.kind != FileKind::Folder;
         status = file_status(at)) {
        std::string above = folder_above(at);
        if (status.kind != FileKind::Missing || above == at) return false;
        at = above;
    }
    std::string prefix = at.back() == '/' ? at : at + "/";
    int verdict = entries_ignore_case(at, prefix);
    return verdict >= 0 ? verdict == 1 : probe_ignores_case(prefix);
}

std::string case_folded(const std::string &name) {
    // The letters beyond ASCII through the UTF-8 locale every glibc system
    // has, whatever the user's own; ASCII alone where it is missing.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    std::string folded;
    locale_t previous = utf8 != nullptr ? uselocale(utf8) : nullptr;
    std::mbstate_t state{};
    for (size_t at = 0; at < name.size();) {
        unsigned char byte = static_cast<unsigned char>(name[at]);
        wchar_t c = 0;
        size_t length = byte < 0x80 || utf8 == nullptr
                            ? 0
                            : std::mbrtowc(&c, name.data() + at, name.size() - at, &state);
        if (length == 0 || length > name.size() - at) {
            // ASCII, or a byte that starts no character: as it is, in upper case.
            folded += byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : name[at];
            state = std::mbstate_t{};
            ++at;
            continue;
        }
        char out[MB_LEN_MAX];
        std::mbstate_t outState{};
        size_t written = std::wcrtomb(out, static_cast<wchar_t>(std::towupper(c)), &outState);
        if (written == static_cast<size_t>(-1)) {
            folded.append(name, at, length);
        } else {
            folded.append(out, written);
        }
        at += length;
    }
    if (previous != nullptr) uselocale(previous);
    return folded;
}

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
