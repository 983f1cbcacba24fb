#pragma once

#include <QByteArray>
#include <QString>

namespace velm::editor {

// A stored file as the resource provider hands it to the editor.
struct ResourceRecord {
    QString id;
    QString kind; // "image", "pdf" or "file"
    QString fileName;
    QString mimeType;
    QString path;
    qint64 byteSize = 0;
    int width = 0; // 0 unless an image
    int height = 0;
    QByteArray bytes; // empty unless the provider holds the file in memory
    QString thumbnailPath;
};

} // namespace velm::editor
