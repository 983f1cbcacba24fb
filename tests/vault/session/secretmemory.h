#pragma once

// What a process's memory still holds of a secret: every readable region of the process itself
// (/proc/self/mem), searched for the secret whole and for its leading half, as UTF-8 and as
// UTF-16. The searching process never holds the secret in the clear: it gets it masked, types it
// a key at a time, and compares masked bytes.
//
// Where a missed wipe shows: under AddressSanitizer, which keeps every freed block out of use in
// its quarantine with its bytes as they were, a buffer let go unwiped with half the secret or more
// in it is found, be it the last one a field held (a wipe that wipes nothing) or one of those an
// edit replaced (a field whose edits don't wipe what they leave). The children ask for a
// quarantine large enough and no filling of freed blocks. In a build without it the allocator
// hands freed blocks out again at once and they are written over: only copies still held are
// certainly found there, and a missed wipe may pass. CI runs the tests in the sanitizer build,
// and there each child also lets one text go unwiped on purpose: a search that doesn't find it
// (the quarantine overridden, say) fails the test instead of passing blind.

#include "tests/checkedallocator.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace velm::testing::secretmemory {

constexpr bool missedWipesShow = checkedAllocator;

constexpr char mask = 0x5a;

inline QByteArray masked(const QByteArray &text)
{
    QByteArray out = text;
    for (char &c : out)
        c = char(c ^ mask);
    return out;
}

// The environment for a child that searches itself: the sanitizer keeps what is freed as it was.
inline void keepFreedBlocks(QProcessEnvironment &environment)
{
    environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS"))
                                                           + QStringLiteral(":quarantine_size_mb=1024:max_free_fill_size=0"));
}

// The masked bytes of the text in the two forms searched for.
inline std::vector<QByteArray> maskedForms(const QByteArray &maskedAscii)
{
    QByteArray utf16;
    for (char c : maskedAscii) {
        utf16.append(c);
        utf16.append(char(0 ^ mask));
    }
    return {maskedAscii, utf16};
}

// Whether the bytes at p, unmasked, are the pattern.
inline bool matchesAt(const char *p, const QByteArray &maskedPattern)
{
    for (qsizetype i = 0; i < maskedPattern.size(); ++i) {
        if (char(p[i] ^ mask) != maskedPattern[i])
            return false;
    }
    return true;
}

// Every readable region of this process searched: for each pattern, the count of places it is at.
inline std::vector<int> occurrences(const std::vector<QByteArray> &patterns)
{
    std::vector<int> found(patterns.size(), 0);
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return std::vector<int>(patterns.size(), -1);
    const QList<QByteArray> lines = maps.readAll().split('\n');
    maps.close();
    const int memory = ::open("/proc/self/mem", O_RDONLY);
    if (memory < 0)
        return std::vector<int>(patterns.size(), -1);
    qsizetype longest = 0;
    for (const QByteArray &pattern : patterns)
        longest = std::max(longest, pattern.size());
    std::vector<char> buffer;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields[1].startsWith('r'))
            continue;
        const QByteArray name = fields.size() > 5 ? fields[5] : QByteArray();
        if (name == "[vvar]" || name == "[vsyscall]" || name == "[vdso]")
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const quint64 start = range[0].toULongLong(nullptr, 16);
        const quint64 end = range[1].toULongLong(nullptr, 16);
        // The sanitizer's shadow and reserved ranges are terabytes of pages never touched.
        if (end - start > (quint64(1) << 32))
            continue;
        constexpr quint64 chunk = 16 << 20;
        const quint64 overlap = quint64(longest);
        for (quint64 at = start; at < end; at += chunk) {
            const quint64 length = std::min<quint64>(chunk + overlap, end - at);
            buffer.resize(length);
            const ssize_t got = ::pread(memory, buffer.data(), length, off_t(at));
            if (got <= 0)
                break;
            for (std::size_t k = 0; k < patterns.size(); ++k) {
                const QByteArray &pattern = patterns[k];
                if (got < pattern.size())
                    continue;
                const char first = char(pattern[0] ^ mask);
                const char *p = buffer.data();
                const char *last = buffer.data() + got - pattern.size();
                while (p <= last) {
                    p = static_cast<const char *>(std::memchr(p, first, size_t(last - p + 1)));
                    if (!p)
                        break;
                    // A hit in the overlap is counted by the next chunk.
                    if (quint64(p - buffer.data()) < chunk && matchesAt(p, pattern))
                        ++found[k];
                    ++p;
                }
            }
        }
    }
    ::close(memory);
    return found;
}

// "name whole W half H" for each masked secret: the places its whole text is at, and those of its
// leading half (half a secret or more, as an edit leaves it in a buffer it let go).
inline QByteArray report(const QList<std::pair<QByteArray, QByteArray>> &namedMaskedSecrets)
{
    std::vector<QByteArray> patterns;
    for (const auto &[name, secret] : namedMaskedSecrets) {
        for (const QByteArray &form : maskedForms(secret))
            patterns.push_back(form);
        for (const QByteArray &form : maskedForms(secret.left(secret.size() - secret.size() / 2)))
            patterns.push_back(form);
    }
    const std::vector<int> found = occurrences(patterns);
    QByteArray out;
    std::size_t k = 0;
    for (const auto &[name, secret] : namedMaskedSecrets) {
        Q_UNUSED(secret);
        const int whole = found[k] + found[k + 1];
        const int half = found[k + 2] + found[k + 3];
        k += 4;
        if (!out.isEmpty())
            out += ' ';
        out += name + " whole " + QByteArray::number(whole) + " half " + QByteArray::number(half);
    }
    return out;
}

// A text let go unwiped on purpose, as a missed wipe lets one go, made and freed here with only
// its masked form kept: its name in the report.
inline const char letGoName[] = "unwiped";

inline QByteArray letGoUnwiped()
{
    QByteArray maskedText;
    for (int i = 0; i < 32; ++i)
        maskedText.append(char(('A' + int(QRandomGenerator::global()->bounded(26))) ^ mask));
    QString text;
    for (char c : maskedText)
        text.append(QChar(char16_t(quint8(c ^ mask))));
    QByteArray utf8 = text.toUtf8();
    Q_UNUSED(utf8);
    return maskedText;
}

// A child's report split into what it says of the secrets and the places it found the text let
// go unwiped whole; -1 when the report names no such text.
inline std::pair<QByteArray, int> splitLetGo(const QByteArray &output)
{
    const QByteArray marker = QByteArray(" ") + letGoName + " whole ";
    const qsizetype at = output.lastIndexOf(marker);
    if (at < 0)
        return {output, -1};
    const QByteArray rest = output.mid(at + marker.size());
    return {output.left(at), rest.left(rest.indexOf(' ')).toInt()};
}

// Holds a child's search to seeing the text let go unwiped, where it can see a missed wipe.
inline bool sawTheLetGo(int found)
{
    if (missedWipesShow)
        return found >= 2;
    qInfo(
        "Without AddressSanitizer freed buffers are written over at once: this finds only copies still held "
        "(the text let go unwiped was found %d times).",
        found);
    return true;
}

// The report expected when nothing is left.
inline QByteArray nothingLeft(const QList<QByteArray> &names)
{
    QByteArray out;
    for (const QByteArray &name : names) {
        if (!out.isEmpty())
            out += ' ';
        out += name + " whole 0 half 0";
    }
    return out;
}

inline void typeMasked(QWidget *field, const QByteArray &maskedText)
{
    for (char c : maskedText)
        QTest::keyClick(field, char(c ^ mask));
}

} // namespace velm::testing::secretmemory
