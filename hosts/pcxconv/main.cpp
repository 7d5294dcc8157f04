// pcxconv: converts PCX images and DCX containers through the import filter,
// loaded and driven the way the toolkit's host drives it. The run is a short
// pipeline: the command line, a plan of jobs, a pool that converts them side
// by side, and a summary.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cleanup.h"
#include "convert.h"
#include "files.h"
#include "filter_api.h"
#include "image.h"
#include "info.h"
#include "options.h"
#include "plan.h"
#include "pool.h"
#include "progress.h"
#include "windows_headers.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Memory or a thread that a job cannot get outside its writer's steps (which
// fail on their own) fails that job alone: reported with its page, counted,
// its output abandoned by its writer (writer.h), and the run goes on.
JobResult convert_job(const FilterApi &api, const PageJob &job, const ConvertSettings &settings,
                      ProgressSlot *slot, std::string *error) {
    try {
        return convert_page(api, job, settings, slot, error);
    } catch (const std::exception &) {
        std::string name = job.pages.size() == 1
                               ? page_label(job.source->name, job.pageCount, job.pages.front())
                               : job.source->name;
        *error = name + ": " + resource_failure_text();
        return JobResult::Failed;
    }
}

int run_conversions(const FilterApi &api, const Options &options, Plan *plan, Progress *progress) {
    ConvertSettings settings{};
    settings.lenient = options.lenient;
    settings.noClobber = options.noClobber;
    settings.partial = options.partial;
    settings.strict = options.strict;
    settings.quiet = options.quiet;
    settings.writer.pngLevel = options.pngLevel;
    uint32_t workers = options.jobs > 0 ? static_cast<uint32_t>(options.jobs) : processor_count();
    if (workers > plan->jobs.size()) {
        workers = static_cast<uint32_t>(plan->jobs.size() > 0 ? plan->jobs.size() : 1);
    }
    // With jobs side by side each file compresses on one thread; a lone job
    // has the machine to itself.
    settings.writer.threads = workers > 1 ? 1 : 0;
    progress_begin(progress, static_cast<uint32_t>(plan->jobs.size()), workers);
    std::atomic<size_t> failed{0};
    run_pool(plan->jobs.size(), workers, [&](size_t index, uint32_t worker) {
        ProgressSlot slot = progress_slot(progress, worker);
        std::string error;
        JobResult result = convert_job(api, plan->jobs[index], settings, &slot, &error);
        if (result == JobResult::Failed || (result == JobResult::Kept && !options.quiet)) {
            progress_report(progress, error);
        }
        failed += result == JobResult::Failed || result == JobResult::Partial;
        progress_job_done(&slot);
    });
    progress_finish(progress);
    size_t failures = failed + plan->failed;
    size_t total = plan->jobs.size() + plan->failed + plan->kept;
    if (failures > 0 && total > 1) {
        progress_report(progress, std::to_string(failures) + " of " + std::to_string(total) +
                                      " conversions failed");
    }
    return failures > 0 ? kExitFailed : kExitOk;
}

int run(const std::vector<std::string> &arguments) {
    Options options;
    std::string error;
    if (parse_options(arguments, &options, &error) != ParseResult::Ok) {
        std::fprintf(stderr, "pcxconv: %s\n%s", error.c_str(), usage_line().c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(help_text().c_str(), stdout);
        return kExitOk;
    }
    std::string filterPath =
        options.filterPath.empty() ? default_filter_path() : options.filterPath;
    // Kept loaded until the process ends, as in a host that exits after its
    // work: unloading gains nothing, and the native module keeps its block
    // table for the life of the process.
    const FilterApi *filter = kept_filter(filterPath, &error);
    if (filter == nullptr) {
        std::fprintf(stderr, "pcxconv: %s: %s\n", filterPath.c_str(), error.c_str());
        return kExitFailed;
    }
    const FilterApi &api = *filter;
    if (options.version) {
        std::printf("pcxconv %s\nfilter: %s\n", PCXCONV_VERSION, api.get_ver());
        return kExitOk;
    }

    install_interrupt_cleanup();
    Progress progress;
    progress_init(&progress, !options.quiet);
    Plan plan;
    PlanResult planned = plan_run(api, options, &progress, &plan, &error);
    int result = kExitFailed;
    if (planned == PlanResult::Usage) {
        std::fprintf(stderr, "pcxconv: %s\n%s", error.c_str(), usage_line().c_str());
        result = kExitUsage;
    } else if (planned == PlanResult::Ok) {
        result = options.info ? (print_info(api, options, plan, &progress) ? kExitOk : kExitFailed)
                              : run_conversions(api, options, &plan, &progress);
    }
    plan_release(&plan);
    return result;
}

}  // namespace

#if defined(_WIN32)
// The wide-character entry point: every name arrives whole, whatever the
// ANSI code page, and is carried as UTF-8 from here on.
int wmain(int argc, wchar_t **argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(narrow(argv[i]));
    }
    return run(arguments);
}
#else
int main(int argc, char **argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
