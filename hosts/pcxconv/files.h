// The file system as pcxconv uses it, with names in UTF-8 on every system:
// on Windows each call converts the name and uses the wide-character API, so
// that any name opens, whatever the ANSI code page.
#ifndef TSPCX_HOST_FILES_H
#define TSPCX_HOST_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "system.h"  // UTF-8 names, file_open, file_seek, system_error_text

enum class FileKind { Missing, Regular, Folder, Other };  // Other: device, FIFO, socket

// Tells two names of one file apart from two files: device and inode, or on
// Windows the volume serial number and the file index.
struct FileId {
    uint64_t device;
    uint64_t inode;
};

struct FileStatus {
    FileKind kind;
    FileId id;
    uint32_t mode;  // permission bits (POSIX), 0 on Windows
    uint32_t owner;
    uint32_t group;
    int errorNumber;  // errno when the name could not be examined
};

// Follows symbolic links, as opening the name would.
FileStatus file_status(const std::string &path);
bool same_file(const FileId &a, const FileId &b);

// Creates `path` for writing; fails if it exists (never follows a link).
std::FILE *file_create_new(const std::string &path);
// Creates a new file in the system's temporary folder; `path` receives its name.
std::FILE *file_create_temporary(const char *prefix, std::string *path);
bool file_remove(const std::string &path);
// Gives `from` the name `to`, replacing a file of that name.
bool file_replace(const std::string &from, const std::string &to);
// Gives `from` the name `to` unless `to` exists (errno EEXIST then), in a
// step that cannot replace a file another process puts there meanwhile: a
// rename that refuses to replace, or a hard link; on a file system with
// neither, the name is first claimed by creating it new, which fails if it
// exists, and only that claim is renamed over.
bool file_rename_new(const std::string &from, const std::string &to);
// Gives the open file the permission bits and owner of a file it replaces.
void file_copy_attributes(std::FILE *file, const FileStatus &status);

std::FILE *standard_input();
std::FILE *standard_output();

int process_id();
// The processors this process may run on (at least 1).
unsigned processor_count();

// Names: the last component, the extension and the folder part.
bool is_separator(char c);

// Whether `folder` finds its names in any case (FAT, exFAT, SMB shares, a
// case-folding folder; every folder on Windows), as looking one of its names
// up in the other case tells. A missing folder is judged by the nearest
// folder above it, whose file system it will be made on.
bool folder_ignores_case(const std::string &folder);
// `name` with its letters in one case, to compare names as such a folder
// does: ASCII letters, and the others where the system knows their cases.
std::string case_folded(const std::string &name);

std::string base_name(const std::string &path);
// Index of the extension's dot in the last component, or npos.
size_t extension_dot(const std::string &path);
// The extension with its dot, in lower case; empty without one.
std::string extension_of(const std::string &path);
// The name up to (not including) its last component, separator kept.
std::string folder_part(const std::string &path);

#endif
