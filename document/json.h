#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <optional>

// The program's one JSON writer and its guarded reader. Every stored JSON text and every
// hash over JSON goes through compact(), so equal values always give identical bytes.
namespace velm::json {

// Canonical text: no white space, object keys in keyLess order, numbers in the fixed form.
QByteArray compact(const QJsonValue &value);

// Indented form of the same value for files people read; no line break after the last bracket.
QByteArray pretty(const QJsonValue &value);

// Reads any JSON value (scalars too). Empty when the text is malformed, holds no value or
// several values, or nests brackets deeper than depthLimit. Never throws.
std::optional<QJsonValue> parse(const QByteArray &text, int depthLimit);

// Whether the text nests brackets (outside strings) no deeper than depthLimit; parse refuses
// deeper texts.
bool withinDepth(const QByteArray &text, int depthLimit);

// Equality with numbers compared as doubles (NaN never equal) and null equal to undefined.
bool equal(const QJsonValue &a, const QJsonValue &b);

// A finite whole number below 9e15 in magnitude; empty otherwise.
std::optional<qint64> toInt64(const QJsonValue &value);

// A finite number; empty otherwise.
std::optional<double> toFiniteDouble(const QJsonValue &value);

// True for null, undefined, false, 0, NaN and the empty string; arrays and objects never are.
bool isEmptyValue(const QJsonValue &value);

// The key order of canonical JSON: natural order with digit runs by value and letters
// without case, then fewer leading zeros, then lower case first, then UTF-16 code units.
bool keyLess(const QString &a, const QString &b);

// Building blocks the writers share; each appends to out.
void writeCompact(QByteArray &out, const QJsonValue &value);
void writePretty(QByteArray &out, const QJsonValue &value, const QByteArray &indent);
void writeString(QByteArray &out, const QString &text);
void writeNumber(QByteArray &out, double value);

} // namespace velm::json
