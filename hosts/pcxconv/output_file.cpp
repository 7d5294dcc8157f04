// Outputs opened, written under a temporary name and put in place (output_file.h).
#include "output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cleanup.h"
#include "windows_headers.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// One mebibyte, allocated on the heap by both copy loops: 2.5 MiB are copied as two full blocks
// and one of half a MiB.
constexpr size_t kCopyBytes = 1u << 20;

// Keeps the first failure only, since later ones usually follow from it. A zero errno becomes EIO,
// because errorNumber 0 means "no failure" and the error would be lost.
void note_failure(OutputFile *output) {
    if (output->errorNumber == 0) {
        output->errorNumber = errno != 0 ? errno : EIO;
    }
}

// Ends the tracking of the temporary without deleting it. It also runs when there is none, as in a
// discard after a commit, and then passes slot -1 to cleanup_release.
void forget_temporary(OutputFile *output) {
    cleanup_release(output->cleanupSlot);
    output->cleanupSlot = -1;
    output->tempPath.clear();
}

// A fresh name beside the output: the same folder keeps the rename atomic.
std::FILE *create_beside(OutputFile *output) {
    // Shared by the whole process and atomic, so outputs opened at the same time on several
    // threads get different names.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For a base name a.png, process 42 and counter 0 the name after the folder is
        // ".a.png.42-0.part".
        output->tempPath = folder_part(output->path) + "." + base_name(output->path) + "." +
                           std::to_string(process_id()) + "-" + std::to_string(counter++) + ".part";
        std::FILE *file = file_create_new(output->tempPath);
        // Only a name already in use is worth another try. Any other error would recur, so it is
        // returned at once with errno intact for the caller's message.
        if (file != nullptr || errno != EEXIST) {
            return file;
        }
    }
    return nullptr;
}

// Leaves the old file at the output path untouched; all writing goes to the temporary until
// output_commit renames it.
bool open_regular(OutputFile *output, std::string *error) {
    output->kind = OutputKind::Regular;
    std::FILE *file = create_beside(output);
    if (file == nullptr) {
        *error = "cannot create: " + system_error_text(errno);
        output->tempPath.clear();
        return false;
    }
    // Registered only once the file exists, so the cleanup list never names a file that this
    // process failed to create.
    output->cleanupSlot = cleanup_register(output->tempPath);
    output->file = file;
    // The rename puts a new file in the old one's place, so the old attributes have to be carried
    // over to it.
    if (output->replaced.kind == FileKind::Regular) {
        file_copy_attributes(file, output->replaced);
    }
    return true;
}

// For standard output and for paths that are not regular files, which cannot be replaced by a
// rename. A writer that needs to seek gets a temporary spool as `file`, and output_commit copies
// it to `target`; otherwise the target is written directly.
bool open_in_place(OutputFile *output, bool randomAccess, std::string *error) {
    output->kind = OutputKind::InPlace;
    std::FILE *target =
        output->path == kStandardStream ? standard_output() : file_open(output->path, "wb");
    if (target == nullptr) {
        *error = "cannot open for writing: " + system_error_text(errno);
        return false;
    }
    if (!randomAccess) {
        output->file = target;
        return true;
    }
    std::FILE *spool = file_create_temporary("pcxconv-spool", &output->tempPath);
    if (spool == nullptr) {
        *error = "cannot create a temporary file: " + system_error_text(errno);
        // The target is not yet stored in *output, so output_discard could not close it later.
        if (target != stdout) {
            std::fclose(target);
        }
        return false;
    }
    output->cleanupSlot = cleanup_register(output->tempPath);
    output->target = target;
    output->file = spool;
    return true;
}

// Copies the spool to the target from its start.
bool copy_spool(OutputFile *output) {
    // C requires a flush or a seek between writing and reading the same stream; the seek also
    // brings the copy back to the first byte.
    if (std::fflush(output->file) != 0 || !file_seek(output->file, 0)) {
        note_failure(output);
        return false;
    }
    auto *buffer = static_cast<char *>(std::malloc(kCopyBytes));
    if (buffer == nullptr) {
        output->errorNumber = ENOMEM;
        return false;
    }
    size_t got;
    bool ok = true;
    while (ok && (got = std::fread(buffer, 1, kCopyBytes, output->file)) > 0) {
        ok = std::fwrite(buffer, 1, got, output->target) == got;
    }
    // fread returns 0 both at the end and on an error, so a broken read would otherwise pass for a
    // complete copy.
    ok = ok && !std::ferror(output->file);
    std::free(buffer);
    if (!ok) {
        note_failure(output);
    }
    return ok;
}

// Flushes and closes `file` unless it is standard output, which is flushed.
void finish_stream(OutputFile *output, std::FILE *file) {
    // Cleared so that a failure which sets no errno is recorded as EIO and not as some older,
    // unrelated error.
    errno = 0;
    if (std::fflush(file) != 0) {
        note_failure(output);
    }
    // A failed flush does not skip the close, so the handle is not leaked. fclose is checked
    // because some write errors only show up there.
    if (file != stdout && std::fclose(file) != 0) {
        note_failure(output);
    }
}

}  // namespace

#if defined(_WIN32)

// Looks at the read-only attribute alone. A missing file counts as writable.
bool output_writable(const std::string &path, int *errorNumber) {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        *errorNumber = EACCES;
        return false;
    }
    return true;
}

LinkKind output_link_target(const std::string &path, std::string *target) {
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return LinkKind::NotLink;
    }
    // Opened without the reparse-point flag, so the handle is the link's final target. Access 0 is
    // enough to ask for its path, and backup semantics are needed for the open to work on folders.
    HANDLE handle = CreateFileW(widen(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_CANT_RESOLVE_FILENAME ? LinkKind::Loop : LinkKind::Dangling;
    }
    wchar_t final[32768];
    DWORD length = GetFinalPathNameByHandleW(handle, final, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (length == 0 || length >= 32768) {
        return LinkKind::NotLink;
    }
    *target = narrow(final);
    return LinkKind::Target;
}

// Makes each prefix that ends at a separator or at the end: "C:\a\b" skips "C:", then makes "C:\a"
// and "C:\a\b". An existing folder is no error, so another process may make the same one
// meanwhile.
bool make_folders(const std::string &folder, std::string *error) {
    std::string path;
    for (size_t at = 0; at <= folder.size(); ++at) {
        if (at < folder.size() && !is_separator(folder[at])) continue;
        path = folder.substr(0, at);
        // Drive letters, UNC prefixes and doubled separators are not made.
        if (path.empty() || path.back() == ':' || is_separator(path.back())) continue;
        if (CreateDirectoryW(widen(path).c_str(), nullptr) == 0 &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            *error = system_error_text(GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT);
            return false;
        }
    }
    return true;
}

// A console, not just any character device: the C runtime's _isatty takes
// NUL for a terminal too. Only a console has a console mode.
bool standard_output_is_terminal() {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

#else

bool output_writable(const std::string &path, int *errorNumber) {
    // Checks with the effective user, as opening does. Only a refused permission gives false; a
    // missing file or another error counts as writable and is left to the open.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        *errorNumber = errno;
        return false;
    }
    return true;
}

LinkKind output_link_target(const std::string &path, std::string *target) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return LinkKind::NotLink;
    }
    // lstat looked at the link itself, stat follows it: a failure here means the link exists but
    // leads nowhere, or in a circle when errno is ELOOP.
    if (stat(path.c_str(), &info) != 0) {
        return errno == ELOOP ? LinkKind::Loop : LinkKind::Dangling;
    }
    if (!S_ISREG(info.st_mode)) {
        return LinkKind::NotLink;  // a device or FIFO is opened through the link, in place
    }
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return LinkKind::Dangling;
    }
    *target = resolved;
    std::free(resolved);
    return LinkKind::Target;
}

bool make_folders(const std::string &folder, std::string *error) {
    // Starts at 1 so that the root of an absolute path is not an empty prefix. "a/b" makes "a" and
    // then "a/b"; an empty folder makes nothing and succeeds.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        std::string path = folder.substr(0, at);
        if (path.back() == '/') continue;
        if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = system_error_text(errno);
            return false;
        }
    }
    return true;
}

bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

#endif

// Chooses how the output is written: in place for standard output and special files, refused for a
// folder, otherwise through a temporary. Follow it with output_commit or output_discard.
bool output_open(OutputFile *output, const std::string &path, bool randomAccess, bool noClobber,
                 std::string *error) {
    *output = OutputFile{};
    output->path = path;
    // Marks "nothing registered" before the first return, so output_discard can be called after a
    // failed open too.
    output->cleanupSlot = -1;
    output->noClobber = noClobber;
    if (path == kStandardStream) {
        return open_in_place(output, randomAccess, error);
    }
    output->replaced = file_status(path);
    if (output->replaced.kind == FileKind::Folder) {
        *error = "is a folder";
        return false;
    }
    if (output->replaced.kind == FileKind::Other) {
        return open_in_place(output, randomAccess, error);
    }
    return open_regular(output, error);
}

bool output_write_at(OutputFile *output, uint64_t position, const void *data, size_t bytes) {
    // The first failure sticks: later writes do nothing and return false, and output_commit
    // reports the original error.
    if (output->errorNumber != 0) {
        return false;
    }
    errno = 0;
    if (!file_seek(output->file, position) || std::fwrite(data, 1, bytes, output->file) != bytes) {
        note_failure(output);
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
        note_failure(output);
        return false;
    }
    return true;
}

void output_reserve(OutputFile *output, uint64_t bytes) {
    // An in-place output has a target only when it is spooled, and then `file` is the spool. A
    // stream written directly is left alone.
    bool seekable = output->kind == OutputKind::Regular || output->target != nullptr;
    if (output->file == nullptr || !seekable || bytes == 0) return;
#if defined(__linux__)
    // Not posix_fallocate, which writes zeros where the file system cannot
    // allocate; a refusal (or a full disk, which the writes then meet) is
    // no failure.
    (void)fallocate(fileno(output->file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#endif
}

// Finishes the output and reports any write error met so far. On success a regular output appears
// under its real name complete; on failure its temporary is removed and the old file stays.
bool output_commit(OutputFile *output, std::string *error) {
    if (output->kind == OutputKind::InPlace) {
        if (output->target != nullptr) {
            if (output->errorNumber == 0) {
                copy_spool(output);
            }
            finish_stream(output, output->target);
            // Already closed by finish_stream; cleared so that output_discard, called for the
            // spool, does not close it again.
            output->target = nullptr;
            output_discard(output);  // the spool
        } else {
            finish_stream(output, output->file);
            output->file = nullptr;
        }
        if (output->errorNumber != 0) {
            *error = "cannot write: " + system_error_text(output->errorNumber);
            return false;
        }
        return true;
    }
    // Closed before the rename, because late write errors show up here and Windows does not
    // normally rename a file that is open.
    finish_stream(output, output->file);
    output->file = nullptr;
    if (output->errorNumber != 0) {
        *error = "cannot write: " + system_error_text(output->errorNumber);
        output_discard(output);
        return false;
    }
    errno = 0;
#if defined(_WIN32)
    // A read-only file (replaced under --force) cannot be renamed over: its
    // attribute is lifted for the rename and given to the new file.
    std::wstring wide = widen(output->path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    bool readOnly = !output->noClobber && attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
#endif
    bool named = output->noClobber ? file_rename_new(output->tempPath, output->path)
                                   : file_replace(output->tempPath, output->path);
#if defined(_WIN32)
    // Runs whether or not the rename worked: the attribute goes to the new file on success and
    // back to the old one on failure.
    if (readOnly) SetFileAttributesW(wide.c_str(), attributes);
#endif
    if (!named) {
        // A file of that name appeared or was there already. `kept` lets the caller tell this from
        // a real failure, though both return false.
        if (output->noClobber && errno == EEXIST) {
            output->kept = true;
            *error = "exists; kept (--no-clobber)";
        } else {
            *error = "cannot rename the finished file: " + system_error_text(errno);
        }
        output_discard(output);
        return false;
    }
    forget_temporary(output);
    return true;
}

// Closes and removes whatever is still held. Each pointer and the path are cleared, so it may be
// called twice or after a commit, when the finished file no longer has a temporary path and is
// left alone.
void output_discard(OutputFile *output) {
    if (output->file != nullptr) {
        if (output->file != stdout) {
            std::fclose(output->file);
        }
        output->file = nullptr;
    }
    if (output->target != nullptr) {
        if (output->target != stdout) {
            std::fclose(output->target);
        }
        output->target = nullptr;
    }
    if (!output->tempPath.empty()) {
        file_remove(output->tempPath);
    }
    forget_temporary(output);
}

// Copies `from` from its current position, without rewinding it, into a new output with the usual
// open and commit steps. The stream stays open and belongs to the caller.
bool output_copy_file(std::FILE *from, const std::string &path, bool noClobber, bool *kept,
                      std::string *error) {
    OutputFile output;
    bool ok = output_open(&output, path, false, noClobber, error);
    auto *buffer = static_cast<char *>(std::malloc(kCopyBytes));
    if (ok && buffer == nullptr) {
        *error = "cannot write: " + system_error_text(ENOMEM);
        ok = false;
    }
    size_t got;
    while (ok && (got = std::fread(buffer, 1, kCopyBytes, from)) > 0) {
        if (!output_append(&output, buffer, got)) {
            *error = "cannot write: " + system_error_text(output.errorNumber);
            ok = false;
        }
    }
    // A read error ends the loop just as the end of the file does, so it is checked before the
    // commit could put a cut-off copy in place.
    if (ok && std::ferror(from)) {
        *error =
            "cannot read the page's first copy: " + system_error_text(errno != 0 ? errno : EIO);
        ok = false;
    }
    std::free(buffer);
    ok = ok && output_commit(&output, error);
    *kept = output.kept;
    // Runs on every path: it removes the temporary after a failure and has nothing left to close
    // after a commit.
    output_discard(&output);
    return ok;
}
