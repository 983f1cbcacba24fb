#pragma once

// How far two colours stand apart to the eye, and colours moved until they do, for text and marks
// in a colour of their own (a status, a warning, a success) that must read in every look.

#include "platform/luminance.h"

#include <QColor>

#include <algorithm>
#include <initializer_list>

class QPalette;

namespace velm::platform {

// The contrast ratio of two opaque colours, 1 to 21.
inline double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a.red(), a.green(), a.blue());
    const double lb = relativeLuminance(b.red(), b.green(), b.blue());
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour between from and toward, nearest from in steps of 5%, that stands out at least ratio
// from every ground; toward itself when none nearer does.
QColor standingOut(const QColor &from, const QColor &toward, std::initializer_list<QColor> grounds,
                   double ratio);

// The colour as text in the palette's look: moved toward the look's text colour as little as
// it takes to read at 4.5:1 on the window, fields, cards and buttons it is drawn on. A colour that
// reads already is kept.
QColor readableOn(const QColor &colour, const QPalette &palette);

} // namespace velm::platform
