#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The office readers that turn documents into HTML. They are not part of the program yet: every
// document is reported as not converted, so the file import keeps it as an attachment.
namespace velm::office {

struct Picture {
    QString name;
    QByteArray bytes;
};

struct Converted {
    // Pictures appear in it as "velm-part:" followed by their name.
    QString html;
    QList<Picture> pictures;
    bool ok = false;
};

Converted docxToHtml(const QString &path);
Converted odtToHtml(const QString &path);
Converted wordDocToHtml(const QByteArray &bytes);
// The RTF reader's whole-document form; the paste has its own entry to the same reader.
Converted rtfDocumentToHtml(const QByteArray &bytes);

} // namespace velm::office
