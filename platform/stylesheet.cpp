#include "platform/stylesheet.h"

#include <QRegularExpression>
#include <QtGlobal>

namespace velm::platform {

QString supportedStyleSheet(QString sheet)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    static const QRegularExpression placeholderColour(
        QStringLiteral("\\s*placeholder-text-color\\s*:[^;}]*;?"));
    sheet.remove(placeholderColour);
#endif
    return sheet;
}

} // namespace velm::platform
