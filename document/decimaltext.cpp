/*
 * Decimal text is built from the end of a buffer toward its start, because division yields the
 * lowest digit first; appendScaled lends a stack buffer for this and copies only the used tail
 * into the string.
 */
#include "document/decimaltext.h"

#include <algorithm>

namespace velm::text {

char *writeScaled(char *end, qint64 n, quint64 scale, int digits)
{
    char *at = end;
    // Negating after the conversion to unsigned keeps the lowest qint64 value from overflowing.
    const quint64 magnitude = n < 0 ? quint64(0) - quint64(n) : quint64(n);
    quint64 fraction = scale > 0 ? magnitude % scale : 0;
    if (fraction != 0) {
        // As many places as asked, or as the fraction has when that is more, less the zeros.
        int places = std::clamp(digits, 0, 40);
        while (fraction % 10 == 0) {
            fraction /= 10;
            --places;
        }
        // Places left once the fraction runs out become its leading zeros: 1005 at scale 1000 with
        // 3 digits gives 1.005.
        for (int i = 0; i < places || fraction != 0; ++i) {
            *--at = char('0' + fraction % 10);
            fraction /= 10;
        }
        *--at = '.';
    }
    quint64 whole = scale > 0 ? magnitude / scale : magnitude;
    do {
        *--at = char('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (n < 0)
        *--at = '-';
    return at;
}

void appendScaled(QString &out, qint64 n, quint64 scale, int digits)
{
    char buffer[kScaledTextRoom];
    char *const end = buffer + sizeof buffer;
    const char *const begin = writeScaled(end, n, scale, digits);
    out.append(QLatin1StringView(begin, end - begin));
}

} // namespace velm::text
