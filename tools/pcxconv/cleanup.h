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

void install_interrupt_cleanup();

#endif
