#pragma once

#include <QByteArray>

#include <optional>

// What a file's first bytes say it is, for files whose name and MIME type tell nothing.
namespace velm::importing {

enum class SniffedKind : qint32 {
    rtf = 0,
    zip = 1,
    compoundFile = 2, // an OLE compound file, as Word 97-2003 documents are
    pdf = 3,
    html = 4,
    enex = 5,
    image = 6,
    text = 7,
};

// Nothing for empty input and for binary content that matches no signature. Callers pass at most
// 1024 bytes; the markup tests look anywhere in what they are given.
std::optional<SniffedKind> sniff(const QByteArray &head);

} // namespace velm::importing
