#pragma once

#include <QColor>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QWidget;

// The labels and buttons the sealed-note windows, the storage pages and the pairing dialog build
// their pages from. Every label shows plain text, so a name that came from outside is never read
// as markup.
namespace velm::app {

// Unverified senders and device-list warnings.
inline QColor warningOrange() { return QColor(0xD8, 0x6C, 0x00); }
// Errors and PIN messages.
inline QColor errorRed() { return QColor(0xC4, 0x2B, 0x1C); }
// "Sealed", "confirmed" and "compared".
inline QColor successGreen() { return QColor(0x10, 0x7C, 0x10); }

QLabel *headingLabel(const QString &text, QWidget *parent, int pixelSize);
// Dim labels are secondary text, in the look's secondary colour.
QLabel *wrappedLabel(const QString &text, QWidget *parent, bool dim);
QLabel *colouredLabel(const QString &text, QWidget *parent, const QColor &colour,
                      const std::optional<QString> &objectName = std::nullopt);
QPushButton *namedButton(const QString &text, QWidget *parent, const std::optional<QString> &objectName = std::nullopt);

} // namespace velm::app
