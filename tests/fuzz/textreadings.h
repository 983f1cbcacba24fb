#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velm::testing {

// A fuzz input read as text twice: as UTF-8, and as UTF-16 code units, which reach unpaired
// surrogates that no UTF-8 input gives.
template <typename Check>
void checkTextReadings(const uint8_t *data, size_t size, Check &&check)
{
    check(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, (size / 2) * 2); // the bytes need not be aligned for QChar
    check(units);
}

} // namespace velm::testing
