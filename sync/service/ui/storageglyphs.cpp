/*
 * Turns a sync status or a kind of storage into an icon-font code point, and draws such a code
 * point into a label. Both switches go without a default: kinds that break out, and values no case
 * lists, end at the shared fallback glyph below the switch.
 */
#include "sync/service/ui/storageglyphs.h"

#include "platform/contrast.h"
#include "platform/fonts.h"
#include "platform/glyphicon.h"

#include <QLabel>
#include <QPalette>

namespace velm::app {

char16_t statusGlyph(storage::SyncStatus::Kind kind)
{
    using Kind = storage::SyncStatus::Kind;
    switch (kind) {
    case Kind::onThisPc:
        return 0xE977;
    case Kind::syncing:
        return 0xE895;
    case Kind::synced:
        return 0xE73E;
    case Kind::changesWaiting:
        return 0xE898;
    case Kind::offline:
        return 0xE8CD;
    case Kind::signInAgain:
        return 0xE77B;
    case Kind::conflictsToReview:
        return 0xE7BA;
    case Kind::syncProblem:
        return 0xE783;
    case Kind::movingNotes:
        return 0xE72A;
    case Kind::readyToSync:
        break;
    }
    return 0xE753;
}

char16_t providerGlyph(sync::ProviderKind kind)
{
    switch (kind) {
    case sync::ProviderKind::local:
        return 0xE977;
    case sync::ProviderKind::dropbox:
        return 0xE7B8;
    case sync::ProviderKind::box:
    case sync::ProviderKind::folder:
        return 0xE8B7;
    case sync::ProviderKind::orrindaleCloud:
        return 0xE72E;
    case sync::ProviderKind::oneDrive:
    case sync::ProviderKind::iCloud:
        break;
    }
    return 0xE753;
}

QLabel *glyphLabel(char16_t glyph, const QColor &colour, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The pixmap keeps the colour given here, so a caller that must follow palette changes has to
    // set a new one, as providerLabel does.
    label->setPixmap(look::glyphIcon(glyph, colour, size).pixmap(size, size));
    label->setAlignment(Qt::AlignTop);
    return label;
}

QColor accentGlyphColour(const QPalette &palette)
{
    // The raw accent goes through readableOn against the same palette it came from.
    return platform::readableOn(platform::accentColor(palette), palette);
}

} // namespace velm::app
