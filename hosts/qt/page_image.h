// A page of the filter's as a QImage in the format nearest the page's own:
// 1 bit as Format_Mono, 4 and 8 bits as Format_Indexed8 with the page's
// colour table, 24 bits as Format_RGB888. The filter delivers a page of
// four 8-bit planes as 24-bit rows, so it too is Format_RGB888.
#ifndef TSPCX_QT_PAGE_IMAGE_H
#define TSPCX_QT_PAGE_IMAGE_H

#include <QImage>
#include <QImageIOHandler>
#include <QRect>

#include <string>

#include "dib.h"
#include "filter_api.h"
#include "image.h"

QImage::Format page_format(const DibImage &dib);

// Decodes the rows of `clip` (within the page the filter describes in
// `image`) into `out`: the filter is positioned at the clip's first row and
// reads no row past its last; the picture is made once the first band is
// read. False with `error` (and the filter's status
// in `status`, 0 for the host's own failures) when it cannot.
bool decode_page(const FilterApi &api, const OpenImage &image, const QRect &clip, QImage *out,
                 std::string *error, uint32_t *status);

#endif
