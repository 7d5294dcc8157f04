// An output file that appears under its name only when it is complete: it is
// written under a temporary name in the same folder and renamed at the end,
// so a failed conversion leaves nothing half-written behind.
#ifndef PCXCONV_OUTPUT_FILE_H
#define PCXCONV_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

struct OutputFile {
    std::FILE *file;
    std::string path;      // the final name
    std::string tempPath;  // the name while it is being written
    int errorNumber;       // errno of the first failed write or seek, 0 if none
};

bool output_create(OutputFile *output, const std::string &path, std::string *error);
// Writes at an absolute position (the file grows as needed).
bool output_write_at(OutputFile *output, uint64_t position, const void *data, size_t bytes);
// Writes at the current position, after what was written last.
bool output_append(OutputFile *output, const void *data, size_t bytes);
// Closes the file and gives it its final name.
bool output_commit(OutputFile *output, std::string *error);
// Closes and removes the temporary file; safe to call after a commit.
void output_discard(OutputFile *output);

// Removes a temporary file left open when the process is interrupted.
void install_interrupt_cleanup();

#endif
