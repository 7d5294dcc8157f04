// The one place that opens outputs, and knows regular files from the rest.
// A regular file (or a new name) is written under a temporary name in the
// same folder and renamed when complete, keeping the permission bits of the
// file it replaces, so a failed conversion leaves nothing half-written. A
// device, a FIFO or standard output is written in place and never renamed
// over. A writer that places its data by position (BMP) gets a spool for
// those: a temporary file, copied to the target when complete.
#ifndef PCXCONV_OUTPUT_FILE_H
#define PCXCONV_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "files.h"

// The name for standard output.
constexpr const char *kStandardStream = "-";

enum class OutputKind { Regular, InPlace };

struct OutputFile {
    std::FILE *file;    // where the writer's bytes go
    std::FILE *target;  // in place with a spool: the device, FIFO or standard output
    OutputKind kind;
    std::string path;      // the final name, or "-"
    std::string tempPath;  // the temporary name or the spool, while it exists
    int cleanupSlot;
    bool noClobber;
    bool kept;  // --no-clobber found the name taken at the end: nothing written
    FileStatus replaced;
    int errorNumber;  // errno of the first failed write or seek, 0 if none
};

// What the plan asks before any output is opened.
// Whether this process may write the existing file `path` (through links),
// as the system's own access check says; errno-style code in `errorNumber`.
bool output_writable(const std::string &path, int *errorNumber);
enum class LinkKind { NotLink, Target, Dangling, Loop };
// For a name that is a symbolic link, the file it finally names (`target`);
// Dangling when that does not exist, Loop when the links lead back to
// themselves and name no file.
LinkKind output_link_target(const std::string &path, std::string *target);
// Creates `folder` and any missing parents; `error` gets the system's text.
bool make_folders(const std::string &folder, std::string *error);
bool standard_output_is_terminal();

// `randomAccess`: the writer calls output_write_at.
bool output_open(OutputFile *output, const std::string &path, bool randomAccess, bool noClobber,
                 std::string *error);
// Writes at an absolute position (the file grows as needed).
bool output_write_at(OutputFile *output, uint64_t position, const void *data, size_t bytes);
// Writes at the current position, after what was written last.
bool output_append(OutputFile *output, const void *data, size_t bytes);
// Tells the system the output's length before it is written, so that a
// file (or a spool) can have its room set aside at once where the system
// does that cheaply, instead of block by block as the writes come; the
// file's length is still what is written. Nothing for a stream, a device or
// a system without the call.
void output_reserve(OutputFile *output, uint64_t bytes);
// Completes the output: renames a regular file into place, copies a spool.
bool output_commit(OutputFile *output, std::string *error);
// Closes and removes what is temporary; safe to call after a commit.
void output_discard(OutputFile *output);

// Writes all of `from` (open for reading) to `path`, as output_open,
// output_append and output_commit write an output; `kept` as OutputFile's.
bool output_copy_file(std::FILE *from, const std::string &path, bool noClobber, bool *kept,
                      std::string *error);

#endif
