// PDF output through qpdf, over the output file; a document's images encoded
// on the ordered pool's threads into a spool (pdf_writer.h).
#include "pdf_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

// qpdf's shared pointers as std::shared_ptr, without its transition warning.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include "files.h"
#include "ordered_pool.h"
#include "palette.h"
#include "png_filters.h"
#include "tiff_writer.h"
#include "writer.h"

namespace {

// A spooled image is read back for qpdf this much at a time.
constexpr size_t kReadBackBytes = 1u << 20;
// The resolution of a page that gives none: a pixel a point.
constexpr double kPointsPerInch = 72.0;

// Fax images are stored as CCITT Group 4 and the other three through Flate; the kind also settles
// the colour space and the decode parameters.
enum class ImageKind { Fax, Grey, Indexed, Rgb };

}  // namespace

// What a page's image is and where its data went in the spool; kept for
// every page until the document is written (a few hundred bytes a page).
struct PdfPage {
    ImageKind kind;
    uint32_t width, height;
    uint16_t bitsPerComponent;
    // Without the padding to four bytes that DIB rows have, so it can be less than the stride of
    // the bands.
    uint32_t rowBytes;    // of the rows in the image's sample form
    bool predicted;       // PNG predictors before Flate
    bool invert;          // a fax page whose DIB is black-is-zero
    std::string palette;  // /Indexed: RGB triples, every index of the depth
    int16_t hDpi, vDpi;
    int32_t imageOf;  // the page whose image this page shows (itself, or an earlier one)
    uint64_t spoolOffset, spoolBytes;
};

// A page in flight: its rows in the image's sample form, top down, then
// encoded on an encoder thread. It holds its own record of the page, since
// the pages' records grow (and move) as later pages begin.
struct PendingPage {
    size_t index;
    PdfPage page;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> encoded;
    // Set on an encoder thread and read only after the pool has given the page back; the pool's
    // mutex makes the result visible to the reader.
    bool ok;
};

// An encoder thread reads only the level here and otherwise works on its own PendingPage. The page
// records, the spool and the queue belong to the calling thread and need no lock.
struct PdfState {
    OutputFile *output;
    std::FILE *spool;
    // The end of the spool so far, which becomes the next image's offset.
    uint64_t spoolSize;
    uint32_t threads;
    int level;
    std::vector<PdfPage> pages;  // by page index
    // The page being received.
    bool pageOpen;
    size_t current;
    uint32_t row;
    uint64_t stride;
    // Owns the open page until end_page moves it to the queue of pages in flight.
    std::unique_ptr<PendingPage> gathering;
    OrderedPool encoders;
    bool encodersStarted;
    // Owns the pages handed to the pool, which holds bare pointers. Its order must stay that of
    // the submissions, because a page taken back is matched to the front of this queue.
    std::deque<std::unique_ptr<PendingPage>> inFlight;
    bool archival;            // PDF/A-2b
    std::string srgbProfile;  // the output intent's ICC profile, when archival
};

namespace {

// Grey levels in index order (0, 17, ... 255 for 4 bits): the indices are
// the greys themselves.
bool is_grey_ramp(const DibImage &dib) {
    // The step is 255 / (count - 1): with 4 bits, count is 16 and index 3 must be 3 * 255 / 15 =
    // 51. A palette with fewer entries than the depth allows is never a ramp.
    uint32_t count = 1u << dib.bitCount;
    if (dib.bitCount == 24 || palette_of(dib).count != count) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!palette_entry_is(dib, i, static_cast<uint8_t>(i * 255 / (count - 1)))) return false;
    }
    return true;
}

// Chooses how the page is stored. Pure black and white goes to Group 4, 24-bit colour to RGB, a
// grey ramp to grey, and the rest, such as a 1-bit page in red and white, keeps its palette.
PdfPage page_of_dib(const DibImage &dib, const PageInfo &info) {
    PdfPage page{};
    page.width = static_cast<uint32_t>(dib.width);
    page.height = static_cast<uint32_t>(dib.height);
    page.hDpi = info.hDpi;
    page.vDpi = info.vDpi;
    page.imageOf = info.index;
    page.bitsPerComponent = dib.bitCount == 24 ? 8 : dib.bitCount;
    // Rounds up to whole bytes: 13 pixels of 1 bit take (13 + 7) / 8 = 2 bytes. The product is
    // formed in 64 bits so that a wide page does not overflow it.
    page.rowBytes =
        static_cast<uint32_t>((static_cast<uint64_t>(dib.width) * dib.bitCount + 7) / 8);
    bool blackAndWhite =
        dib.bitCount == 1 && ((palette_entry_is(dib, 0, 0) && palette_entry_is(dib, 1, 255)) ||
                              (palette_entry_is(dib, 0, 255) && palette_entry_is(dib, 1, 0)));
    if (blackAndWhite) {
        page.kind = ImageKind::Fax;
        // Group 4's rows are white-is-zero.
        page.invert = palette_entry_is(dib, 0, 0);
    } else if (dib.bitCount == 24) {
        page.kind = ImageKind::Rgb;
        page.predicted = true;
    } else if (dib.bitCount != 1 && is_grey_ramp(dib)) {
        page.kind = ImageKind::Grey;
        // Below 8 bits several greys share a byte, and the predictors work on whole bytes, so only
        // 8-bit grey is filtered.
        page.predicted = dib.bitCount == 8;
    } else {
        // Predictors would subtract palette indices, which say nothing of
        // their neighbours: indices go in as they are.
        page.kind = ImageKind::Indexed;
        Palette palette = palette_of(dib);
        // Takes three bytes for each index of the depth, 48 for 4 bits and 768 for 8, whatever
        // number of colours the DIB uses, so no index in the rows lies beyond the table.
        page.palette.assign(reinterpret_cast<const char *>(palette.rgb),
                            static_cast<size_t>(3u << dib.bitCount));
    }
    return page;
}

// A DIB row (BGR, the DIB's palette indices) in the image's sample form.
void convert_row(const PdfPage &page, const uint8_t *row, uint8_t *line) {
    // PDF wants red first where the DIB has blue first, so the outer bytes of each pixel change
    // places.
    if (page.kind == ImageKind::Rgb) {
        for (uint32_t i = 0; i + 3 <= page.rowBytes; i += 3) {
            line[i] = row[i + 2];
            line[i + 1] = row[i + 1];
            line[i + 2] = row[i];
        }
    } else if (page.invert) {
        for (uint32_t i = 0; i < page.rowBytes; ++i) line[i] = static_cast<uint8_t>(~row[i]);
    } else {
        std::memcpy(line, row, page.rowBytes);
    }
}

// The rows, each behind the PNG filter byte its residues chose, as
// /Predictor 15 reads them.
std::vector<uint8_t> predicted_rows(const PdfPage &page, const std::vector<uint8_t> &rows) {
    // The distance in bytes to the same sample of the pixel on the left. Only RGB and 8-bit grey
    // come here, so it is 3 or 1.
    uint32_t bpp = page.kind == ImageKind::Rgb ? 3 : 1;
    size_t filtered = png_filtered_row_bytes(page.rowBytes);
    std::vector<uint8_t> out(filtered * page.height);
    std::vector<uint8_t> zeros(page.rowBytes, 0);
    for (uint32_t r = 0; r < page.height; ++r) {
        const uint8_t *row = rows.data() + static_cast<size_t>(r) * page.rowBytes;
        // The row above the first one counts as zeros, as the PNG filters define it. Later rows
        // use the unfiltered row above, which is why the output goes to a separate buffer.
        const uint8_t *prior = r > 0 ? row - page.rowBytes : zeros.data();
        PngFilter filter = png_choose_filter(row, prior, page.rowBytes, bpp, kFilterPaeth);
        png_filter_row(filter, row, prior, page.rowBytes, bpp, out.data() + r * filtered);
    }
    return out;
}

bool deflate_bytes(const std::vector<uint8_t> &data, int level, std::vector<uint8_t> *out) {
    // compressBound gives the largest size the result can have, so compress2 cannot run out of
    // room; it then sets `bytes` to the size used, and the buffer is cut to that.
    uLongf bytes = compressBound(static_cast<uLong>(data.size()));
    out->resize(bytes);
    if (compress2(out->data(), &bytes, data.data(), static_cast<uLong>(data.size()), level) !=
        Z_OK) {
        return false;
    }
    out->resize(bytes);
    return true;
}

// Runs on an encoder thread, or on the caller's when there are none. The rows are used up on the
// way, so that a finished page waiting to be spooled holds only its encoded bytes.
bool encode_image(const PdfPage &page, int level, PendingPage *pending) {
    if (page.kind == ImageKind::Fax) {
        return tiff_encode_g4(page.width, page.height, std::move(pending->rows), &pending->encoded);
    }
    if (page.predicted) {
        std::vector<uint8_t> filtered = predicted_rows(page, pending->rows);
        // Swapping with an empty vector gives the memory back, where clear() would keep it. The
        // filtered copy is as large as the rows, so they go before the compression starts.
        std::vector<uint8_t>().swap(pending->rows);
        return deflate_bytes(filtered, level, &pending->encoded);
    }
    bool ok = deflate_bytes(pending->rows, level, &pending->encoded);
    std::vector<uint8_t>().swap(pending->rows);
    return ok;
}

std::string spool_failure(int errorNumber) {
    // A zero means that the failing call left no reason in errno, and a general input/output error
    // is reported in its place.
    return "cannot write the PDF's images to a temporary file: " +
           system_error_text(errorNumber != 0 ? errorNumber : EIO);
}

// The oldest page in flight: its encoded image onto the end of the spool.
bool spool_encoded(PdfState *pdf, PendingPage *pending, std::string *error) {
    if (!pending->ok) {
        *error = "could not compress a page for the PDF";
        return false;
    }
    // The record in `pages` gets the offset and size, not the pending page's copy, because
    // write_document reads only the former.
    PdfPage &page = pdf->pages[pending->index];
    page.spoolOffset = pdf->spoolSize;
    page.spoolBytes = pending->encoded.size();
    // Cleared first so that an old error is not reported for this write.
    errno = 0;
    if (std::fwrite(pending->encoded.data(), 1, pending->encoded.size(), pdf->spool) !=
        pending->encoded.size()) {
        *error = spool_failure(errno);
        return false;
    }
    // Moves on only after a complete write, so the offsets of later images match the bytes in the
    // spool.
    pdf->spoolSize += page.spoolBytes;
    return true;
}

bool spool_in_flight(PdfState *pdf, TakeUntil until, std::string *error) {
    // The returned pointer serves only as a sign that the oldest page is done; the queue's front
    // is that same page and owns it.
    while (ordered_pool_take(&pdf->encoders, until) != nullptr) {
        // The pool gives the pages back in the order they went in.
        std::unique_ptr<PendingPage> pending = std::move(pdf->inFlight.front());
        pdf->inFlight.pop_front();
        // A page that failed has already left the queue, and its memory is freed on return.
        if (!spool_encoded(pdf, pending.get(), error)) return false;
    }
    return true;
}

// The ordered pool's job; nothing may throw on its threads.
void encode_job(PdfState *pdf, void *job) {
    auto *pending = static_cast<PendingPage *>(job);
    try {
        // The result is only noted here. spool_encoded turns a false into an error message later,
        // on the calling thread.
        pending->ok = encode_image(pending->page, pdf->level, pending);
    } catch (const std::bad_alloc &) {
        pending->ok = false;
    }
}

// Closes the page being received and hands it to the encoders. It does nothing when no page is
// open, so each step that begins, repeats or finishes can call it first.
bool end_page(PdfState *pdf, std::string *error) {
    if (!pdf->pageOpen) return true;
    pdf->pageOpen = false;
    if (pdf->row != pdf->pages[pdf->current].height) {
        *error = "the page ended before its last row";
        return false;
    }
    // The bare pointer is fetched before the move leaves `gathering` null. The queue owns the page
    // before the pool sees it, since without threads the encoding happens inside the submit.
    PendingPage *pending = pdf->gathering.get();
    pdf->inFlight.push_back(std::move(pdf->gathering));
    ordered_pool_submit(&pdf->encoders, pending);
    // Moves pages that are already done to the spool without waiting, which frees their memory
    // early.
    return spool_in_flight(pdf, TakeUntil::Done, error);
}

bool start_encoders(PdfState *pdf, int32_t pageCount, std::string *error) {
    if (pdf->encodersStarted) return true;
    // One thread encodes on the caller's; more, as many as the pages need.
    uint32_t count =
        pdf->threads > 1 ? std::min(pdf->threads, static_cast<uint32_t>(pageCount)) : 0;
    PdfState *state = pdf;
    if (!ordered_pool_start(
            &pdf->encoders, count, pdf->threads + 1,
            [state](void *job, uint32_t) { encode_job(state, job); }, error)) {
        return false;
    }
    pdf->encodersStarted = true;
    return true;
}

// Reads the spooled images back for qpdf as it writes each one.
class SpoolProvider : public QPDFObjectHandle::StreamDataProvider {
public:
    explicit SpoolProvider(PdfState *pdf) : pdf_(pdf) {}
    void add(QPDFObjGen image, size_t page) { pageOfImage_[image] = page; }
    void provideStreamData(QPDFObjGen const &image, Pipeline *pipeline) override {
        const PdfPage &page = pdf_->pages.at(pageOfImage_.at(image));
        // At most 1 MiB is held at once: an image of 2.5 MiB passes in pieces of 1, 1 and 0.5 MiB.
        std::vector<uint8_t> piece(
            static_cast<size_t>(std::min<uint64_t>(page.spoolBytes, kReadBackBytes)));
        uint64_t done = 0;
        while (done < page.spoolBytes) {
            auto wanted =
                static_cast<size_t>(std::min<uint64_t>(page.spoolBytes - done, kReadBackBytes));
            errno = 0;
            // Each piece is sought by its own offset, so images may be asked for in any order. A
            // stdio stream also needs repositioning between its last write and its first read.
            if (!file_seek(pdf_->spool, page.spoolOffset + done) ||
                std::fread(piece.data(), 1, wanted, pdf_->spool) != wanted) {
                // The interface has no way to return an error, so it travels as an exception
                // through qpdf to pdf_finish, which turns it into a message.
                throw std::runtime_error("cannot read back the PDF's images: " +
                                         system_error_text(errno != 0 ? errno : EIO));
            }
            pipeline->write(piece.data(), wanted);
            done += wanted;
        }
        // Tells the pipeline that the stream's data is complete.
        pipeline->finish();
    }

private:
    PdfState *pdf_;
    std::map<QPDFObjGen, size_t> pageOfImage_;
};

// qpdf's output, into the output file in order.
class OutputPipeline : public Pipeline {
public:
    // The null is the next pipeline: this one is the end of the chain.
    explicit OutputPipeline(OutputFile *output) : Pipeline("output", nullptr), output_(output) {}
    void write(unsigned char const *data, size_t bytes) override {
        if (!output_append(output_, data, bytes)) {
            throw std::runtime_error("cannot write: " + system_error_text(output_->errorNumber));
        }
    }
    // Each write has already gone to the output file, so nothing is held back to flush.
    void finish() override {}

private:
    OutputFile *output_;
};

QPDFObjectHandle name(const char *text) { return QPDFObjectHandle::newName(text); }
QPDFObjectHandle integer(long long value) { return QPDFObjectHandle::newInteger(value); }

QPDFObjectHandle colour_space(const PdfPage &page) {
    if (page.kind == ImageKind::Rgb) return name("/DeviceRGB");
    // Fax pages are grey too: a decoded bit of 0 is black and 1 is white.
    if (page.kind != ImageKind::Indexed) return name("/DeviceGray");
    QPDFObjectHandle space = QPDFObjectHandle::newArray();
    space.appendItem(name("/Indexed"));
    space.appendItem(name("/DeviceRGB"));
    // The array takes the highest index, not the count: 48 palette bytes make 48 / 3 - 1 = 15.
    space.appendItem(integer(static_cast<long long>(page.palette.size() / 3 - 1)));
    space.appendItem(QPDFObjectHandle::newString(page.palette));
    return space;
}

QPDFObjectHandle decode_parameters(const PdfPage &page) {
    QPDFObjectHandle parameters = QPDFObjectHandle::newDictionary();
    if (page.kind == ImageKind::Fax) {
        // A negative K means pure two-dimensional coding, which is Group 4. /BlackIs1 stays at its
        // default of false, so black pixels decode to 0, as /DeviceGray expects.
        parameters.replaceKey("/K", integer(-1));
        parameters.replaceKey("/Columns", integer(page.width));
        parameters.replaceKey("/Rows", integer(page.height));
        return parameters;
    }
    if (!page.predicted) return QPDFObjectHandle::newNull();
    // 15 says that each row names its own PNG filter in its first byte. The three values after it
    // let the reader find the row length and must agree with what predicted_rows was given.
    parameters.replaceKey("/Predictor", integer(15));
    parameters.replaceKey("/Colors", integer(page.kind == ImageKind::Rgb ? 3 : 1));
    parameters.replaceKey("/BitsPerComponent", integer(page.bitsPerComponent));
    parameters.replaceKey("/Columns", integer(page.width));
    return parameters;
}

QPDFObjectHandle image_stream(QPDF *document, const PdfPage &page, size_t index,
                              const std::shared_ptr<SpoolProvider> &provider) {
    QPDFObjectHandle image = QPDFObjectHandle::newStream(document);
    QPDFObjectHandle dict = image.getDict();
    dict.replaceKey("/Type", name("/XObject"));
    dict.replaceKey("/Subtype", name("/Image"));
    dict.replaceKey("/Width", integer(page.width));
    dict.replaceKey("/Height", integer(page.height));
    dict.replaceKey("/BitsPerComponent", integer(page.bitsPerComponent));
    dict.replaceKey("/ColorSpace", colour_space(page));
    // Links the stream's object number to the page, so that the provider can find the image when
    // qpdf writes it.
    provider->add(image.getObjGen(), index);
    QPDFObjectHandle filter =
        name(page.kind == ImageKind::Fax ? "/CCITTFaxDecode" : "/FlateDecode");
    image.replaceStreamData(provider, filter, decode_parameters(page));
    return image;
}

// The page's size on paper in points, from its resolution.
double points(uint32_t pixels, int16_t dpi) {
    // 1700 pixels at 200 dpi make 1700 * 72 / 200 = 612 points. A resolution of zero or less gives
    // one point a pixel.
    return pixels * kPointsPerInch / (dpi > 0 ? dpi : kPointsPerInch);
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    std::string result = text;
    // Removes closing zeros, then a bare point: 612.0000 becomes 612. and then 612, while 609.8824
    // stays. The four decimals are always printed, so the zeros of a whole number such as 100 are
    // protected by the point.
    result.erase(result.find_last_not_of('0') + 1);
    if (result.back() == '.') result.pop_back();
    return result;
}

QPDFObjectHandle page_object(QPDF *document, const PdfPage &page, QPDFObjectHandle image) {
    std::string width = number_text(points(page.width, page.hDpi));
    std::string height = number_text(points(page.height, page.vDpi));
    QPDFObjectHandle box = QPDFObjectHandle::newArray();
    box.appendItem(integer(0));
    box.appendItem(integer(0));
    box.appendItem(QPDFObjectHandle::newReal(width));
    box.appendItem(QPDFObjectHandle::newReal(height));
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", image);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    // An image fills a square of one unit, so the matrix stretches it to the page's width and
    // height. These are the same texts as in the page box, and the image covers it exactly.
    std::string drawing = "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q\n";
    QPDFObjectHandle object = QPDFObjectHandle::newDictionary();
    object.replaceKey("/Type", name("/Page"));
    object.replaceKey("/MediaBox", box);
    object.replaceKey("/Resources", resources);
    object.replaceKey("/Contents", QPDFObjectHandle::newStream(document, drawing));
    return document->makeIndirectObject(object);
}

// The document's date: SOURCE_DATE_EPOCH's when set, so that a document
// made again from the same files is the same bytes.
std::tm document_time() {
    std::time_t now = std::time(nullptr);
    if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char *end = nullptr;
        long long seconds = std::strtoll(epoch, &end, 10);
        // The whole text must be a number of zero or more. Anything else, such as 12x or an empty
        // value, is passed over and the current time stands.
        if (end != epoch && *end == '\0' && seconds >= 0) now = static_cast<std::time_t>(seconds);
    }
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc;
}

std::string time_text(const std::tm &time, const char *format) {
    // The two formats in use give 17 and 20 characters, well within the buffer.
    char text[64];
    std::strftime(text, sizeof text, format, &time);
    return text;
}

std::string xml_escaped(const std::string &text) {
    std::string out;
    // Works byte by byte, which is harmless to UTF-8: the bytes of its longer characters never
    // equal one of the four marks.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The title: the output's name without its folder and extension.
std::string document_title(const std::string &path) {
    // Standard output has no file name to take a title from.
    if (path == kStandardStream) return "";
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    // Only the last extension goes: scans/march.2.pdf gives march.2. A name whose only dot comes
    // first, such as .pdf, is kept whole.
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// The XMP's PDF/A identification: part 2, conformance level B.
constexpr const char *kPdfaIdentification =
    "<rdf:Description rdf:about=\"\"\n"
    " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
    "<pdfaid:part>2</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
    "</rdf:Description>\n";

std::string xmp_packet(const std::string &title, const std::string &isoTime, bool archival) {
    // The three escaped bytes are the UTF-8 byte order mark, by which a reader of the packet knows
    // its encoding.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "<rdf:Description rdf:about=\"\"\n"
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
           " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
           "<dc:format>application/pdf</dc:format>\n"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
           xml_escaped(title) +
           "</rdf:li></rdf:Alt></dc:title>\n"
           "<xmp:CreateDate>" +
           isoTime + "</xmp:CreateDate>\n<xmp:ModifyDate>" + isoTime +
           "</xmp:ModifyDate>\n<xmp:CreatorTool>pcxconv</xmp:CreatorTool>\n"
           "<pdf:Producer>pcxconv</pdf:Producer>\n"
           "</rdf:Description>\n" +
           (archival ? kPdfaIdentification : "") +
           "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";
}

void add_metadata(QPDF *document, const std::string &title, bool archival) {
    // Read once and formatted twice, so that the information dictionary and the XMP packet cannot
    // disagree about the time.
    std::tm time = document_time();
    std::string pdfTime = time_text(time, "D:%Y%m%d%H%M%SZ");
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    if (!title.empty()) info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
    info.replaceKey("/Producer", QPDFObjectHandle::newString("pcxconv"));
    info.replaceKey("/Creator", QPDFObjectHandle::newString("pcxconv"));
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(pdfTime));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(pdfTime));
    document->getTrailer().replaceKey("/Info", document->makeIndirectObject(info));
    QPDFObjectHandle metadata = QPDFObjectHandle::newStream(
        document, xmp_packet(title, time_text(time, "%Y-%m-%dT%H:%M:%SZ"), archival));
    metadata.getDict().replaceKey("/Type", name("/Metadata"));
    metadata.getDict().replaceKey("/Subtype", name("/XML"));
    document->getRoot().replaceKey("/Metadata", metadata);
}

// PDF/A's output intent: the colours are sRGB's, the profile embedded.
void add_output_intent(QPDF *document, const std::string &profile) {
    QPDFObjectHandle icc = QPDFObjectHandle::newStream(document, profile);
    // The number of colour components, which must match the embedded RGB profile.
    icc.getDict().replaceKey("/N", integer(3));
    QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
    intent.replaceKey("/Type", name("/OutputIntent"));
    intent.replaceKey("/S", name("/GTS_PDFA1"));
    intent.replaceKey("/OutputConditionIdentifier",
                      QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/DestOutputProfile", icc);
    QPDFObjectHandle intents = QPDFObjectHandle::newArray();
    intents.appendItem(document->makeIndirectObject(intent));
    document->getRoot().replaceKey("/OutputIntents", intents);
}

// The whole of the file at `path`; false when it cannot be read.
bool read_whole_file(const char *path, std::string *bytes) {
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char piece[65536];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) bytes->append(piece, got);
    bool ok = std::ferror(file) == 0;
    std::fclose(file);
    // An empty file counts as unreadable, since no caller could use an empty profile.
    return ok && !bytes->empty();
}

// The document from the pages' records and the spooled images, written
// through qpdf; the images pass through as they were encoded.
void write_document(PdfState *pdf) {
    QPDF document;
    document.emptyPDF();
    auto provider = std::make_shared<SpoolProvider>(pdf);
    QPDFPageDocumentHelper pages(document);
    std::vector<QPDFObjectHandle> images(pdf->pages.size());
    for (size_t i = 0; i < pdf->pages.size(); ++i) {
        const PdfPage &page = pdf->pages[i];
        auto shown = static_cast<size_t>(page.imageOf);
        // A repeated page takes the handle of an earlier one, so the image is stored once: if page
        // 2 repeats page 0, both refer to the same stream. The earlier handle exists because pages
        // are built in order.
        images[i] = shown == i ? image_stream(&document, page, i, provider) : images[shown];
        pages.addPage(QPDFPageObjectHelper(page_object(&document, page, images[i])), false);
    }
    add_metadata(&document, document_title(pdf->output->path), pdf->archival);
    if (pdf->archival) add_output_intent(&document, pdf->srgbProfile);
    OutputPipeline output(pdf->output);
    QPDFWriter writer(document);
    writer.setOutputPipeline(&output);
    // Together with the next setting this keeps qpdf from compressing or decoding any stream, so
    // the images are not encoded twice and the XMP packet stays readable as plain text.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setMinimumPDFVersion("1.4");
    // The identifier is derived from the content, not from the time or the file name, so equal
    // input can give equal bytes.
    writer.setDeterministicID(true);
    writer.write();
}

}  // namespace

bool pdf_begin(PdfWriter *writer, OutputFile *output, int threads, int level, bool archival,
               std::string *error) {
    auto *pdf = new (std::nothrow) PdfState{};
    // Stored before anything can fail, so that pdf_release can free a writer whose begin returned
    // false. The zeroed state has a null spool and a null pool, both of which it accepts.
    writer->state = pdf;
    if (pdf == nullptr) {
        *error = "out of memory for the PDF writer";
        return false;
    }
    pdf->output = output;
    pdf->threads = ordered_pool_threads(threads);
    pdf->level = level;
    pdf->archival = archival;
    // Read before the first page, so that a missing profile is reported before any work is done.
    if (pdf->archival && !read_whole_file(kSrgbProfilePath, &pdf->srgbProfile)) {
        *error = std::string("--pdfa needs the sRGB profile ") + kSrgbProfilePath +
                 " (Debian's icc-profiles-free), which cannot be read";
        return false;
    }
    errno = 0;
    pdf->spool = std::tmpfile();
    if (pdf->spool == nullptr) {
        *error = spool_failure(errno);
        return false;
    }
    return true;
}

bool pdf_begin_page(PdfWriter *writer, const DibImage &dib, const PageInfo &page,
                    std::string *error) {
    PdfState *pdf = writer->state;
    // The encoders start with the first page because their number depends on the page count, which
    // is not known in pdf_begin.
    if (!end_page(pdf, error) || !start_encoders(pdf, page.count, error)) return false;
    // The pages in flight are bounded: the encoders' and one gathered.
    if (!spool_in_flight(pdf, TakeUntil::Room, error)) return false;
    auto index = static_cast<size_t>(page.index);
    if (index >= pdf->pages.size()) pdf->pages.resize(index + 1);
    pdf->pages[index] = page_of_dib(dib, page);
    // Valid only until the list of pages grows again, hence the copy into the pending page.
    const PdfPage &fields = pdf->pages[index];
    pdf->current = index;
    pdf->row = 0;
    pdf->stride = dib.stride;
    pdf->gathering.reset(new (std::nothrow) PendingPage{});
    if (pdf->gathering == nullptr) {
        *error = "out of memory for a page";
        return false;
    }
    pdf->gathering->index = index;
    pdf->gathering->page = fields;
    // One block for the whole page, sized without row padding, which the bands then fill from the
    // top.
    pdf->gathering->rows.assign(static_cast<size_t>(fields.rowBytes) * fields.height, 0);
    pdf->pageOpen = true;
    return true;
}

bool pdf_repeat_page(PdfWriter *writer, int32_t earlier, const PageInfo &page, std::string *error) {
    PdfState *pdf = writer->state;
    if (!end_page(pdf, error)) return false;
    auto index = static_cast<size_t>(page.index);
    // The earlier page must have a record and the new one must come after all records so far;
    // otherwise write_document could meet a repeat before its image.
    if (earlier < 0 || static_cast<size_t>(earlier) >= pdf->pages.size() ||
        index < pdf->pages.size()) {
        *error = "the page to repeat is not in the file";
        return false;
    }
    pdf->pages.resize(index + 1);
    // The copy includes imageOf, so a repeat of a repeat leads to the first page: if 3 shows 0 and
    // 5 repeats 3, then 5 shows 0. The copied offset may not be final while the earlier page is in
    // flight, but a repeat's own offset is never read.
    pdf->pages[index] = pdf->pages[static_cast<size_t>(earlier)];
    return true;
}

bool pdf_write_band(PdfWriter *writer, uint32_t rows, const uint8_t *band, std::string *error) {
    PdfState *pdf = writer->state;
    const PdfPage &page = pdf->pages[pdf->current];
    uint8_t *target = pdf->gathering->rows.data();
    // A band arrives bottom row first, so it is read backwards to fill the page from the top: of 3
    // rows, row 2 comes first and row 0 last.
    for (uint32_t k = rows; k-- > 0;) {
        // Tested before each row is converted, since one row too many would be written past the
        // end of the buffer.
        if (pdf->row == page.height) {
            *error = "more rows than the page has";
            return false;
        }
        convert_row(page, band + k * pdf->stride,
                    target + static_cast<size_t>(pdf->row) * page.rowBytes);
        ++pdf->row;
    }
    return true;
}

bool pdf_finish(PdfWriter *writer, std::string *error) {
    PdfState *pdf = writer->state;
    // The open page must be submitted before waiting for all, or its image would be missing from
    // the spool.
    if (!end_page(pdf, error) || !spool_in_flight(pdf, TakeUntil::All, error)) return false;
    // Nothing is left to encode, so the threads end before the document is written. The stop in
    // pdf_release then finds no pool.
    ordered_pool_stop(&pdf->encoders);
    try {
        write_document(pdf);
    } catch (const std::bad_alloc &) {
        throw;  // the writers' guard reports memory running out
    } catch (const std::exception &failure) {
        *error = failure.what();
        // Messages from the spool and output classes already begin with "cannot " and are passed
        // on unchanged; others come from the library and are marked as such.
        if (error->rfind("cannot ", 0) != 0) *error = "the PDF library failed: " + *error;
        return false;
    }
    return true;
}

void pdf_release(PdfWriter *writer) {
    PdfState *pdf = writer->state;
    if (pdf == nullptr) return;
    // Comes first, because jobs still running use this state and the pages in its queue. Pages
    // never begun are freed with the queue.
    ordered_pool_stop(&pdf->encoders);
    // A file from tmpfile is removed by closing it.
    if (pdf->spool != nullptr) std::fclose(pdf->spool);
    delete pdf;
    writer->state = nullptr;
}
