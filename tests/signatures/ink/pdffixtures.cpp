/*
 * Assembles small PDF files as text, noting byte offsets as the objects are appended. Writing an
 * object puts its offset into the shared pending map; a classic table or a cross-reference stream
 * then turns that map into a section, links it to the section before through lastXref and empties
 * the map. Objects therefore have to be appended before the section that is to list them, and a
 * second round of objects and section yields a file with an incremental update.
 */
#include "pdffixtures.h"

namespace velm::testing {

qint64 PdfBuilder::object(qint64 number, const QByteArray &body)
{
    const qint64 offset = data.size();
    pending[number] = offset;
    data += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    return offset;
}

// The length is text and is not worked out from the payload, so a test can pass a wrong value or a
// reference such as "9 0 R".
qint64 PdfBuilder::stream(qint64 number, const QByteArray &dict, const QByteArray &payload, const QByteArray &length)
{
    const QByteArray lengthEntry = length.isEmpty() ? QByteArray() : " /Length " + length;
    return object(number, "<<" + dict + lengthEntry + " >>\nstream\n" + payload + "\nendstream");
}

qint64 PdfBuilder::classic(const QByteArray &trailer, bool withZero)
{
    const qint64 offset = data.size();
    data += "xref\n";
    QMap<qint64, qint64> rows = pending;
    if (withZero)
        rows[0] = -1;
    // Splits the sorted numbers into runs without gaps, one subsection per run: 0, 1, 2, 3 and 25
    // give "0 4" and "25 1".
    auto it = rows.begin();
    while (it != rows.end()) {
        auto end = it;
        qint64 count = 0;
        while (end != rows.end() && end.key() == it.key() + count) {
            ++end;
            ++count;
        }
        data += QByteArray::number(it.key()) + " " + QByteArray::number(count) + "\n";
        for (; it != end; ++it) {
            if (it.value() < 0)
                data += "0000000000 65535 f \n";
            else
                data += QByteArray::number(it.value()).rightJustified(10, '0') + " 00000 n \n";
        }
    }
    data += "trailer\n<<" + trailer;
    if (lastXref >= 0)
        data += " /Prev " + QByteArray::number(lastXref);
    data += " >>\n";
    startxref(offset);
    pending.clear();
    lastXref = offset;
    return offset;
}

qint64 PdfBuilder::xrefStream(qint64 number, QList<XrefRow> rows, QList<int> widths, const QByteArray &dict)
{
    const qint64 offset = data.size();
    if (rows.isEmpty()) {
        for (auto it = pending.begin(); it != pending.end(); ++it)
            rows.append(XrefRow{it.key(), 1, it.value(), 0});
        rows.append(XrefRow{number, 1, offset, 0});
    }
    QByteArray payload;
    QByteArray index;
    for (const XrefRow &row : rows) {
        const qint64 fields[3] = {row.type, row.second, row.third};
        for (int f = 0; f < 3; ++f) {
            // Writes big-endian: with widths 1, 2, 1 a row of type 1 at offset 300 becomes 01 01
            // 2C 00. Bytes from the ninth up are zero because a 64-bit value can't be shifted that
            // far.
            for (int b = widths[f] - 1; b >= 0; --b)
                payload += b >= 8 ? char(0) : char((fields[f] >> (8 * b)) & 0xFF);
        }
        index += QByteArray::number(row.number) + " 1 ";
    }
    QByteArray text = "<< /Type /XRef /W [" + QByteArray::number(widths[0]) + " " + QByteArray::number(widths[1]) + " "
                      + QByteArray::number(widths[2]) + "] /Index [" + index + "] /Length "
                      + QByteArray::number(payload.size()) + dict;
    if (lastXref >= 0)
        text += " /Prev " + QByteArray::number(lastXref);
    text += " >>\nstream\n" + payload + "\nendstream";
    data += QByteArray::number(number) + " 0 obj\n" + text + "\nendobj\n";
    startxref(offset);
    pending.clear();
    lastXref = offset;
    return offset;
}

void PdfBuilder::startxref(qint64 offset)
{
    data += "startxref\n" + QByteArray::number(offset) + "\n%%EOF\n";
}

PdfBuilder simpleDocument(const QByteArray &pageExtra, const QByteArray &treeExtra)
{
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1" + treeExtra + " >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R" + pageExtra + " >>");
    return pdf;
}

// Offsets count from the start of the body, which begins at *first: objects 5 "<<>>" and 6 "7"
// give the header "5 0 6 5 \n", so *first is 9.
QByteArray objectStreamData(const QList<QPair<qint64, QByteArray>> &objects, qint64 *first)
{
    QByteArray header;
    QByteArray body;
    for (const auto &[number, text] : objects) {
        header += QByteArray::number(number) + " " + QByteArray::number(body.size()) + " ";
        body += text + " ";
    }
    header += "\n";
    *first = header.size();
    return header + body;
}

} // namespace velm::testing
