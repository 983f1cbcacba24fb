/*
 * Extends a list of font families with substitutes from a fixed table, and takes the accent colour
 * from the palette's highlight.
 */
#include "platform/fonts.h"

#include <QPalette>

namespace velm::platform {

namespace {

struct StandIn {
    const char *windowsFamily;
    const char *standIns[2];
};

// The order within standIns is the order of fallback, since both names are appended in turn.
const StandIn kStandIns[] = {
    {"Segoe UI Variable Text", {"DejaVu Sans", "Liberation Sans"}},
    {"Segoe UI", {"DejaVu Sans", "Liberation Sans"}},
    {"Cascadia Mono", {"DejaVu Sans Mono", "Liberation Mono"}},
    {"Consolas", {"DejaVu Sans Mono", "Liberation Mono"}},
    {"Georgia", {"DejaVu Serif", "Liberation Serif"}},
    {"Cambria", {"DejaVu Serif", "Liberation Serif"}},
    {"Times New Roman", {"DejaVu Serif", "Liberation Serif"}},
    {"Rockwell", {"DejaVu Serif", "Liberation Serif"}},
    {"Roboto Slab", {"DejaVu Serif", "Liberation Serif"}},
};

} // namespace

QStringList withStandInFamilies(const QStringList &families)
{
    QStringList result = families;
    for (const QString &family : families) {
        for (const StandIn &entry : kStandIns) {
            if (family != QLatin1String(entry.windowsFamily))
                continue;
            for (const char *standIn : entry.standIns) {
                const QString name = QLatin1String(standIn);
                if (!result.contains(name))
                    result.append(name);
            }
        }
    }
    return result;
}

QColor accentColor(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

} // namespace velm::platform
