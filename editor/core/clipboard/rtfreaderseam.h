#pragma once

#include "importing/office/package.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Reading pasted RTF through HTML. The reader itself is not part of the program yet.
namespace velm::office {

struct RtfPicture {
    QString name;
    QByteArray bytes;
};

struct RtfHtml {
    // Pictures appear in it as "velm-part:" followed by their name.
    QString html;
    QList<RtfPicture> pictures;
};

// Nothing when the bytes can't be read.
std::optional<RtfHtml> rtfToHtml(const QByteArray &bytes);

} // namespace velm::office
