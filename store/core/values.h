#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// Small readings and writings of column values that many of the library's statements share.
namespace velm::store {

// How deep a JSON value read from a column may nest.
inline constexpr int jsonDepthLimit = 192;

// A column that holds a value, not NULL.
inline bool present(const QVariant &value)
{
    return value.isValid() && !value.isNull();
}

// A flag column that is set.
inline bool isOne(const QVariant &value)
{
    return present(value) && value.toLongLong() == 1;
}

// A text column's value; none for NULL.
inline std::optional<QString> optionalColumn(const QVariant &value)
{
    if (!present(value))
        return std::nullopt;
    return value.toString();
}

// NULL for the empty text.
inline QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// sql with its "%1" replaced by a selection of rows.
inline QString withSelection(const char *sql, const QString &selection)
{
    return QString::fromLatin1(sql).replace(QStringLiteral("%1"), selection);
}

} // namespace velm::store
