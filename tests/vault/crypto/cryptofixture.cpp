/*
 * Turns vector files into records and gives crypto tests small helpers for hex, expected errors
 * and wiped memory. readVectorFile keeps two maps while it reads: section values last until a
 * later bracketed line sets the same name, record values only until the next flush. Values stay as
 * text, and hexBytes decodes those that hold hex.
 */
#include "cryptofixture.h"

#include <QFile>

#include <algorithm>

namespace velm::testing {

QString cryptoVectorPath(const QString &relative)
{
    return QStringLiteral("/usr/lib/python3/dist-packages/cryptography_vectors/") + relative;
}

QList<VectorRecord> readVectorFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<VectorRecord> records;
    VectorRecord section;
    VectorRecord current;
    // Starts from a copy of the section, so a record's own value wins over a section value of the
    // same name. An empty current adds nothing, which makes repeated flushes harmless.
    auto flush = [&] {
        if (!current.isEmpty()) {
            VectorRecord record = section;
            for (auto it = current.cbegin(); it != current.cend(); ++it)
                record.insert(it.key(), it.value());
            records.append(record);
            current.clear();
        }
    };
    while (!file.atEnd()) {
        // Blank lines don't end a record (the RFC files put them inside some); a name seen again does.
        const QString line = QString::fromLatin1(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The flush must come before the section changes, or the finished record would take the
        // new values. "[IVlen = 96]" stores IVlen as "96"; a bracketed line without "=" only ends
        // the record.
        if (line.startsWith(QLatin1Char('['))) {
            flush();
            const QString inner = line.mid(1, line.size() - 2);
            const qsizetype equals = inner.indexOf(QLatin1Char('='));
            if (equals > 0)
                section.insert(inner.left(equals).trimmed(), inner.mid(equals + 1).trimmed());
            continue;
        }
        if (line == QLatin1String("FAIL")) {
            current.insert(QStringLiteral("FAIL"), QStringLiteral("1"));
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0) {
            const QString name = line.left(equals).trimmed();
            if (current.contains(name))
                flush();
            current.insert(name, line.mid(equals + 1).trimmed());
        }
    }
    // No later name or bracket follows the last record, so it would be lost without this flush.
    flush();
    return records;
}

QByteArray hexBytes(const QString &text)
{
    return QByteArray::fromHex(text.toLatin1());
}

// Only CryptoError is caught; other exceptions pass through to the caller.
CaughtError catchCryptoError(const std::function<void()> &call)
{
    CaughtError caught;
    try {
        call();
    } catch (const crypto::CryptoError &error) {
        caught.thrown = true;
        caught.kind = error.kind();
        caught.message = QString::fromStdString(error.what());
        caught.detail = QString::fromStdString(error.detail());
    }
    return caught;
}

bool allZero(const unsigned char *bytes, size_t size)
{
    return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; });
}

} // namespace velm::testing
