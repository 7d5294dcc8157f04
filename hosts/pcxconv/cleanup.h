// Temporary files to remove if the process is interrupted: the outputs being
// written, their spools and standard input's copy. Jobs on several threads
// register and release names; the signal handler only reads fixed slots.
#ifndef PCXCONV_CLEANUP_H
#define PCXCONV_CLEANUP_H

#include <string>

// Returns the slot holding `path`, or -1 when every slot is taken (the file
// is then only removed by the normal paths).
int cleanup_register(const std::string &path);
void cleanup_release(int slot);

// On an interrupt (Ctrl-C) the files are removed, an open progress line is
// ended, and the process ends with status 130: natively by the signal itself
// (which shells report as 128 + 2), on Windows by that exit code.
void install_interrupt_cleanup();
// Writing the progress line, between these two calls: an interrupt waits for
// a writer inside them before it ends the line, and once it has begun no
// writer gets in (cleanup_line_begin answers false: write nothing). `open`:
// the bar is left on the terminal's line (a newline ends it first).
bool cleanup_line_begin();
void cleanup_line_end(bool open);

#endif
