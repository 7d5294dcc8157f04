/* A host linked against the module at build time: it calls the entry points
   by name through the import library, checks the answers it can know, and
   prints the module's version text. Exit status 0 when all hold. */
#include <stdio.h>
#include <string.h>

#include "tsfl.h"

int main(void) {
    static const uint8_t pcx[4] = {10, 5, 1, 8};
    static const uint8_t dcx[4] = {0xB1, 0x68, 0xDE, 0x3A};
    static const uint8_t other[4] = {'B', 'M', 0, 0};
    char text[64];
    int failures = 0;

    if (TSFLverify_img(pcx) != 1 || TSFLverify_img(dcx) != 1 || TSFLverify_img(other) != 0) {
        fprintf(stderr, "consumer: TSFLverify_img answers wrongly\n");
        ++failures;
    }
    if (TSFLimg_name(NULL, NULL) != ST_BADHANDLE) {
        fprintf(stderr, "consumer: a null image handle was accepted\n");
        ++failures;
    }
    memset(text, 0, sizeof text);
    TSFLerror_string(text, sizeof text);
    if (strcmp(text, "Invalid image handle.") != 0) {
        fprintf(stderr, "consumer: last error \"%s\"\n", text);
        ++failures;
    }
    printf("%s\n", TSFLget_ver());
    return failures == 0 ? 0 : 1;
}
