#pragma once

// What the picture sequences' tests share: settings kept in the test's folder, a fresh library
// for each test, and the PNG files a run wrote.

#include "store/core/library.h"

#include <QDir>
#include <QImage>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace velm::testing::shots {

inline void keepSettingsIn(const QTemporaryDir &dir)
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
}

inline std::unique_ptr<store::Library> freshLibrary(const QTemporaryDir &dir, int &opened)
{
    QSettings().clear();
    return store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
}

// The PNG files in the folder, sorted, each of which must read back as a picture.
inline QStringList readablePictures(const QString &folder)
{
    QStringList names = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    QStringList readable;
    for (const QString &name : names) {
        if (!QImage(QDir(folder).filePath(name)).isNull())
            readable.append(name);
    }
    return readable;
}

// The first note of the library with the title, as the note list has it.
inline std::optional<store::NoteSummary> noteTitled(const store::Library &library, const QString &title)
{
    for (const store::NoteSummary &note : library.scopeNotes(store::Scope{}))
        if (note.title == title)
            return note;
    return std::nullopt;
}

inline QSize pictureSize(const QString &path)
{
    return QImage(path).size();
}

} // namespace velm::testing::shots
