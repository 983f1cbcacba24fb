#pragma once

// A click into a time field's text at a character, as the user clicks the hour or the minutes,
// with the pause after it in which the field takes the click in full.

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

namespace velm::testing {

inline void clickTimeFieldAt(QLineEdit *line, qsizetype characters)
{
    const int x = line->textMargins().left() + 3 + line->fontMetrics().horizontalAdvance(line->text().left(characters));
    QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(x, line->height() / 2));
    QCoreApplication::processEvents();
}

} // namespace velm::testing
