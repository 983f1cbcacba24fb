#pragma once

// Clicks into a time field's text, as the user clicks the hour or the minutes, with the pause
// after each in which the field takes the click in full.

#include <QApplication>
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

// A click on the hour and the hour typed, a click on the minutes and the minutes typed, then Tab
// out of the field. The field's text holds one colon between the hour and the minutes.
inline void typeTimeByParts(QLineEdit *line, const QString &hour, const QString &minutes)
{
    const qsizetype colon = line->text().indexOf(u':');
    clickTimeFieldAt(line, colon / 2);
    QTest::keyClicks(QApplication::focusWidget(), hour);
    clickTimeFieldAt(line, colon + 2);
    QTest::keyClicks(QApplication::focusWidget(), minutes);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCoreApplication::processEvents();
}

} // namespace velm::testing
