// What the decoder's objects share within the module: the filter, bound once
// per process, the counts that DllCanUnloadNow answers from, and the COM
// error text that carries the filter's message to the caller.
#ifndef TSPCX_WIC_MODULE_H
#define TSPCX_WIC_MODULE_H

#include <windows.h>

#include <string>

#include "filter_api.h"

// The filter beside this module, loaded on first use; null when it cannot
// be loaded (`error` says why).
const FilterApi *module_filter(std::string *error);
HMODULE module_handle();

// Live objects (decoders, frames, factory locks) and open filter images;
// the module can be unloaded when both are 0.
void module_object_added();
void module_object_removed();
void module_image_opened();
void module_image_closed();
bool module_idle();

// Returns `result` after making `text` the thread's COM error description
// (IErrorInfo), as a caller's GetErrorInfo shows it.
HRESULT fail_with(HRESULT result, const std::string &text);

#endif
