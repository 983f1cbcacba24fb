#pragma once

#include "platform/layouts.h"

#include <QIcon>
#include <QString>
#include <optional>

class QBoxLayout;
class QLabel;
class QLayout;
class QPoint;
class QWidget;

// Small pieces the calendar's widgets share. Texts from providers and invitations are shown as
// plain text everywhere: labels never read them as markup.
namespace velm::app {

// A rounded square of the calendar's colour (grey without one), size × size logical pixels,
// drawn at twice the resolution.
QIcon calendarSwatch(const std::optional<QString> &color, int size);
// A dim, word-wrapped plain-text label owned by the parent.
QLabel *dimLabel(const QString &text, QWidget *parent);
// Moves the popup to the point, pulled left and up only as far as keeps it on that screen, and
// shows it.
void placePopup(QWidget *popup, const QPoint &point);

// A word-wrapped label styled as secondary text.
QLabel *secondaryLabel(const QString &text, QWidget *parent);
// A small upper-case heading of a list.
QLabel *sectionLabel(const QString &text, QWidget *parent);
// A text that may carry "&" as a button, check box or menu entry shows it: every "&" doubled.
QString mnemonicSafe(const QString &text);

// How long ago the instant `from` was, seen at `to`: "just now", "5 minutes ago", "yesterday"…
QString relativeTimeText(qint64 from, qint64 to);

} // namespace velm::app
