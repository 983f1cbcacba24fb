#include "platform/stylesheet.h"

#include <QRegularExpression>
#include <QtGlobal>

namespace velm::platform {

QString supportedStyleSheet(QString sheet)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Without placeholder-text-color this Qt makes a rule's placeholder colour its text colour at
    // half opacity, and a secondary label is drawn in the placeholder colour: grey at half
    // opacity, too faint to read. A rule that names its placeholder colour keeps the palette's
    // instead, which the look keeps readable, and gives up its text colour, which such a label
    // does not draw with.
    static const QRegularExpression namingPlaceholder(QStringLiteral("\\{[^{}]*placeholder-text-color[^{}]*\\}"));
    static const QRegularExpression textColour(QStringLiteral("(?<=[{;])\\s*color\\s*:[^;}]*;?"));
    QString kept;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = namingPlaceholder.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        kept += QStringView(sheet).mid(from, match.capturedStart() - from);
        kept += match.captured().remove(textColour);
        from = match.capturedEnd();
    }
    kept += QStringView(sheet).mid(from);
    sheet = kept;
    static const QRegularExpression placeholderColour(
        QStringLiteral("\\s*placeholder-text-color\\s*:[^;}]*;?"));
    sheet.remove(placeholderColour);
#endif
    return sheet;
}

} // namespace velm::platform
