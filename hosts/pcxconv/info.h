// --info: what the filter makes of each page, one line per page, or with
// --json one JSON object per page in an array for the run (written with
// nlohmann's JSON library, so every name is escaped as JSON needs).
#ifndef PCXCONV_INFO_H
#define PCXCONV_INFO_H

#include "filter_api.h"
#include "options.h"
#include "plan.h"
#include "progress.h"

// False when a file or page could not be read (each reported).
bool print_info(const FilterApi &api, const Options &options, const Plan &plan,
                Progress *progress);

#endif
