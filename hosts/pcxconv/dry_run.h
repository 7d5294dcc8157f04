// --dry-run: the plan as lines on standard output, one per output file
// (which pages of which input go into it, and whether it replaces a file),
// with nothing written.
#ifndef PCXCONV_DRY_RUN_H
#define PCXCONV_DRY_RUN_H

#include <string>

#include "plan.h"

// "fax.dcx page 2 of 3 -> out/fax-2.png", with --join "a.pcx + fax.dcx pages
// 1, 2 of 3 -> all.pdf"; "(replaces it)" where a file is there.
std::string dry_run_line(const PageJob &job);

// Prints the plan's lines; the exit status the run would have had from its
// plan (1 when an input or output was already reported as failed).
int print_dry_run(const Plan &plan);

#endif
