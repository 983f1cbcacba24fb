#pragma once

#include <QString>
#include <QtGlobal>

namespace velm::text {

// Room that writeScaled may use: 20 digits of the whole part, a point, up to 40 places and a sign.
inline constexpr int kScaledTextRoom = 64;

// Writes n / scale as a decimal so that it ends just before end, and answers where it begins:
// a minus sign when negative, the whole part, then the fraction to digits places with its
// trailing zeros dropped ("-12.5", "3"). scale is 10 to the digits. At most kScaledTextRoom
// characters are written.
char *writeScaled(char *end, qint64 n, quint64 scale, int digits);

// The same text appended to out. Drawings written as SVG write hundreds of thousands of numbers;
// neither makes a text per number.
void appendScaled(QString &out, qint64 n, quint64 scale, int digits);

} // namespace velm::text
