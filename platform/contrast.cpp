#include "platform/contrast.h"

#include <QPalette>

namespace velm::platform {

QColor standingOut(const QColor &from, const QColor &toward, std::initializer_list<QColor> grounds,
                   double ratio)
{
    const auto reads = [&](const QColor &colour) {
        return std::all_of(grounds.begin(), grounds.end(),
                           [&](const QColor &ground) { return contrastRatio(colour, ground) >= ratio; });
    };
    QColor colour = from;
    for (int step = 1; step <= 20 && !reads(colour); ++step) {
        const double t = step / 20.0;
        colour = QColor::fromRgbF(float(from.redF() + (toward.redF() - from.redF()) * t),
                                  float(from.greenF() + (toward.greenF() - from.greenF()) * t),
                                  float(from.blueF() + (toward.blueF() - from.blueF()) * t));
    }
    return colour;
}

QColor readableOn(const QColor &colour, const QPalette &palette)
{
    // A little over 4.5:1, so that the colour rounded to whole channels still reaches it. Toward
    // the fields' text, which is the look's: a label given a colour of its own has its window
    // text in that colour.
    constexpr double readable = 4.6;
    return standingOut(colour, palette.color(QPalette::Active, QPalette::Text),
                       {palette.color(QPalette::Active, QPalette::Window),
                        palette.color(QPalette::Active, QPalette::Base),
                        palette.color(QPalette::Active, QPalette::AlternateBase),
                        palette.color(QPalette::Active, QPalette::Button)},
                       readable);
}

} // namespace velm::platform
