#pragma once

// For the tests that run the program for something other than the account: a library that is not
// new (it holds a note) and whose user answered the account's question at an earlier launch, so the
// program opens without the account gate.

#include "store/core/library.h"

#include <QDir>
#include <QSettings>
#include <QString>

namespace velm::testing {

// The program's settings under configHome (its XDG_CONFIG_HOME) remember that the user chose "Not Now".
inline void answerAccountQuestion(const QString &configHome)
{
    QSettings settings(QDir(configHome).filePath(QStringLiteral("Orrindale/Velmora.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("account/askedAtLaunch"), true);
}

// The library in the data folder holds a note, in the default notebook.
inline void addExistingNote(store::Library &library)
{
    library.createNote({}, QStringLiteral("Before"));
}

} // namespace velm::testing
