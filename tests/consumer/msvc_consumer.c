/* A host linked by an MSVC-style linker against tspcx.lib alone, with no C
   runtime: the entry point's result is the process's exit status (0 when
   the module answers as it should). */
#include "tsfl.h"

int consumer_entry(void) {
    static const uint8_t dcx[4] = {0xB1, 0x68, 0xDE, 0x3A};
    static const char expected[] = "PCX/DCX File Reader V2.0";
    const char *version = TSFLget_ver();
    unsigned i;
    if (TSFLverify_img(dcx) != 1) {
        return 2;
    }
    for (i = 0; i < sizeof expected; ++i) {
        if (version[i] != expected[i]) {
            return 3;
        }
    }
    return TSFLimg_name(0, 0) == ST_BADHANDLE ? 0 : 4;
}
