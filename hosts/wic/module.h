// What the decoder's objects share within the module: its handle, and the
// counts that DllCanUnloadNow answers from.
#ifndef TSPCX_WIC_MODULE_H
#define TSPCX_WIC_MODULE_H

#include <windows.h>

HMODULE module_handle();

// Live objects (decoders, frames, factory locks) and open filter images;
// the module can be unloaded when both are 0.
void module_object_added();
void module_object_removed();
void module_image_opened();
void module_image_closed();
bool module_idle();

#endif
