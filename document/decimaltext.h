#pragma once

#include <QString>
#include <QtGlobal>

namespace velm::text {

// Appends n / scale as a decimal: a minus sign when negative, the whole part, then the fraction
// to digits places with its trailing zeros dropped ("-12.5", "3"). scale is 10 to the digits.
// Drawings written as SVG write hundreds of thousands of numbers; this makes no text per number.
void appendScaled(QString &out, qint64 n, quint64 scale, int digits);

} // namespace velm::text
