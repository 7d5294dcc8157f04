// pcxconv: converts PCX images and DCX containers through the import filter,
// loaded and driven the way the toolkit's host drives it. The run is a short
// pipeline: the command line, a plan of jobs, a pool that converts them side
// by side, and a summary.
#include <cstdio>
#include <exception>
#include <future>
#include <string>
#include <vector>

#include "cleanup.h"
#include "convert.h"
#include "dry_run.h"
#include "files.h"
#include "filter_api.h"
#include "image.h"
#include "info.h"
#include "options.h"
#include "output_file.h"
#include "plan.h"
#include "pool.h"
#include "progress.h"
#include "windows_headers.h"
#if defined(_WIN32)
#include "wildcards.h"
#endif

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
        std::string name = !job.joined.empty() ? job.output
                           : job.pages.size() == 1
                               ? page_label(job.source->name, job.pageCount, job.pages.front())
                               : job.source->name;
        *error = name + ": " + resource_failure_text();
        return JobResult::Failed;
    }
}

// A job whose page an earlier job writes (Plan::repeatOf) copies that job's
// file once it is written whole: the bytes converting the page again would
// give. False, with nothing done, when there is no such file to read (the
// earlier job failed, or wrote a device): the page is then converted.
bool copy_earlier_output(const PageJob &earlier, JobResult earlierResult, const PageJob &job,
                         const ConvertSettings &settings, JobResult *result, std::string *error) {
    const std::string &from = earlier.target.empty() ? earlier.output : earlier.target;
    if (earlierResult != JobResult::Written || file_status(from).kind != FileKind::Regular) {
        return false;
    }
    std::FILE *source = file_open(from, "rb");
    if (source == nullptr) return false;
    const std::string &path = job.target.empty() ? job.output : job.target;
    std::string message;
    bool kept = false;
    bool copied = output_copy_file(source, path, settings.noClobber, &kept, &message);
    std::fclose(source);
    *result = copied ? JobResult::Written : kept ? JobResult::Kept : JobResult::Failed;
    if (!copied) *error = job.output + ": " + message;
    return true;
}

int run_conversions(const FilterApi &api, const Options &options, Plan *plan, Progress *progress) {
    ConvertSettings settings{};
    settings.lenient = options.lenient;
    settings.noClobber = options.noClobber;
    settings.partial = options.partial;
    settings.strict = options.strict;
    settings.quiet = options.quiet;
    settings.writer.pngLevel = options.pngLevel;
    settings.writer.tiffCompression = options.tiffCompression;
    settings.writer.pdfArchival = options.pdfa;
    settings.skipBad = options.skipBad;
    settings.dpi = options.dpi;
    uint32_t workers = options.jobs > 0 ? static_cast<uint32_t>(options.jobs) : processor_count();
    if (workers > plan->jobs.size()) {
        workers = static_cast<uint32_t>(plan->jobs.size() > 0 ? plan->jobs.size() : 1);
    }
    // With jobs side by side each file compresses on one thread; a lone job
    // has the machine to itself.
    settings.writer.threads = workers > 1 ? 1 : 0;
    progress_begin(progress, static_cast<uint32_t>(plan->jobs.size()), workers);
    std::atomic<size_t> failed{0};
    // Each job's result, for the jobs that repeat its page: a job takes the
    // jobs in order, so the earlier job is under way when its repeat waits.
    std::vector<std::promise<JobResult>> results(plan->jobs.size());
    std::vector<std::shared_future<JobResult>> finished;
    for (std::promise<JobResult> &promise : results) {
        finished.push_back(promise.get_future().share());
    }
    run_pool(plan->jobs.size(), workers, [&](size_t index, uint32_t worker) {
        ProgressSlot slot = progress_slot(progress, worker);
        std::string error;
        JobResult result = JobResult::Failed;
        size_t earlier = index < plan->repeatOf.size() ? plan->repeatOf[index] : kNoJob;
        if (earlier == kNoJob ||
            !copy_earlier_output(plan->jobs[earlier], finished[earlier].get(), plan->jobs[index],
                                 settings, &result, &error)) {
            result = convert_job(api, plan->jobs[index], settings, &slot, &error);
        }
        results[index].set_value(result);
        if (result == JobResult::Failed || (result == JobResult::Kept && !options.quiet)) {
            progress_report(progress, error);
        }
        if (options.verbose && (result == JobResult::Written || result == JobResult::Partial)) {
            progress_report(progress, "wrote " + plan->jobs[index].output);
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

// -V without a filter to load: pcxconv's own version still says which
// pcxconv this is, and the message what is wrong with the filter.
int print_version_without_filter(const std::string &filterPath, const std::string &error) {
    std::printf("pcxconv %s\n", PCXCONV_VERSION);
    std::fflush(stdout);
    std::string module = base_name(filterPath);
    if (file_status(filterPath).kind == FileKind::Missing) {
        std::fprintf(stderr, "pcxconv: the PCX filter (%s) is missing: %s\n", module.c_str(),
                     filterPath.c_str());
    } else {
        std::fprintf(stderr, "pcxconv: the PCX filter (%s) cannot be loaded: %s: %s\n",
                     module.c_str(), filterPath.c_str(), error.c_str());
    }
    return kExitFailed;
}

int run(const std::vector<std::string> &arguments) {
    Options options;
    std::string error;
    if (parse_options(arguments, &options, &error) != ParseResult::Ok) {
        std::fprintf(stderr, "pcxconv: %s\n%s", error.c_str(), usage_line().c_str());
        return kExitUsage;
    }
#if defined(_WIN32)
    options.names = expand_wildcards(options.names);  // cmd.exe and PowerShell do not
#endif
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
    if (filter == nullptr && options.version) {
        return print_version_without_filter(filterPath, error);
    }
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
    progress_init(&progress, !options.quiet && !options.dryRun, options.progressMode);
    Plan plan;
    PlanResult planned = plan_run(api, options, &progress, &plan, &error);
    int result = kExitFailed;
    if (planned == PlanResult::Usage) {
        std::fprintf(stderr, "pcxconv: %s\n%s", error.c_str(), usage_line().c_str());
        result = kExitUsage;
    } else if (planned == PlanResult::Ok) {
        result = options.info ? (print_info(api, options, plan, &progress) ? kExitOk : kExitFailed)
                 : options.dryRun ? print_dry_run(plan)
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
