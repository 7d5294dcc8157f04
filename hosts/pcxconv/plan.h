// From the command line to the run's list of jobs, decided once before any
// work starts: which names are inputs and which is the output, the output
// name of every page, and the rules that keep data safe (an output is never
// an input, never one of two jobs' outputs, in any case where its folder
// ignores case, never a folder and never a .pcx or .dcx name; --no-clobber
// keeps existing files, a file the user may not write is not replaced
// without --force, a link is written through to its target). A refusal here
// stops the run with nothing written; an input that cannot be read, or an
// output that may not be replaced, is reported and the others go on. A
// missing output folder is made once the plan stands. Pages that directory
// entries name again are found here, for the jobs to write them once.
#ifndef PCXCONV_PLAN_H
#define PCXCONV_PLAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert.h"
#include "filter_api.h"
#include "options.h"
#include "progress.h"
#include "source.h"

struct PlannedInput {
    Source source;
    int32_t pageCount;
    std::vector<int32_t> pages;  // the pages the run takes (0-based)
    // Of a file of several pages, where the filter reads each page's header
    // (kNoPosition for a page not to be reused: one that cannot be read, or
    // that warns, so that each of its repeats says so too).
    std::vector<uint64_t> positions;
    bool ok;
    bool duplicate;  // the same file as an earlier input: converted there
    std::string below;  // found by -r: its folder below the root ("a/b/"), mirrored under -o
};

// Plan::repeatOf for a job that writes its page itself.
constexpr size_t kNoJob = SIZE_MAX;

struct Plan {
    std::vector<PlannedInput> inputs;
    std::vector<PageJob> jobs;  // each points at its input's source
    // For each job of one page, the earlier job that writes the same page of
    // the same input in the same format (its file is copied), or kNoJob.
    std::vector<size_t> repeatOf;
    size_t failed;  // inputs and outputs reported as failed
    size_t kept;    // outputs skipped under --no-clobber
};

enum class PlanResult { Ok, Refused, Usage };

// Settles the format and the outputs; `error` receives a usage error.
PlanResult plan_run(const FilterApi &api, const Options &options, Progress *progress, Plan *plan,
                    std::string *error);
void plan_release(Plan *plan);

#endif
