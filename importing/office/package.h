#pragma once

#include "importing/office/model.h"
#include "transfer/zip/zip.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

// The layer through which the DOCX and ODT readers reach the parts of their zip packages. Parts
// are read into memory only: nothing is extracted or written to disk.
namespace velm::office {

constexpr qint32 maxPackageEntries = 5000;
constexpr qint64 maxPackageBytes = 4294967296LL;
constexpr qint64 maxPackageEntryBytes = 1073741824LL;
constexpr qint64 maxPartBytes = 67108864LL;
constexpr qint64 maxPictureBytes = 268435456LL;
constexpr qsizetype maxTitleLength = 500;

struct Package {
    QString path; // every read opens the file again
    QHash<QString, zip::Entry> entries; // folders left out

    bool has(const QString &name) const;
    // Nothing when the entry is missing, larger than the limit or damaged.
    std::optional<QByteArray> read(const QString &name, qint64 limit) const;
};

// Throws zip::ZipError when the file is not a zip the reader accepts or breaks the limits.
Package openPackage(const QString &path);

// The package name that a relative target in the part base refers to; never leaves the package.
QString resolvePartPath(const QString &base, const QString &target);

// Collects the pictures one conversion refers to, each once, under one budget.
struct Pictures {
    explicit Pictures(const Package &package) : package(&package) {}

    QList<Picture> pictures;
    const Package *package = nullptr;
    QSet<QString> names;
    qint64 total = 0;

    // The name for Run::image, or empty text when the picture is missing or over the budget.
    QString add(const QString &name);
};

// The Dublin Core title of a metadata part, white space collapsed, at most 500 characters.
QString coreTitle(const QByteArray &xml);

// The bytes begin with the RTF signature (nothing skipped before it).
bool isRtf(const QByteArray &bytes);

// A part whose document type declares entities is refused as damaged: no reader expands them.
bool declaresEntities(const QByteArray &xml);

} // namespace velm::office
