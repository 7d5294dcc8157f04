// The plan printed instead of carried out (dry_run.h).
#include "dry_run.h"

#include <cstdio>

#include "files.h"

namespace {

// 1-based page numbers in the order written: "1, 3, 4".
std::string page_list(const std::vector<int32_t> &pages) {
    std::string list;
    for (int32_t page : pages) {
        if (!list.empty()) list += ", ";
        list += std::to_string(page + 1);
    }
    return list;
}

}  // namespace

std::string dry_run_line(const PageJob &job) {
    std::string line = job.source->name;
    if (job.pageCount > 1) {
        line += (job.pages.size() == 1 ? " page " : " pages ") + page_list(job.pages) + " of " +
                std::to_string(job.pageCount);
    }
    line += " -> " + job.output;
    if (job.output != kStandardStream && file_status(job.output).kind != FileKind::Missing) {
        line += " (replaces it)";
    }
    return line;
}

int print_dry_run(const Plan &plan) {
    for (const PageJob &job : plan.jobs) std::printf("%s\n", dry_run_line(job).c_str());
    std::fflush(stdout);
    return plan.failed > 0 ? 1 : 0;
}
