#pragma once

// Builds small PDF files by hand for the reader's and the writer's tests: objects are appended as
// text and each cross-reference section lists the objects written since the one before.

#include <QByteArray>
#include <QList>
#include <QMap>

namespace velm::testing {

struct XrefRow {
    qint64 number = 0;
    int type = 1; // 0 free, 1 at an offset, 2 in an object stream
    qint64 second = 0;
    qint64 third = 0;
};

class PdfBuilder {
public:
    QByteArray data{"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"};
    QMap<qint64, qint64> pending; // object number -> offset, since the last section
    qint64 lastXref = -1;

    // Appends "N 0 obj", the body and "endobj"; returns the object's offset.
    qint64 object(qint64 number, const QByteArray &body);
    // A stream object whose Length is given as written (pass "" to leave it out).
    qint64 stream(qint64 number, const QByteArray &dict, const QByteArray &payload, const QByteArray &length);
    // A classic section listing the pending objects (and object 0 when asked), its trailer holding
    // `trailer` and, when a section came before, its Prev; then startxref and %%EOF.
    qint64 classic(const QByteArray &trailer, bool withZero = true);
    // A cross-reference stream as object `number` with the given rows (the pending objects when
    // `rows` is empty, plus the stream itself), field widths `widths` and extra dictionary text.
    qint64 xrefStream(qint64 number, QList<XrefRow> rows, QList<int> widths, const QByteArray &dict);
    void startxref(qint64 offset);
};

// The usual three objects: catalog 1, page tree 2, page 3.
PdfBuilder simpleDocument(const QByteArray &pageExtra = {}, const QByteArray &treeExtra = " /MediaBox [0 0 612 792]");

// An object stream's data: the number and offset pairs, then the objects.
QByteArray objectStreamData(const QList<QPair<qint64, QByteArray>> &objects, qint64 *first);

} // namespace velm::testing
