#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

// An account's signed device list and the confirmations its devices sign for one exact list. The
// account service stores and hands them out but is not trusted: every list is checked here for
// canonical bytes and a good signature before any of it is used, and each names the hash of the
// list before it.
namespace velm::seal {

class SealingListError : public std::runtime_error {
public:
    enum Kind : int { invalidDeviceList = 0, tooManyKeys = 1 };
    explicit SealingListError(int kind);
    int kind() const { return errorKind; }

private:
    int errorKind;
};

// Returns the 64-byte signature (r then s) of the message; the device's SigningKey::sign in the app.
using ListSigner = std::function<QByteArray(QByteArrayView message)>;

class SealingDeviceList;

// One device's statement that it has seen one exact list.
class SealingListConfirmation {
public:
    // Verifies; throws SealingListError invalidDeviceList for anything but a canonical, well-signed text.
    SealingListConfirmation(const QByteArray &bytes, const QByteArray &signature);

    // Nothing for any value that does not hold a confirmation that verifies; never throws SealingListError.
    static std::optional<SealingListConfirmation> fromEnvelope(const QJsonValue &value);
    QJsonObject toEnvelope() const;

    // Same account, and made by a device of the list with the signing key the list gives it.
    bool isFromDeviceOf(const SealingDeviceList &list) const;
    // isFromDeviceOf, and about exactly that list: same seq and hash.
    bool confirms(const SealingDeviceList &list) const;

    const QByteArray &bytes() const { return m_bytes; }
    const QByteArray &signature() const { return m_signature; }
    const QString &account() const { return m_account; }
    qint64 seq() const { return m_seq; }
    const QByteArray &hash() const { return m_hash; }
    qint64 time() const { return m_time; }
    const QString &by() const { return m_by; }
    const QByteArray &signer() const { return m_signer; }

private:
    QByteArray m_bytes;
    QByteArray m_signature;
    QString m_account;
    qint64 m_seq = 0;
    QByteArray m_hash;
    qint64 m_time = 0;
    QString m_by;
    QByteArray m_signer;
};

struct PublishedSealingKey {
    QString id;          // base64url of 16 bytes, kept as sent
    QByteArray agreement; // 65-byte uncompressed point
    QByteArray signing;   // 65-byte uncompressed point
    QString name;         // already cleaned
    std::optional<qint64> added;
    // Only on an entry as the account service sends it, never on a list's entry.
    std::optional<SealingListConfirmation> confirmation;

    // An entry in the form the account service sends; nothing unless id, agreement and signing hold.
    static std::optional<PublishedSealingKey> fromJson(const QJsonValue &value);
};

class SealingDeviceList {
public:
    // Verifies; throws SealingListError. The only way to a list, so a list always holds verified,
    // canonical bytes.
    SealingDeviceList(const QByteArray &bytes, const QByteArray &signature);

    static std::optional<SealingDeviceList> fromEnvelope(const QJsonValue &value);
    QJsonObject toEnvelope() const;

    // The successor: seq + 1, prev the hash of these bytes.
    SealingDeviceList next(const std::vector<PublishedSealingKey> &keys, qint64 time, const QString &by,
                           const QByteArray &signer, const ListSigner &sign) const;

    // The same device: equal id, agreement and signing; name and added don't count.
    bool contains(const PublishedSealingKey &entry) const;
    bool contains(const QString &id, QByteArrayView agreement, QByteArrayView signing) const;

    const QByteArray &bytes() const { return m_bytes; }
    const QByteArray &signature() const { return m_signature; }
    const QString &account() const { return m_account; }
    qint64 seq() const { return m_seq; }
    const QByteArray &prev() const { return m_prev; }
    qint64 time() const { return m_time; }
    const QString &by() const { return m_by; }
    const QByteArray &signer() const { return m_signer; }
    const std::vector<PublishedSealingKey> &keys() const { return m_keys; }

private:
    QByteArray m_bytes;
    QByteArray m_signature;
    QString m_account;
    qint64 m_seq = 0;
    QByteArray m_prev;
    qint64 m_time = 0;
    QString m_by;
    QByteArray m_signer;
    std::vector<PublishedSealingKey> m_keys;
};

// The canonical texts, written by hand byte for byte; neither validates.
QByteArray deviceListJson(const QString &account, qint64 seq, const QByteArray &prev, qint64 time, const QString &by,
                          const QByteArray &signer, const std::vector<PublishedSealingKey> &keys);
QByteArray confirmationJson(const QString &account, qint64 seq, const QByteArray &hash, qint64 time,
                            const QString &by, const QByteArray &signer);

// Throws "too many keys" before anything is signed; a list that would not verify throws as the
// verifying constructor does.
SealingDeviceList signDeviceList(const QString &account, qint64 seq, const QByteArray &prev, qint64 time,
                                 const QString &by, const QByteArray &signer,
                                 const std::vector<PublishedSealingKey> &keys, const ListSigner &sign);
SealingListConfirmation confirmDeviceList(const SealingDeviceList &list, qint64 time, const QString &by,
                                          const QByteArray &signer, const ListSigner &sign);

// At most 10 entries, no two sharing an id, an agreement key or a signing key; else "too many keys".
void checkKeySet(const std::vector<PublishedSealingKey> &keys);

// SHA-256 of a list's canonical bytes.
QByteArray listHash(const QByteArray &bytes);
// The 65 bytes of a valid P-256 point written in strict base64url; nothing for anything else.
std::optional<QByteArray> decodePoint(const QString &text);
// A finite whole JSON number below 9e15 in magnitude.
std::optional<qint64> jsonInteger(const QJsonValue &value);

QByteArray deviceListLabel();
QByteArray confirmationLabel();

} // namespace velm::seal
