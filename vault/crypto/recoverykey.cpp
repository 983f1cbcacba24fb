/*
 * Turns a key into text that can be copied by hand, and back again. toString appends two check
 * bytes, regroups the bits five at a time into 56 symbols and puts a dash between groups of four;
 * parse undoes this, skipping separators, and recomputes the check bytes before it returns a key.
 * Both rest on one layout: 32 key bytes, 2 check bytes and 8 zero bits make 280 bits, or 56
 * symbols.
 */
#include "vault/crypto/recoverykey.h"

#include "vault/crypto/labels.h"

#include <sodium.h>

namespace velm::crypto {

namespace {

// A symbol's index is its value. I, L, O and U are absent; symbolValue reads the first three as 1,
// 1 and 0 and refuses U.
constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr int symbolCount = 56;

// Takes the first two bytes of SHA-256 over the label and the key. A mistyped key slips through
// about once in 65536.
QByteArray checkBytes(QByteArrayView key)
{
    QByteArray labelled(labels::recoveryKeyCheck);
    labelled.append(key);
    QByteArray digest;
    try {
        digest = sha256(labelled);
    } catch (...) {
        wipe(labelled);
        throw;
    }
    wipe(labelled);
    return digest.left(2);
}

// The 5-bit value of an upper-cased character, -1 for none.
int symbolValue(char16_t c)
{
    if (c == u'O')
        return 0;
    if (c == u'I' || c == u'L')
        return 1;
    for (int i = 0; i < 32; ++i) {
        if (c == char16_t(alphabet[i]))
            return i;
    }
    return -1;
}

void wipeText(QString &text)
{
    if (!text.isEmpty())
        sodium_memzero(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace

QString RecoveryKey::toString(QByteArrayView keyBytes)
{
    QByteArray buffer(keyBytes.toByteArray());
    try {
        buffer.append(checkBytes(keyBytes));
    } catch (...) {
        wipe(buffer);
        throw;
    }
    QString symbols;
    symbols.reserve(symbolCount);
    quint32 accumulator = 0;
    int waiting = 0;
    for (char byte : std::as_const(buffer)) {
        accumulator = (accumulator << 8) | quint8(byte);
        waiting += 8;
        while (waiting >= 5) {
            waiting -= 5;
            symbols.append(QLatin1Char(alphabet[(accumulator >> waiting) & 31]));
        }
    }
    // 34 bytes are 272 bits: 54 symbols leave 2 bits, which move up by 3 to form symbol 55. The
    // loop below adds '0' as symbol 56.
    if (waiting > 0)
        symbols.append(QLatin1Char(alphabet[(accumulator << (5 - waiting)) & 31]));
    accumulator = 0;
    while (symbols.size() < symbolCount)
        symbols.append(QLatin1Char('0'));
    wipe(buffer);
    QString text;
    // 56 symbols and 13 dashes make 69 characters, reserved at once so that growing leaves no
    // stray copy.
    text.reserve(symbolCount + symbolCount / 4 - 1);
    for (int i = 0; i < symbols.size(); i += 4) {
        if (i > 0)
            text.append(QLatin1Char('-'));
        text.append(QStringView(symbols).mid(i, 4));
    }
    wipeText(symbols);
    return text;
}

RecoveryKey RecoveryKey::parse(const QString &text)
{
    QString upper = text.toUpper();
    QByteArray values;
    values.reserve(symbolCount);
    for (const QChar ch : upper) {
        const char16_t c = ch.unicode();
        if (c == u'-' || c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
            continue;
        const int value = symbolValue(c);
        if (value < 0) {
            wipeText(upper);
            wipe(values);
            throw ParseError(ParseError::badCharacter);
        }
        values.append(char(value));
    }
    wipeText(upper);
    if (values.size() != symbolCount) {
        wipe(values);
        throw ParseError(ParseError::wrongLength);
    }
    QByteArray decoded;
    decoded.reserve(35);
    quint32 accumulator = 0;
    int waiting = 0;
    for (char value : std::as_const(values)) {
        accumulator = (accumulator << 5) | quint8(value);
        waiting += 5;
        if (waiting >= 8) {
            waiting -= 8;
            decoded.append(char((accumulator >> waiting) & 0xFF));
        }
    }
    accumulator = 0;
    wipe(values);
    // 56 symbols decode to 35 bytes, and the last holds only padding. Demanding zero there stops
    // texts that differ just in padding from giving the same key.
    if (decoded.size() != 35 || decoded[34] != 0) {
        wipe(decoded);
        throw ParseError(ParseError::checkMismatch);
    }
    QByteArray keyBytes = decoded.left(32);
    const QByteArray stored = decoded.mid(32, 2);
    wipe(decoded);
    QByteArray expected;
    try {
        expected = checkBytes(keyBytes);
    } catch (...) {
        wipe(keyBytes);
        throw;
    }
    RecoveryKey key(Key::fromBytes(keyBytes));
    wipe(keyBytes);
    if (expected != stored)
        throw ParseError(ParseError::checkMismatch);
    return key;
}

// parse() refuses the colon, so a reader has to take the prefix off first.
QString pairingCode(QByteArrayView pairingKey)
{
    return QStringLiteral("VELMORA-PAIR-1:") + RecoveryKey::toString(pairingKey);
}

} // namespace velm::crypto
