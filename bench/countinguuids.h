#pragma once

#include <QByteArray>
#include <QUuid>
#include <QtEndian>
#include <functional>

// The Notability benchmarks' UUID generator: counts up, so every run writes the same package.
inline std::function<QUuid()> countingUuids()
{
    return [next = quint64(0)]() mutable {
        ++next;
        QByteArray bytes(16, '\0');
        qToBigEndian(next, bytes.data() + 8);
        return QUuid::fromRfc4122(bytes);
    };
}
