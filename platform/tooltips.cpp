#include "platform/tooltips.h"

#include <QString>
#include <QTextDocument>

namespace velm::app {

QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // Escaped text inside a paragraph is always read as rich text, and shows as it was written.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace velm::app
