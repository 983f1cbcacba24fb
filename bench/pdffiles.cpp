/*
 * Assembles a complete PDF in one byte array, front to back. Object numbers are laid out first, so
 * an object can refer to others that are written later. The byte offset of each object is noted as
 * it is appended, and the cross-reference table at the end is built from those offsets.
 */
#include "pdffiles.h"

#include <QRandomGenerator>

#include <algorithm>
#include <vector>

namespace velm::bench {

QByteArray makePdfFile(int pages, int streamBytes)
{
    QByteArray data("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    // Rounds up to whole groups. For 250 pages there are 3 groups as objects 3 to 5, pages as 6 to
    // 255, contents as 256 to 505, and a count of 506 that includes entry 0.
    const int groups = (pages + 99) / 100;
    const int firstGroup = 3;
    const int firstPage = firstGroup + groups;
    const int firstContent = firstPage + pages;
    const int count = firstContent + pages;
    std::vector<qint64> offsets(static_cast<std::size_t>(count), 0);
    auto object = [&](int number, const QByteArray &body) {
        // Must run before the append, as the offset is where the object's number begins; object 1
        // follows the 15-byte header and gets 15.
        offsets[static_cast<std::size_t>(number)] = data.size();
        data += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int g = 0; g < groups; ++g)
        kids += QByteArray::number(firstGroup + g) + " 0 R ";
    object(2, "<< /Type /Pages /Count " + QByteArray::number(pages) + " /MediaBox [0 0 612 792] /Kids [" + kids + "] >>");
    for (int g = 0; g < groups; ++g) {
        QByteArray groupKids;
        const int end = std::min(pages, (g + 1) * 100);
        for (int p = g * 100; p < end; ++p)
            groupKids += QByteArray::number(firstPage + p) + " 0 R ";
        object(firstGroup + g, "<< /Type /Pages /Parent 2 0 R /Count " + QByteArray::number(end - g * 100)
                                   + " /Kids [" + groupKids + "] >>");
    }
    for (int p = 0; p < pages; ++p)
        object(firstPage + p, "<< /Type /Page /Parent " + QByteArray::number(firstGroup + p / 100)
                                  + " 0 R /Rotate 90 /Contents " + QByteArray::number(firstContent + p) + " 0 R >>");
    QByteArray payload(streamBytes, Qt::Uninitialized);
    QRandomGenerator random(5);
    for (int p = 0; p < pages; ++p) {
        random.fillRange(reinterpret_cast<quint32 *>(payload.data()), payload.size() / 4);
        object(firstContent + p, "<< /Length " + QByteArray::number(streamBytes) + " >>\nstream\n" + payload
                                     + "\nendstream");
    }
    const qint64 xref = data.size();
    data += "xref\n0 " + QByteArray::number(count) + "\n0000000000 65535 f \n";
    // Readers find an entry by its position, so each one is exactly 20 bytes: 10 digits and 10
    // more characters, the space before the newline included.
    for (int n = 1; n < count; ++n)
        data += QByteArray::number(offsets[static_cast<std::size_t>(n)]).rightJustified(10, '0') + " 00000 n \n";
    data += "trailer\n<< /Size " + QByteArray::number(count) + " /Root 1 0 R >>\nstartxref\n"
            + QByteArray::number(xref) + "\n%%EOF\n";
    return data;
}

} // namespace velm::bench
