#pragma once

#include "vault/crypto/primitives.h"

#include <QString>

#include <stdexcept>

namespace velm::crypto {

// A recovery or pairing key: 32 bytes that a person writes down or types, held and wiped like a
// Key. Its text is 56 Crockford base32 symbols in 14 groups of four, carrying a 2-byte check.
class RecoveryKey {
public:
    class ParseError : public std::runtime_error {
    public:
        enum Kind { wrongLength = 0, badCharacter = 1, checkMismatch = 2 };
        explicit ParseError(Kind kind) : std::runtime_error("recovery key"), errorKind(kind) {}
        Kind kind() const { return errorKind; }

    private:
        Kind errorKind;
    };

    RecoveryKey() = default;
    explicit RecoveryKey(const Key &key) : key(key) {}

    // The 69-character text of 32 key bytes (recovery and pairing keys alike).
    static QString toString(QByteArrayView keyBytes);
    // Reads a typed text leniently: any case, hyphens and line breaks anywhere, O for 0, I and L for 1.
    static RecoveryKey parse(const QString &text);

    QString toString() const { return toString(key.view()); }
    const Key &bytes() const { return key; }
    QByteArrayView view() const { return key.view(); }

private:
    Key key;
};

// "VELMORA-PAIR-1:" followed by the text of the pairing key.
QString pairingCode(QByteArrayView pairingKey);

} // namespace velm::crypto
