#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>

// Times of day as the program shows them: hours and minutes in the locale's own short form. Some
// locales' short form carries seconds (the C locale's "HH:mm:ss"); a clock time in a list, a range
// or a due date never needs them.
namespace velm::platform {

// The format without its seconds field and the separator before it; other text stays.
inline QString withoutSeconds(const QString &format)
{
    QString out;
    out.reserve(format.size());
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            // Quoted text is copied as it stands, quotes and all ('' is a quote itself).
            qsizetype end = i + 1;
            while (end < format.size() && format.at(end) != u'\'')
                ++end;
            out += format.mid(i, end + 1 - i);
            i = end + 1;
            continue;
        }
        if (c == u's') {
            qsizetype end = i;
            while (end < format.size() && format.at(end) == u's')
                ++end;
            // Fractions of a second go with the seconds.
            if (end + 1 < format.size() && (format.at(end) == u'.' || format.at(end) == u',') &&
                format.at(end + 1) == u'z') {
                ++end;
                while (end < format.size() && format.at(end) == u'z')
                    ++end;
            }
            // The separator before the seconds ("mm:ss", "mm.ss") goes with them.
            if (!out.isEmpty() && (out.back() == u':' || out.back() == u'.'))
                out.chop(1);
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

inline QString shortTimeFormat(const QLocale &locale)
{
    return withoutSeconds(locale.timeFormat(QLocale::ShortFormat));
}

inline QString shortDateTimeFormat(const QLocale &locale)
{
    return withoutSeconds(locale.dateTimeFormat(QLocale::ShortFormat));
}

inline QString shortTime(const QTime &time, const QLocale &locale = QLocale())
{
    return locale.toString(time, shortTimeFormat(locale));
}

inline QString shortDateTime(const QDateTime &dateTime, const QLocale &locale = QLocale())
{
    return locale.toString(dateTime, shortDateTimeFormat(locale));
}

} // namespace velm::platform
