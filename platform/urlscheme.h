#pragma once

#include <QString>
#include <QStringView>

// Links of the program's own schemes ("velmora:", the iCloud sign-in callback) reach this very
// program: a desktop entry in the user's applications folder ($XDG_DATA_HOME/applications) that
// handles x-scheme-handler/<scheme>, made the user's default in $XDG_CONFIG_HOME/mimeapps.list.
// Nothing needs more than the user's rights and nothing is ever removed.
namespace velm {

// 1 to 64 characters, each an ASCII letter, an ASCII digit, "+", "-" or ".".
bool isValidUrlScheme(QStringView scheme);

// True when the scheme's default handler already starts the program (then nothing is written)
// or both files were written. False for an invalid scheme, an empty program path or one holding
// a control character (nothing is written then), or a failed write.
bool registerUrlScheme(const QString &scheme, const QString &description, const QString &programPath);

// The name of the desktop entry made for the scheme.
QString urlSchemeDesktopId(const QString &scheme);

} // namespace velm
