#pragma once

#include "sync/service/syncservice.h"
#include "sync/transport/storageprovider.h"

#include "platform/labels.h"

#include <QColor>

class QLabel;
class QPalette;
class QWidget;

namespace velm::app {

// The icon-font code points the storage windows draw for a status and for a kind of storage.
char16_t statusGlyph(storage::SyncStatus::Kind kind);
char16_t providerGlyph(sync::ProviderKind kind);
// The warning triangle and the check mark the storage windows put beside a heading or a row.
inline constexpr char16_t warningGlyph = 0xE7BA;
inline constexpr char16_t checkGlyph = 0xE73E;

// A label showing a glyph at a size, drawn in the colour and held to the top of its room.
QLabel *glyphLabel(char16_t glyph, const QColor &colour, int size, QWidget *parent);

// The look's accent as a provider's mark is drawn in: moved as little as it takes to stand out
// from the grounds it is drawn on, since some looks keep their accent for a selection's ground.
QColor accentGlyphColour(const QPalette &palette);

// What needs the user's attention is marked in the orange of platform/labels.h; the storage
// windows' success is a lighter green than the sealed notes' "confirmed".
inline QColor storageSuccessGreen() { return QColor(46, 158, 91); }

} // namespace velm::app
