#include "zoneoracle.h"

#include <QDateTime>
#include <QTimeZone>

namespace velm::testing {

// Question forms and their answers:
//   midnight ZONE Y M D              -> epoch ms of 00:00 of the day
//   day ZONE MS                      -> "yyyy-mm-dd" of the instant
//   clock ZONE MS                    -> hour and minute of the instant
//   overlapsdays ZONE Y M D Y M D FROM TO -> 1 or 0 for an all-day event over [FROM, TO)
//   spans ZONE START END             -> 1 or 0
//   default ZONE Y M D NOW           -> start and end of a new event on the day
const QByteArray kZoneOracleProgram = R"(
import sys, datetime
from zoneinfo import ZoneInfo
utc = datetime.timezone.utc
epoch = datetime.datetime(1970, 1, 1, tzinfo=utc)
ms = datetime.timedelta(milliseconds=1)
def local(zone, t):
    return (epoch + datetime.timedelta(milliseconds=t)).astimezone(ZoneInfo(zone))
def wall(zone, d, h=0):
    return (datetime.datetime(d.year, d.month, d.day, h, 0, tzinfo=ZoneInfo(zone), fold=0) - epoch) // ms
def date(q):
    return datetime.date(int(q[0]), int(q[1]), int(q[2]))
for line in sys.stdin:
    q = line.split()
    z = q[1]
    if q[0] == 'midnight':
        print(wall(z, date(q[2:5])))
    elif q[0] == 'day':
        print(local(z, int(q[2])).date().isoformat())
    elif q[0] == 'clock':
        d = local(z, int(q[2]))
        print(d.hour, d.minute)
    elif q[0] == 'overlapsdays':
        s, e, f, t = date(q[2:5]), date(q[5:8]), int(q[8]), int(q[9])
        last = max(e, s + datetime.timedelta(days=1))
        print(1 if wall(z, s) < t and f < wall(z, last) else 0)
    elif q[0] == 'spans':
        s, e = int(q[2]), int(q[3])
        first = local(z, s).date()
        end = local(z, e - 1000).date() if e > s else first
        print(1 if end > first else 0)
    elif q[0] == 'default':
        d, now = date(q[2:5]), int(q[5])
        here = local(z, now)
        if here.date() == d:
            o = here.utcoffset() // ms
            start = -((-(now + o)) // 1800000) * 1800000 - o
        else:
            start = wall(z, d, 9)
        print(start, start + 3600000)
)";

QStringList calendarTestZones()
{
    return {QStringLiteral("America/New_York"), QStringLiteral("Europe/Berlin"),
            QStringLiteral("Australia/Lord_Howe"), QStringLiteral("Asia/Kathmandu")};
}

QList<qint64> instantsAroundChanges(const QString &zone, int firstYear, int lastYear)
{
    const QTimeZone tz(zone.toUtf8());
    const QDateTime from(QDate(firstYear, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(lastYear + 1, 1, 1), QTime(0, 0), Qt::UTC);
    QList<qint64> instants;
    for (const QTimeZone::OffsetData &change : tz.transitions(from, to)) {
        const qint64 t = change.atUtc.toMSecsSinceEpoch();
        for (const qint64 delta : {-3'600'001LL, -1LL, 0LL, 1LL, 1'799'999LL, 3'600'000LL})
            instants.append(t + delta);
    }
    if (instants.isEmpty()) {
        for (qint64 t = from.toMSecsSinceEpoch(); t < to.toMSecsSinceEpoch(); t += 97LL * 86'400'000 + 4'567'891)
            instants.append(t);
    }
    return instants;
}

QByteArray dateArgs(const tasks::LocalDate &date)
{
    return QByteArray::number(date.year) + ' ' + QByteArray::number(date.month) + ' '
           + QByteArray::number(date.day);
}

} // namespace velm::testing
