#pragma once

// What the PDF helper's document layer must hold for any bytes: shared by the fuzz target and by
// the PDF helper's tests, which replay the fuzz corpus with it.

#include "pdfhelper/pdfdocument.h"

#include <cmath>

namespace velm::fuzzing {

// False when the layer broke one of its promises on these bytes (a crash is a finding by itself).
inline bool pdfDocumentHolds(const QByteArray &bytes)
{
    velm::pdf::LoadError error = velm::pdf::LoadError(-1);
    const std::unique_ptr<velm::pdf::Document> document = velm::pdf::Document::load(bytes, QByteArray("pass"), &error);
    if (!document)
        return error != velm::pdf::LoadError::none && int(error) >= 1 && int(error) <= 4;
    if (error != velm::pdf::LoadError::none || document->pageCount() < 0)
        return false;
    // A few pages are enough: every page goes through the same code.
    const int pages = std::min(document->pageCount(), 3);
    for (int page = -1; page <= pages; ++page) {
        const QSizeF size = document->pageSize(page);
        const bool usable = std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 &&
                            size.height() > 0 && size.width() < 1000000 && size.height() < 1000000;
        if (!usable && size != QSizeF(-1, -1))
            return false;
        const QImage image = document->render(page, QSize(64, 64));
        if (!image.isNull() && (image.size() != QSize(64, 64) || image.format() != QImage::Format_RGB32))
            return false;
        if (!image.isNull() && (image.pixel(0, 0) >> 24) != 0xFF)
            return false;
        const QString text = document->text(page);
        const QList<velm::pdf::TextLine> lines = document->textLines(page);
        for (const velm::pdf::TextLine &line : lines) {
            if (line.text.isEmpty() || line.text != line.text.trimmed() || line.rect.width() < 0 ||
                line.rect.height() < 0)
                return false;
        }
        // The whole text and the lines are one reading: each of the text's lines is one of them.
        if (usable) {
            const QStringList textLines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
            if (textLines.size() != lines.size())
                return false;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (textLines[i].trimmed() != lines[i].text)
                    return false;
            }
        }
    }
    return true;
}

} // namespace velm::fuzzing
