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

// "fax.dcx pages 1, 2 of 3", "a.pcx": an input and what is taken of it.
std::string input_pages(const std::string &name, int32_t pageCount,
                        const std::vector<int32_t> &pages) {
    std::string text = name;
    if (pageCount > 1) {
        text += (pages.size() == 1 ? " page " : " pages ") + page_list(pages) + " of " +
                std::to_string(pageCount);
    }
    return text;
}

}  // namespace

std::string dry_run_line(const PageJob &job) {
    std::string line = input_pages(job.source->name, job.pageCount, job.pages);
    // --join: "a.pcx + fax.dcx pages 2, 3 of 3 -> all.pdf"
    for (const JoinedInput &input : job.joined) {
        line += " + " + input_pages(input.source->name, input.pageCount, input.pages);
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
