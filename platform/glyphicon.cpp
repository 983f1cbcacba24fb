#include "platform/glyphicon.h"

#include "platform/iconfont.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <utility>

namespace velm::app::look {

QIcon glyphIcon(char16_t codePoint, const QColor &colour, int pixelSize)
{
    // The style greys a disabled icon by mapping its grey levels onto the window colour, which
    // leaves a black or white glyph as it was: a disabled button would look enabled. The glyph is
    // drawn faded for the disabled state instead, which reads as disabled on any background.
    QColor faded = colour;
    faded.setAlphaF(colour.alphaF() * 0.35f);
    QIcon icon;
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        const int side = int(std::lround(pixelSize * ratio));
        for (const auto &[mode, pen] : {std::pair{QIcon::Normal, colour}, std::pair{QIcon::Disabled, faded}}) {
            QPixmap pixmap(side, side);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setPen(pen);
            platform::drawIconGlyph(painter, QRectF(0, 0, pixelSize, pixelSize), codePoint, pixelSize);
            painter.end();
            icon.addPixmap(pixmap, mode, QIcon::Off);
        }
    }
    return icon;
}

} // namespace velm::app::look
