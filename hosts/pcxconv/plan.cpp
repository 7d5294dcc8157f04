// The run planned from the command line: inputs, outputs and the rules that keep data
// safe (plan.h).
#include "plan.h"

#include <cerrno>
#include <exception>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "image.h"
#include "naming.h"
#include "output_file.h"
#include "pool.h"
#include "tree.h"

namespace {

// A .pcx or .dcx name, in any case. Windows drops the dots and spaces that
// end a name, so there "a.pcx." names a.pcx.
bool is_pcx_name(const std::string &name) {
    std::string trimmed = name;
#if defined(_WIN32)
    while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' ')) trimmed.pop_back();
#endif
    std::string extension = extension_of(trimmed);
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
    std::vector<std::string> below;  // by input: its folder below a -r root, or empty
};

// --join: the last name is the one output (under -o FOLDER, in it), unless
// it cannot be one; plan_run refuses a layout without it.
Layout divide_join_names(const Options &options) {
    Layout layout;
    layout.inputs = options.names;
    const std::string &last = options.names.back();
    if (options.names.size() < 2 || is_pcx_name(last) || names_folder(last)) return layout;
    layout.folder = options.outputFolder;  // made if missing, as without --join
    layout.outputFile = last;
    if (!options.outputFolder.empty() && last != kStandardStream) {
        std::string folder = options.outputFolder;
        layout.outputFile = (is_separator(folder.back()) ? folder : folder + '/') + last;
    }
    layout.inputs.pop_back();
    return layout;
}

Layout divide_names(const Options &options) {
    if (options.join && !options.info) return divide_join_names(options);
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

// Three names or more whose last is not there, and is no .pcx or .dcx name
// (always an input): it reads as a folder to write into, not as an input.
bool names_missing_target(const Layout &layout) {
    if (!layout.folder.empty() || !layout.outputFile.empty() || layout.inputs.size() < 3) {
        return false;
    }
    const std::string &last = layout.inputs.back();
    if (last == kStandardStream || is_pcx_name(last)) return false;
    FileStatus status = file_status(last);
    return status.kind == FileKind::Missing && status.errorNumber == ENOENT;
}

// The format a name's extension gives, if it names one; `what` is the name
// for messages. False after a usage error: a name that contradicts -f.
bool format_of_name(const Options &options, const std::string &name, OutputFormat *format,
                    bool *named, std::string *error) {
    OutputFormat fromName;
    *named = format_from_extension(extension_of(name), &fromName);
    if (!*named) {
        return true;
    }
    if (!options.formatGiven) {
        *format = fromName;
        return true;
    }
    if (!formats_agree(fromName, options.format, format)) {
        *error = "-f " + std::string(format_extension(options.format)) +
                 " contradicts the name '" + name + "' (" + format_title(fromName) + ")";
        return false;
    }
    return true;
}

// The format from --format, the output's extension, the --name template's
// or the default.
bool choose_format(const Options &options, const Layout &layout, const std::string &nameText,
                   OutputFormat *format, std::string *error) {
    *format = options.format;
    bool named = false;
    if (!layout.outputFile.empty() && layout.outputFile != kStandardStream) {
        if (!format_of_name(options, layout.outputFile, format, &named, error)) {
            return false;
        }
        if (!named && !options.formatGiven) {
            *error = "cannot tell the format of '" + layout.outputFile +
                     "': name it .bmp, .png, .tif or .pnm (.ppm, .pgm, .pbm), or give --format";
            return false;
        }
    } else if (!nameText.empty() && !format_of_name(options, nameText, format, &named, error)) {
        return false;
    }
    return true;
}

// The template's text with its fields left out, for its extension: a
// template that spells its extension names the format.
std::string template_literal(const NameTemplate &name) {
    std::string text;
    for (const NamePiece &piece : name.pieces) {
        text += piece.field == NameField::Text ? piece.text : "x";
    }
    return name.hasExt ? std::string() : text;
}

// Opens each input once through the filter, for its number of pages (and
// for a conversion, where each page stands): side by side, since a page
// without its colour trailer where it belongs is read through to find it.
// Messages follow in the order of the inputs.
void plan_inputs(const FilterApi &api, const Options &options, const Layout &layout,
                 uint32_t workers, Progress *progress, Plan *plan) {
    size_t count = layout.inputs.size();
    plan->inputs.reserve(count);
    std::vector<std::string> errors(count);
    std::map<std::pair<uint64_t, uint64_t>, std::string> seen;
    for (size_t i = 0; i < count; ++i) {
        const std::string &name = layout.inputs[i];
        PlannedInput input{};
        if (i < layout.below.size()) input.below = layout.below[i];
        input.ok = source_prepare(api, name, &input.source, &errors[i]);
        // A join takes a file named twice twice, as it takes its pages.
        if (input.ok && input.source.hasId && !options.join) {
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
        try {
            if (input.ok && (input.ok = image_open(api, input.source.path, &image, &errors[i]))) {
                input.pageCount = image.pageCount;
                if (!options.info && image.pageCount > 1) {
                    input.positions = reusable_positions(api, &image, options.partial);
                }
                image_close(api, &image);
            }
        } catch (const std::exception &) {
            // Memory the input's opening cannot get fails that input alone.
            errors[i] = resource_failure_text();
            input.ok = false;
        }
    });
    for (size_t i = 0; i < count; ++i) {
        const PlannedInput &input = plan->inputs[i];
        if (!input.ok && !(input.duplicate && options.quiet)) {
            progress_report(progress, layout.inputs[i] + ": " + errors[i]);
        }
        plan->failed += !input.ok && !input.duplicate;
    }
}

// The name of the folder that holds `path`; empty for the current folder.
std::string parent_name(const std::string &path) {
    std::string folder = folder_part(path);
    while (!folder.empty() && is_separator(folder.back())) folder.pop_back();
    return base_name(folder);
}

// The output of `pages` (0-based) of `input`; empty after a report.
std::string output_name(const Options &options, const Layout &layout, const PlannedInput &input,
                        const std::vector<int32_t> &pages, OutputFormat format,
                        Progress *progress) {
    const std::string &name = input.source.name;
    int32_t page = pages.front() + 1;
    bool onePage = input.pages.size() == 1 || format_multi_page(format);
    if (layout.outputFile == kStandardStream) {
        if (!onePage) {
            progress_report(progress, name + ": has " + std::to_string(input.pageCount) +
                                          " pages; give --page to write one to standard output");
            return std::string();
        }
        return layout.outputFile;
    }
    if (!layout.outputFile.empty()) {
        return onePage ? layout.outputFile : numbered_name(layout.outputFile, page, input.pageCount);
    }
    std::string folder = folder_part(name);
    if (!layout.folder.empty()) {
        folder = layout.folder;
        if (!is_separator(folder.back())) {
            folder += '/';
        }
        // A tree is mirrored, unless the template places its files by folder.
        if (!options.name.hasFolder) folder += input.below;
    }
    std::string extension = format_extension(format);
    if (!options.name.pieces.empty()) {
        return folder + expand_name(options.name, stem_of(name), page, input.pageCount, extension,
                                    input.below, parent_name(name));
    }
    // A page of several is numbered, also when it is the only one taken, so
    // that pages taken one run at a time do not replace each other; a TIFF
    // holds them all.
    int32_t numberedPages = format_multi_page(format) ? 1 : input.pageCount;
    return default_output_name(folder, name, page, numberedPages, extension);
}

// Names one output file however its folder is spelt ("a.png", "./a.png"):
// the folder by identity, then the name, in one case where the folder finds
// names in any case (FAT, SMB, Windows), so that x.png and X.PNG are one
// file there. `ignoresCase` keeps each folder's answer for the run.
std::string output_key(const std::string &output, std::map<std::string, bool> *ignoresCase) {
    std::string folder = folder_part(output);
    FileStatus status = file_status(folder.empty() ? "." : folder);
    std::string place = status.kind != FileKind::Folder ? folder
                                                        : std::to_string(status.id.device) + ":" +
                                                              std::to_string(status.id.inode) + "/";
    auto known = ignoresCase->find(place);
    if (known == ignoresCase->end()) {
        known = ignoresCase->emplace(place, folder_ignores_case(folder)).first;
    }
    std::string base = base_name(output);
    return place + (known->second ? case_folded(base) : base);
}

// The input that is the file `status` describes, if one is.
const PlannedInput *input_at(const Plan &plan, const FileStatus &status) {
    if (status.kind == FileKind::Missing) return nullptr;
    for (const PlannedInput &input : plan.inputs) {
        if (input.source.hasId && same_file(input.source.id, status.id)) return &input;
    }
    return nullptr;
}

// The refusal of a name pcxconv never writes, however it came about (OUTPUT,
// --name, a folder's default names, a link's target); empty for the others.
std::string archive_refusal(const PageJob &job) {
    if (is_pcx_name(job.output)) {
        return job.output + ": is a .pcx or .dcx name, which pcxconv never writes";
    }
    if (!job.target.empty() && is_pcx_name(job.target)) {
        return job.output + ": is a link to a .pcx or .dcx file, which pcxconv never writes";
    }
    return std::string();
}

// Pages of one input that a template gives one name: "x.png: would be
// written by pages 1, 2 and 3 of fax.dcx; add {page} to --name".
std::string collision_message(const std::vector<const PageJob *> &jobs) {
    std::string pages;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (i > 0) pages += i + 1 == jobs.size() ? " and " : ", ";
        pages += std::to_string(jobs[i]->pages.front() + 1);
    }
    return jobs.front()->output + ": would be written by pages " + pages + " of " +
           jobs.front()->source->name + "; add {page} to --name to name each page";
}

// The data-safety rules over every job; false after reporting a refusal.
// An output the user may not replace is reported and left out; the others
// go on.
bool check_outputs(const Options &options, Progress *progress, Plan *plan) {
    bool ok = true;
    std::map<std::string, const PageJob *> byName;
    std::map<std::string, bool> ignoresCase;
    std::set<std::string> refused;
    std::vector<PageJob> kept;
    std::map<std::string, std::vector<const PageJob *>> samePages;
    for (PageJob &job : plan->jobs) {
        if (job.output == kStandardStream) {
            kept.push_back(job);
            continue;
        }
        // A symbolic link is written through: its target is the file.
        LinkKind link = output_link_target(job.output, &job.target);
        if (link == LinkKind::NotLink) job.target.clear();
        std::string refusal = archive_refusal(job);
        if (!refusal.empty() && input_at(*plan, file_status(job.output)) == nullptr) {
            // Once for a name that several pages would take.
            if (refused.insert(job.output).second) progress_report(progress, refusal);
            ok = false;
            continue;
        }
        if ((link == LinkKind::Dangling || link == LinkKind::Loop) && !options.noClobber) {
            progress_report(progress, job.output + (link == LinkKind::Loop
                                                        ? ": is a loop of symbolic links; not "
                                                          "written through"
                                                        : ": is a symbolic link to a missing "
                                                          "file; not written through"));
            plan->failed++;
            continue;
        }
        std::string key = output_key(job.target.empty() ? job.output : job.target, &ignoresCase);
        auto earlier = byName.find(key);
        if (earlier != byName.end() && earlier->second->source == job.source) {
            // Pages of one input: named together once, after the others.
            std::vector<const PageJob *> &pages = samePages[key];
            if (pages.empty()) pages.push_back(earlier->second);
            pages.push_back(&job);
            ok = false;
            continue;
        }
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
        if (status.kind == FileKind::Missing && link == LinkKind::NotLink) {
            kept.push_back(job);
            continue;
        }
        if (const PlannedInput *input = input_at(*plan, status)) {
            progress_report(progress, job.output + ": is the input " + input->source.name +
                                          "; it is not replaced");
            ok = false;
            continue;
        }
        if (options.noClobber) {
            if (!options.quiet) {
                progress_report(progress, job.output + ": exists; kept (--no-clobber)");
            }
            plan->kept++;
            continue;
        }
        int errorNumber = 0;
        if (status.kind == FileKind::Regular && !options.force &&
            !output_writable(job.output, &errorNumber)) {
            // As cp: a file the user may not write is not replaced.
            progress_report(progress, job.output + ": " + system_error_text(errorNumber));
            plan->failed++;
            continue;
        }
        kept.push_back(job);
    }
    for (const auto &collision : samePages)
        progress_report(progress, collision_message(collision.second));
    plan->jobs = kept;
    return ok;
}

// Plan::repeatOf: a job of one page whose page an earlier job writes, of the
// same input in the same format, copies that job's file.
void mark_repeated_jobs(Plan *plan) {
    std::map<const Source *, const std::vector<uint64_t> *> positionsOf;
    for (const PlannedInput &input : plan->inputs) positionsOf[&input.source] = &input.positions;
    std::map<std::tuple<const Source *, OutputFormat, uint64_t>, size_t> first;
    plan->repeatOf.assign(plan->jobs.size(), kNoJob);
    for (size_t j = 0; j < plan->jobs.size(); ++j) {
        const PageJob &job = plan->jobs[j];
        if (job.pages.size() != 1) continue;
        const std::vector<uint64_t> &positions = *positionsOf.at(job.source);
        auto page = static_cast<size_t>(job.pages.front());
        if (page >= positions.size() || positions[page] == kNoPosition) continue;
        auto found = first.emplace(std::make_tuple(job.source, job.format, positions[page]), j);
        if (!found.second) plan->repeatOf[j] = found.first->second;
    }
}

// -r: each folder among the inputs becomes the PCX and DCX files of its
// tree, each with its folder below the root; a tree without one is noted.
void expand_folders(const Options &options, Layout *layout, Progress *progress) {
    std::vector<std::string> inputs;
    std::vector<std::string> below;
    for (const std::string &name : layout->inputs) {
        if (name == kStandardStream || file_status(name).kind != FileKind::Folder) {
            inputs.push_back(name);
            below.emplace_back();
            continue;
        }
        std::vector<TreeFile> files;
        std::vector<std::string> problems;
        find_tree_files(name, options.followLinks, &files, &problems);
        for (const std::string &problem : problems) progress_report(progress, problem);
        if (files.empty() && !options.quiet) {
            progress_report(progress, name + ": holds no PCX or DCX file");
        }
        for (const TreeFile &file : files) {
            inputs.push_back(file.path);
            below.push_back(file.folder);
        }
    }
    layout->inputs = inputs;
    layout->below = below;
}

// The folders a mirrored tree's outputs go into, made once the plan stands.
bool make_output_folders(const Plan &plan, Progress *progress) {
    std::set<std::string> made;
    for (const PageJob &job : plan.jobs) {
        std::string folder = folder_part(job.output);
        if (folder.empty() || !made.insert(folder).second) continue;
        if (file_status(folder).kind == FileKind::Folder) continue;
        std::string message;
        if (!make_folders(folder, &message)) {
            progress_report(progress, folder + ": cannot create: " + message);
            return false;
        }
    }
    return true;
}

// The pages the run takes of one input (PlannedInput::pages); false, after
// a report, when it takes none.
bool take_pages(const Options &options, OutputFormat format, PlannedInput *input,
                Progress *progress, Plan *plan) {
    std::string error;
    if (!select_pages(options.pages, input->pageCount, &input->pages, &error,
                      format_multi_page(format))) {
        progress_report(progress, input->source.name + ": " + error);
        input->ok = false;
        plan->failed++;
        return false;
    }
    if (input->pages.empty()) {
        // An open range beyond a short file (2- of a one-page PCX) passes it over.
        if (!options.quiet) {
            progress_report(progress, input->source.name + ": has " +
                                          std::to_string(input->pageCount) +
                                          (input->pageCount == 1 ? " page" : " pages") +
                                          "; --pages takes none of them");
        }
        return false;
    }
    return true;
}

// Of several pages of one input, which repeat another (PageJob::repeats).
std::vector<int32_t> input_repeats(const PlannedInput &input) {
    if (input.pages.size() < 2) return {};
    return repeated_pages(input.positions, input.pages);
}

// --join: one job, the pages of every input in the order given. An input
// that cannot be read leaves the file unwritten, unless --skip-bad leaves
// it out.
void plan_join_job(const Options &options, const Layout &layout, OutputFormat format,
                   Progress *progress, Plan *plan) {
    std::vector<PlannedInput *> taken;
    for (PlannedInput &input : plan->inputs) {
        if (input.ok && take_pages(options, format, &input, progress, plan)) {
            taken.push_back(&input);
        }
    }
    if (plan->failed > 0 && !options.skipBad) {
        progress_report(progress, layout.outputFile +
                                      ": not written, since an input cannot be read (--skip-bad "
                                      "leaves it out)");
        return;
    }
    if (taken.empty()) return;
    const PlannedInput &first = *taken.front();
    PageJob job{&first.source, first.pageCount, first.pages, layout.outputFile, std::string(),
                format};
    job.repeats = input_repeats(first);
    for (size_t i = 1; i < taken.size(); ++i) {
        const PlannedInput &input = *taken[i];
        job.joined.push_back(
            JoinedInput{&input.source, input.pageCount, input.pages, input_repeats(input)});
    }
    plan->jobs.push_back(job);
}

// What makes a --join run a usage error; empty for none.
std::string join_refusal(const Options &options, const Layout &layout, OutputFormat format) {
    if (layout.outputFile.empty() || layout.outputFile == kStandardStream) {
        return options.outputFolder.empty()
                   ? "--join writes one file: name it last (OUTPUT.pdf or OUTPUT.tif)"
                   : "--join writes one file, not a folder of them: name it last (OUTPUT.pdf "
                     "or OUTPUT.tif)";
    }
    if (!format_multi_page(format)) {
        return "--join writes the pages into one file, a PDF or TIFF, not " +
               format_title(format);
    }
    return std::string();
}

// The jobs of one input: a job per page, or one for every page of a format
// that holds several.
bool plan_jobs(const Options &options, const Layout &layout, OutputFormat format,
               PlannedInput *input, Progress *progress, Plan *plan) {
    if (!take_pages(options, format, input, progress, plan)) return true;
    std::vector<std::vector<int32_t>> groups;
    if (format_multi_page(format)) {
        groups.push_back(input->pages);
    } else {
        for (int32_t page : input->pages) groups.push_back({page});
    }
    for (const std::vector<int32_t> &pages : groups) {
        std::string output = output_name(options, layout, *input, pages, format, progress);
        if (output.empty()) {
            return false;
        }
        PageJob job{&input->source, input->pageCount, pages, output, std::string(), format};
        job.repeats = input_repeats(*input);
        plan->jobs.push_back(job);
    }
    return true;
}

}  // namespace

PlanResult plan_run(const FilterApi &api, const Options &options, Progress *progress, Plan *plan,
                    std::string *error) {
    *plan = Plan{};
    Layout layout = divide_names(options);
    if (options.recursive) {
        expand_folders(options, &layout, progress);
        if (layout.inputs.empty()) return PlanResult::Ok;  // the trees' notes say so
    }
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
    if (!options.info) {
        if (standardInputs > 0 && layout.outputFile.empty()) {
            *error = "standard input has no name to name the output after; give OUTPUT "
                     "(- for standard output)";
            return PlanResult::Usage;
        }
        if (!options.name.pieces.empty() && !layout.outputFile.empty()) {
            *error = "--name names outputs after their inputs; give a folder or no OUTPUT";
            return PlanResult::Usage;
        }
        if (layout.outputFile == kStandardStream && !options.force &&
            standard_output_is_terminal()) {
            *error = "image data is not written to a terminal; redirect standard output, "
                     "or give --force";
            return PlanResult::Usage;
        }
    }
    OutputFormat named;
    if (!options.info && !options.join && layout.folder.empty() && layout.inputs.size() > 2 &&
        format_from_extension(extension_of(layout.inputs.back()), &named)) {
        *error = "several inputs write into a folder (-o FOLDER, or FOLDER/ last), not '" +
                 layout.inputs.back() + "'";
        return PlanResult::Usage;
    }
    if (!options.info && names_missing_target(layout)) {
        // As cp: a last name that is not there may be a folder meant to be
        // made, and is neither made nor read.
        *error = "target '" + layout.inputs.back() + "' is not a folder";
        return PlanResult::Usage;
    }
    OutputFormat format = options.format;
    if (!options.info &&
        !choose_format(options, layout, template_literal(options.name), &format, error)) {
        return PlanResult::Usage;
    }
    if (options.join && !options.info) {
        std::string refusal = join_refusal(options, layout, format);
        if (!refusal.empty()) {
            *error = refusal;
            return PlanResult::Usage;
        }
    }
    if (!options.info && format_multi_page(format) && options.name.hasPage) {
        *error = "--name: a " + format_title(format) + " holds every page, so {page} names none";
        return PlanResult::Usage;
    }
    bool makeFolder = false;
    if (!layout.folder.empty()) {
        FileStatus status = file_status(layout.folder);
        if (status.kind == FileKind::Missing) {
            makeFolder = true;
        } else if (status.kind != FileKind::Folder) {
            progress_report(progress, layout.folder + ": is not a folder");
            return PlanResult::Refused;
        }
    }

    uint32_t workers = options.jobs > 0 ? static_cast<uint32_t>(options.jobs) : processor_count();
    plan_inputs(api, options, layout, workers, progress, plan);
    if (options.info) {
        return PlanResult::Ok;
    }
    bool ok = true;
    if (options.join) {
        plan_join_job(options, layout, format, progress, plan);
    }
    for (PlannedInput &input : plan->inputs) {
        if (!options.join && input.ok &&
            !plan_jobs(options, layout, format, &input, progress, plan)) {
            ok = false;
        }
    }
    ok = check_outputs(options, progress, plan) && ok;
    mark_repeated_jobs(plan);
    if (ok && makeFolder && !plan->jobs.empty() && !options.dryRun) {
        std::string message;
        if (!make_folders(layout.folder, &message)) {
            progress_report(progress, layout.folder + ": cannot create: " + message);
            return PlanResult::Refused;
        }
    }
    if (ok && options.recursive && !options.dryRun && !make_output_folders(*plan, progress)) {
        return PlanResult::Refused;
    }
    return ok ? PlanResult::Ok : PlanResult::Refused;
}

void plan_release(Plan *plan) {
    for (PlannedInput &input : plan->inputs) {
        source_release(&input.source);
    }
}
