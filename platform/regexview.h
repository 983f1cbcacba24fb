#pragma once

#include <QRegularExpression>
#include <QStringView>
#include <QtGlobal>

namespace velm::platform {

// One match attempt on a view of the subject, without copying it. Qt 6.5 names this
// matchView; before that the same call is the QStringView overload of match.
inline QRegularExpressionMatch matchView(const QRegularExpression &expression, QStringView subject,
                                         qsizetype offset = 0,
                                         QRegularExpression::MatchOptions options = QRegularExpression::NoMatchOption)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return expression.matchView(subject, offset, QRegularExpression::NormalMatch, options);
#else
    return expression.match(subject, offset, QRegularExpression::NormalMatch, options);
#endif
}

} // namespace velm::platform
