// PDF output in the Windows build, which has no PDF library: every step
// refuses, with a message that says so (pdf_writer.h).
#include "pdf_writer.h"

#include "writer.h"

namespace {

constexpr const char *kNoPdf =
    "this build of pcxconv writes no PDF (the Windows build has no PDF library)";

}  // namespace

bool pdf_begin(PdfWriter *, OutputFile *, int, int, bool, std::string *error) {
    *error = kNoPdf;
    return false;
}
bool pdf_begin_page(PdfWriter *, const DibImage &, const PageInfo &, std::string *error) {
    *error = kNoPdf;
    return false;
}
bool pdf_repeat_page(PdfWriter *, int32_t, const PageInfo &, std::string *error) {
    *error = kNoPdf;
    return false;
}
bool pdf_write_band(PdfWriter *, uint32_t, const uint8_t *, std::string *error) {
    *error = kNoPdf;
    return false;
}
bool pdf_finish(PdfWriter *, std::string *error) {
    *error = kNoPdf;
    return false;
}
void pdf_release(PdfWriter *) {}
