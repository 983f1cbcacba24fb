#pragma once

#include <QColor>
#include <QStringList>

class QPalette;

namespace velm::platform {

// The families a note asks for are Windows fonts. This appends, after the asked-for families
// and in their order, the fonts that stand in for them here, so that text falls back to a
// font of the same kind (sans, serif, monospace) rather than to whatever the system picks.
QStringList withStandInFamilies(const QStringList &families);

// Qt 6.4 has no QPalette::Accent; the highlight colour stands in for it.
QColor accentColor(const QPalette &palette);

} // namespace velm::platform
