#include "plan.h"

#include <map>
#include <utility>

#include "image.h"
#include "output_file.h"
#include "pool.h"

namespace {

bool is_pcx_name(const std::string &name) {
    std::string extension = extension_of(name);
    return extension == ".pcx" || extension == ".dcx";
}

bool names_folder(const std::string &name) {
    return (!name.empty() && is_separator(name.back())) ||
           file_status(name).kind == FileKind::Folder;
}

// How the names on the command line divide into inputs and an output.
struct Layout {
    std::vector<std::string> inputs;
    std::string outputFile;  // one input's output, or "-"
    std::string folder;      // the outputs' folder
};

Layout divide_names(const Options &options) {
    Layout layout;
    layout.inputs = options.names;
    if (options.info) {
        return layout;
    }
    if (!options.outputFolder.empty()) {
        layout.folder = options.outputFolder;
        return layout;
    }
    size_t count = options.names.size();
    const std::string &last = options.names.back();
    if (count >= 2 && last != kStandardStream && names_folder(last)) {
        layout.folder = last;
        layout.inputs.pop_back();
    } else if (count == 2 && !is_pcx_name(last)) {
        // "INPUT OUTPUT"; a second PCX or DCX name is an input, never an output.
        layout.outputFile = last;
        layout.inputs.pop_back();
    }
    return layout;
}

// The format from --format, the output's extension or the default.
bool choose_format(const Options &options, const Layout &layout, OutputFormat *format,
                   std::string *error) {
    *format = options.format;
    if (!options.formatGiven && !layout.outputFile.empty() &&
        layout.outputFile != kStandardStream &&
        !format_from_extension(extension_of(layout.outputFile), format)) {
        *error = "cannot tell the format of '" + layout.outputFile +
                 "': name it .bmp, .png or .pnm (.ppm, .pgm, .pbm), or give --format";
        return false;
    }
    if (!format_available(*format)) {
        *error = "PNG output is not available in this build; use BMP or PNM";
        return false;
    }
    return true;
}

// NAME.EXT becomes NAME-N.EXT for page N of a file of several pages.
std::string numbered_name(const std::string &name, int32_t page) {
    size_t dot = extension_dot(name);
    std::string suffix = "-" + std::to_string(page);
    return dot == std::string::npos ? name + suffix
                                    : name.substr(0, dot) + suffix + name.substr(dot);
}

std::string stem_of(const std::string &name) {
    std::string base = base_name(name);
    size_t dot = extension_dot(base);
    return dot == std::string::npos ? base : base.substr(0, dot);
}

// Opens each input once through the filter, for its number of pages: side
// by side, since a page without its colour trailer where it belongs is read
// through to find it. Messages follow in the order of the inputs.
void plan_inputs(const FilterApi &api, const Layout &layout, uint32_t workers, Progress *progress,
                 Plan *plan) {
    size_t count = layout.inputs.size();
    plan->inputs.reserve(count);
    std::vector<std::string> errors(count);
    std::map<std::pair<uint64_t, uint64_t>, std::string> seen;
    for (size_t i = 0; i < count; ++i) {
        const std::string &name = layout.inputs[i];
        PlannedInput input{};
        input.ok = source_prepare(name, &input.source, &errors[i]);
        if (input.ok && input.source.hasId) {
            auto key = std::make_pair(input.source.id.device, input.source.id.inode);
            auto earlier = seen.find(key);
            if (earlier != seen.end()) {
                errors[i] = "is the same file as " + earlier->second + "; converted once";
                source_release(&input.source);
                input.ok = false;
                input.duplicate = true;
            } else {
                seen[key] = name;
            }
        }
        plan->inputs.push_back(input);
    }
    run_pool(count, workers, [&](size_t i, uint32_t) {
        PlannedInput &input = plan->inputs[i];
        OpenImage image;
        if (input.ok && (input.ok = image_open(api, input.source.path, &image, &errors[i]))) {
            input.pageCount = image.pageCount;
            image_close(api, &image);
        }
    });
    for (size_t i = 0; i < count; ++i) {
        if (!plan->inputs[i].ok) {
            progress_report(progress, layout.inputs[i] + ": " + errors[i]);
            plan->failed += !plan->inputs[i].duplicate;
        }
    }
}

// The output of page `page` (0-based) of `input`; empty after a report.
std::string output_name(const Options &options, const Layout &layout, const PlannedInput &input,
                        int32_t page, OutputFormat format, Progress *progress) {
    bool numbered = input.pageCount > 1 && options.page == 0;
    const std::string &name = input.source.name;
    if (layout.outputFile == kStandardStream) {
        if (numbered) {
            progress_report(progress, name + ": has " + std::to_string(input.pageCount) +
                                          " pages; give --page to write one to standard output");
            return std::string();
        }
        return layout.outputFile;
    }
    if (!layout.outputFile.empty()) {
        return numbered ? numbered_name(layout.outputFile, page + 1) : layout.outputFile;
    }
    if (name == kStandardStream) {
        progress_report(progress,
                        "-: standard input has no name to name the output after; "
                        "give OUTPUT (- for standard output)");
        return std::string();
    }
    std::string folder = folder_part(name);
    if (!layout.folder.empty()) {
        folder = layout.folder;
        if (!is_separator(folder.back())) {
            folder += '/';
        }
    }
    std::string stem = folder + stem_of(name);
    if (numbered) {
        stem += "-" + std::to_string(page + 1);
    }
    return stem + "." + format_extension(format);
}

// Names one output file however its folder is spelt ("a.png", "./a.png"):
// the folder by identity, then the name (in any case on Windows, whose file
// systems ignore it).
std::string output_key(const std::string &output) {
    std::string folder = folder_part(output);
    FileStatus status = file_status(folder.empty() ? "." : folder);
    std::string base = base_name(output);
#if defined(_WIN32)
    for (char &c : base) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
#endif
    if (status.kind != FileKind::Folder) {
        return folder + base;
    }
    return std::to_string(status.id.device) + ":" + std::to_string(status.id.inode) + "/" + base;
}

// The data-safety rules over every job; false after reporting a refusal.
bool check_outputs(const Options &options, Progress *progress, Plan *plan) {
    bool ok = true;
    std::map<std::string, const PageJob *> byName;
    std::vector<PageJob> kept;
    for (const PageJob &job : plan->jobs) {
        if (job.output == kStandardStream) {
            kept.push_back(job);
            continue;
        }
        std::string key = output_key(job.output);
        auto earlier = byName.find(key);
        if (earlier != byName.end()) {
            progress_report(progress, job.output + ": would be written twice (from " +
                                          earlier->second->source->name + " and " +
                                          job.source->name + ")");
            ok = false;
            continue;
        }
        byName[key] = &job;
        FileStatus status = file_status(job.output);
        if (status.kind == FileKind::Folder) {
            progress_report(progress, job.output + ": is a folder");
            ok = false;
            continue;
        }
        if (status.kind == FileKind::Missing) {
            kept.push_back(job);
            continue;
        }
        for (const PlannedInput &input : plan->inputs) {
            if (input.source.hasId && same_file(input.source.id, status.id)) {
                progress_report(progress, job.output + ": is the input " + input.source.name +
                                              "; it is not replaced");
                ok = false;
                break;
            }
        }
        if (options.noClobber) {
            progress_report(progress, job.output + ": exists; kept (--no-clobber)");
            plan->kept++;
            continue;
        }
        kept.push_back(job);
    }
    plan->jobs = kept;
    return ok;
}

}  // namespace

PlanResult plan_run(const FilterApi &api, const Options &options, Progress *progress, Plan *plan,
                    std::string *error) {
    *plan = Plan{};
    Layout layout = divide_names(options);
    size_t standardInputs = 0;
    for (const std::string &name : layout.inputs) {
        standardInputs += name == kStandardStream;
    }
    if (standardInputs > 1) {
        *error = "standard input (-) is named more than once";
        return PlanResult::Usage;
    }
    if (layout.inputs.empty()) {
        *error = "no input file";
        return PlanResult::Usage;
    }
    OutputFormat named;
    if (!options.info && layout.folder.empty() && layout.inputs.size() > 2 &&
        format_from_extension(extension_of(layout.inputs.back()), &named)) {
        *error = "several inputs write into a folder (-o FOLDER, or FOLDER/ last), not '" +
                 layout.inputs.back() + "'";
        return PlanResult::Usage;
    }
    OutputFormat format = options.format;
    if (!options.info && !choose_format(options, layout, &format, error)) {
        return PlanResult::Usage;
    }
    if (!layout.folder.empty() && file_status(layout.folder).kind != FileKind::Folder) {
        FileStatus status = file_status(layout.folder);
        progress_report(progress, layout.folder + ": " +
                                      (status.kind == FileKind::Missing ? "no such folder"
                                                                        : "is not a folder"));
        return PlanResult::Refused;
    }

    uint32_t workers = options.jobs > 0 ? static_cast<uint32_t>(options.jobs) : processor_count();
    plan_inputs(api, layout, workers, progress, plan);
    if (options.info) {
        return PlanResult::Ok;
    }
    bool ok = true;
    for (PlannedInput &input : plan->inputs) {
        if (!input.ok) {
            continue;
        }
        int32_t first = 0;
        int32_t last = input.pageCount - 1;
        if (options.page != 0) {
            if (options.page > input.pageCount) {
                progress_report(progress, input.source.name + ": there is no page " +
                                              std::to_string(options.page) + " (the file has " +
                                              std::to_string(input.pageCount) +
                                              (input.pageCount == 1 ? " page)" : " pages)"));
                input.ok = false;
                plan->failed++;
                continue;
            }
            first = last = options.page - 1;
        }
        for (int32_t page = first; page <= last; ++page) {
            std::string output = output_name(options, layout, input, page, format, progress);
            if (output.empty()) {
                ok = false;
                break;
            }
            plan->jobs.push_back(PageJob{&input.source, input.pageCount, page, output, format});
        }
    }
    ok = check_outputs(options, progress, plan) && ok;
    return ok ? PlanResult::Ok : PlanResult::Refused;
}

void plan_release(Plan *plan) {
    for (PlannedInput &input : plan->inputs) {
        source_release(&input.source);
    }
}
