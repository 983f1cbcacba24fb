#pragma once

#include <QString>
#include <optional>

// Instants are epoch milliseconds in memory and one fixed ISO-8601 UTC text everywhere they are
// written; that text has a fixed width for years 0 to 9999, so texts sort in time order.
namespace velm::time {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC (years above 9999 keep all their digits).
QString isoUtc(qint64 epochMs);

// Reads the fixed form (1 to 9 fraction digits, or none) without allocation, and other ISO-8601
// forms that carry "Z" or an offset through Qt. Empty when refused; never throws.
std::optional<qint64> parseIsoUtc(const QString &text);

} // namespace velm::time
