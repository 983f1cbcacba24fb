#pragma once

#include <QByteArray>
#include <QString>

namespace velm::editor {

// A stored file as the resource provider hands it to the editor.
struct ResourceInfo {
    QString id;
    QString kind; // "image", "pdf" or "file"
    QString fileName;
    QString mimeType;
    // For an encrypted library, the path of the encrypted file.
    QString path;
    qint64 byteSize = 0;
    qint32 pixelWidth = 0; // 0 unless known for an image
    qint32 pixelHeight = 0;
    // The decrypted bytes of an image of an encrypted library; empty otherwise, when painters
    // read path.
    QByteArray data;
    // Where the thumbnail is or will be; empty when the library keeps none.
    QString thumbnailPath;
};

using ResourceRecord = ResourceInfo;

} // namespace velm::editor
