#pragma once

// What a user reads in a tooltip: Qt reads a tooltip as rich text when it looks like markup, and
// as plain text otherwise.

#include <QString>
#include <QTextDocument>

namespace velm::testing {

inline QString shownToolTip(const QString &toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

} // namespace velm::testing
