/*
 * Writes, signs, reads and verifies two kinds of signed JSON text: an account's device list and a
 * device's confirmation of one such list. To make one, the text is written in a fixed form, signed
 * together with a label and handed to the verifying constructor. To read one, fromEnvelope takes
 * text and signature out of a JSON object and calls the same constructor. The constructor parses
 * the text, checks its values and signature, and requires that writing the values again gives the
 * same bytes. Lists form a chain, because next puts the hash of the current list into its
 * successor.
 */
#include "sealing/devicelist.h"

#include "document/json.h"
#include "sealing/devicekeys.h"
#include "sealing/labels.h"
#include "sealing/sealingtext.h"
#include "vault/crypto/p256.h"
#include "vault/crypto/primitives.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace velm::seal {

namespace {

// Deeper than any list needs, shallow enough that hostile nesting can't exhaust the stack.
constexpr int listJsonDepth = 192;
constexpr int deviceIdBytes = 16;
constexpr int listHashBytes = 32;
// Applied both when signing and when reading, so a list made under a higher limit is refused
// wherever the lower one still holds.
constexpr qsizetype maxListKeys = 10;

[[noreturn]] void invalidList()
{
    throw SealingListError(SealingListError::invalidDeviceList);
}

QByteArray signedMessage(const QByteArray &label, const QByteArray &text)
{
    QByteArray message;
    message.reserve(label.size() + 1 + text.size());
    // The zero byte marks where the label ends: label "ab" with text "c" and label "a" with text
    // "bc" give different messages. It must be appended as a char, since the string literal "\0"
    // would add nothing.
    message.append(label).append('\0').append(text);
    return message;
}

QByteArray jsonText(const QString &text)
{
    return json::writeString(text);
}

QByteArray jsonBytes(const QByteArray &bytes)
{
    return json::writeString(toBase64Url(bytes));
}

QJsonObject parseListObject(const QByteArray &bytes)
{
    const std::optional<QJsonValue> value = velm::json::parse(bytes, listJsonDepth);
    if (!value || !value->isObject())
        invalidList();
    return value->toObject();
}

bool isDeviceId(const QJsonValue &value)
{
    if (!value.isString() || value.toString().isEmpty())
        return false;
    // Decoded only to check the length; the id is kept and compared as text.
    const std::optional<QByteArray> id = fromBase64Url(value.toString());
    return id && id->size() == deviceIdBytes;
}

// The members a list and a confirmation share, read from a text of the given member count.
struct SignedHeader {
    // Kept whole so each constructor can read the members that only its own text has.
    QJsonObject object;
    QString account;
    qint64 seq = 0;
    qint64 time = 0;
    QString by;
    QByteArray signer;
};

// The count is exact, so an unknown extra member is refused. Six members are shared; a
// confirmation adds hash to make 7, a list adds prev and keys to make 8.
SignedHeader readSignedHeader(const QByteArray &bytes, const QByteArray &signature, int members)
{
    if (signature.size() != 64)
        invalidList();
    SignedHeader header;
    header.object = parseListObject(bytes);
    const QJsonObject &object = header.object;
    // A missing v is refused as well: jsonInteger then gives nothing, which is not equal to 1.
    if (object.size() != members || jsonInteger(object.value(QStringLiteral("v"))) != 1)
        invalidList();
    const QJsonValue account = object.value(QStringLiteral("account"));
    const std::optional<qint64> seq = jsonInteger(object.value(QStringLiteral("seq")));
    const std::optional<qint64> time = jsonInteger(object.value(QStringLiteral("time")));
    const QJsonValue by = object.value(QStringLiteral("by"));
    const QJsonValue signer = object.value(QStringLiteral("signer"));
    // Sequence numbers start at 1, while a time of 0 is allowed.
    if (!account.isString() || !isNormalizedEmail(account.toString()) || !seq || *seq <= 0 || !time || *time < 0 ||
        !isDeviceId(by) || !signer.isString())
        invalidList();
    const std::optional<QByteArray> signerPoint = decodePoint(signer.toString());
    if (!signerPoint)
        invalidList();
    header.account = account.toString();
    header.seq = *seq;
    header.time = *time;
    header.by = by.toString();
    header.signer = *signerPoint;
    return header;
}

// Nothing unless the value is an envelope whose text verifies as Signed.
template <typename Signed> std::optional<Signed> readEnvelope(const QJsonValue &value, const QString &member)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue text = object.value(member);
    const QJsonValue sig = object.value(QStringLiteral("sig"));
    if (!text.isString() || !sig.isString() || sig.toString().isEmpty())
        return std::nullopt;
    const std::optional<QByteArray> signature = fromBase64Url(sig.toString());
    if (!signature)
        return std::nullopt;
    // Only SealingListError turns into nothing; other exceptions go on to the caller.
    try {
        // The signature covers the UTF-8 bytes of the text, so the string is turned back into
        // those before it is verified.
        return Signed(text.toString().toUtf8(), *signature);
    } catch (const SealingListError &) {
        return std::nullopt;
    }
}

QJsonObject writeEnvelope(const QString &member, const QByteArray &bytes, const QByteArray &signature)
{
    // The text travels as a JSON string, not as a nested object, so its exact bytes survive when
    // the envelope is written and parsed again.
    return QJsonObject{{member, QString::fromUtf8(bytes)}, {QStringLiteral("sig"), toBase64Url(signature)}};
}

bool sameDevice(const PublishedSealingKey &entry, const QString &id, QByteArrayView agreement, QByteArrayView signing)
{
    return entry.id == id && entry.agreement == agreement && entry.signing == signing;
}

} // namespace

// Any kind other than tooManyKeys gets the message for an invalid list, while kind() still returns
// the number passed in.
SealingListError::SealingListError(int kind)
    : std::runtime_error(kind == tooManyKeys ? "too many keys" : "invalid device list"), errorKind(kind)
{}

QByteArray deviceListLabel()
{
    return QByteArray(labels::deviceList);
}

QByteArray confirmationLabel()
{
    return QByteArray(labels::listConfirmation);
}

QByteArray listHash(const QByteArray &bytes)
{
    return crypto::sha256(bytes);
}

std::optional<QByteArray> decodePoint(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    std::optional<QByteArray> point = fromBase64Url(text);
    if (!point || point->size() != 65 || !crypto::p256::isPoint(*point))
        return std::nullopt;
    return point;
}

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    return velm::json::toInt64(value);
}

// Member order and spacing are part of the format. The constructor compares this output with the
// received bytes, so a change here makes existing lists fail and gives the same values another
// hash.
QByteArray deviceListJson(const QString &account, qint64 seq, const QByteArray &prev, qint64 time, const QString &by,
                          const QByteArray &signer, const std::vector<PublishedSealingKey> &keys)
{
    QByteArray out = "{\"v\":1,\"account\":";
    out += jsonText(account);
    out += ",\"seq\":" + QByteArray::number(seq);
    out += ",\"prev\":" + jsonBytes(prev);
    out += ",\"time\":" + QByteArray::number(time);
    out += ",\"by\":" + jsonText(by);
    out += ",\"signer\":" + jsonBytes(signer);
    out += ",\"keys\":[";
    bool first = true;
    for (const PublishedSealingKey &key : keys) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"id\":" + jsonText(key.id);
        out += ",\"agreement\":" + jsonBytes(key.agreement);
        out += ",\"signing\":" + jsonBytes(key.signing);
        out += ",\"name\":" + jsonText(key.name);
        // An entry without a date is written as 0 and reads back as 0, not as absent. The entry's
        // confirmation is never written.
        out += ",\"added\":" + QByteArray::number(key.added.value_or(0));
        out += '}';
    }
    out += "]}";
    return out;
}

// The same rule holds as for deviceListJson: the constructor rebuilds this text from the parsed
// values, so the output must stay the same byte for byte.
QByteArray confirmationJson(const QString &account, qint64 seq, const QByteArray &hash, qint64 time,
                            const QString &by, const QByteArray &signer)
{
    QByteArray out = "{\"v\":1,\"account\":";
    out += jsonText(account);
    out += ",\"seq\":" + QByteArray::number(seq);
    out += ",\"hash\":" + jsonBytes(hash);
    out += ",\"time\":" + QByteArray::number(time);
    out += ",\"by\":" + jsonText(by);
    out += ",\"signer\":" + jsonBytes(signer);
    out += '}';
    return out;
}

void checkKeySet(const std::vector<PublishedSealingKey> &keys)
{
    if (qsizetype(keys.size()) > maxListKeys)
        throw SealingListError(SealingListError::tooManyKeys);
    // Compares each pair once, 45 pairs for a full list of 10. A duplicate throws the same kind as
    // a list that is too long.
    for (size_t i = 0; i < keys.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (keys[i].id == keys[j].id || keys[i].agreement == keys[j].agreement ||
                keys[i].signing == keys[j].signing)
                throw SealingListError(SealingListError::tooManyKeys);
        }
    }
}

// A bad id or key drops the whole entry. A missing name, an unusable date or a confirmation that
// doesn't verify leaves the entry standing without that detail.
std::optional<PublishedSealingKey> PublishedSealingKey::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue agreement = object.value(QStringLiteral("agreement"));
    const QJsonValue signing = object.value(QStringLiteral("signing"));
    if (!isDeviceId(id) || !agreement.isString() || !signing.isString())
        return std::nullopt;
    std::optional<QByteArray> agreementPoint = decodePoint(agreement.toString());
    std::optional<QByteArray> signingPoint = decodePoint(signing.toString());
    if (!agreementPoint || !signingPoint)
        return std::nullopt;
    PublishedSealingKey key;
    key.id = id.toString();
    key.agreement = *agreementPoint;
    key.signing = *signingPoint;
    const QJsonValue name = object.value(QStringLiteral("name"));
    key.name = cleanDeviceName(name.isString() ? name.toString() : QString());
    const QJsonValue created = object.value(QStringLiteral("created"));
    if (created.isDouble()) {
        // std::round takes halves away from zero. A time that is not finite or beyond 64 bits
        // says nothing about when the device came.
        const double rounded = std::round(created.toDouble());
        // The bound lies below 2^63, about 9.223e18, so the cast cannot overflow. A created of
        // 1500.5 gives 1501 and -1500.5 gives -1501.
        if (std::isfinite(rounded) && std::fabs(rounded) < 9.2e18)
            key.added = qint64(rounded);
    }
    // A confirmation that fails to verify ends up the same as one that was not sent.
    if (object.contains(QStringLiteral("confirmation")))
        key.confirmation = SealingListConfirmation::fromEnvelope(object.value(QStringLiteral("confirmation")));
    return key;
}

SealingListConfirmation::SealingListConfirmation(const QByteArray &bytes, const QByteArray &signature)
{
    const SignedHeader header = readSignedHeader(bytes, signature, 7);
    const QJsonValue hash = header.object.value(QStringLiteral("hash"));
    const std::optional<QByteArray> hashBytes = hash.isString() ? fromBase64Url(hash.toString()) : std::nullopt;
    if (!hashBytes || hashBytes->size() != listHashBytes)
        invalidList();
    // Parsing forgives differences that the signature and hash do not. A text with a space after a
    // comma parses well, but the rebuilt text has no space, so it is refused.
    if (confirmationJson(header.account, header.seq, *hashBytes, header.time, header.by, header.signer) != bytes)
        invalidList();
    // The key comes from the text itself, so this proves only that its holder signed. Whether that
    // key belongs to a listed device is decided in isFromDeviceOf.
    if (!verifySignature(header.signer, signedMessage(confirmationLabel(), bytes), signature))
        invalidList();
    m_bytes = bytes;
    m_signature = signature;
    m_account = header.account;
    m_seq = header.seq;
    m_hash = *hashBytes;
    m_time = header.time;
    m_by = header.by;
    m_signer = header.signer;
}

std::optional<SealingListConfirmation> SealingListConfirmation::fromEnvelope(const QJsonValue &value)
{
    return readEnvelope<SealingListConfirmation>(value, QStringLiteral("confirmation"));
}

QJsonObject SealingListConfirmation::toEnvelope() const
{
    return writeEnvelope(QStringLiteral("confirmation"), m_bytes, m_signature);
}

bool SealingListConfirmation::isFromDeviceOf(const SealingDeviceList &list) const
{
    if (m_account != list.account())
        return false;
    for (const PublishedSealingKey &entry : list.keys()) {
        // Both must match: by is only a claim in the text, and the signing key ties it to the
        // device the list names.
        if (entry.id == m_by && entry.signing == m_signer)
            return true;
    }
    return false;
}

bool SealingListConfirmation::confirms(const SealingDeviceList &list) const
{
    // A confirmation of list 4 does not count for list 5, even from the same device, because both
    // seq and hash must agree.
    return m_account == list.account() && m_seq == list.seq() && m_hash == listHash(list.bytes()) &&
           isFromDeviceOf(list);
}

SealingDeviceList::SealingDeviceList(const QByteArray &bytes, const QByteArray &signature)
{
    const SignedHeader header = readSignedHeader(bytes, signature, 8);
    const QJsonValue prev = header.object.value(QStringLiteral("prev"));
    const QJsonValue keys = header.object.value(QStringLiteral("keys"));
    if (!prev.isString() || !keys.isArray())
        invalidList();
    QByteArray prevBytes;
    // The first list has no predecessor, so its prev must be empty; from seq 2 on it must be a
    // 32-byte hash. Only the form is checked, as the earlier list is not at hand here. Comparing
    // prev with that list's hash is left to the caller.
    if (header.seq == 1) {
        if (!prev.toString().isEmpty())
            invalidList();
    } else {
        const std::optional<QByteArray> decoded =
            prev.toString().isEmpty() ? std::nullopt : fromBase64Url(prev.toString());
        if (!decoded || decoded->size() != listHashBytes)
            invalidList();
        prevBytes = *decoded;
    }
    std::vector<PublishedSealingKey> entries;
    for (const QJsonValue element : keys.toArray()) {
        // The member count first: it refuses what the entry reader would refuse too, without
        // verifying a confirmation smuggled into an entry.
        if (element.toObject().size() != 5)
            invalidList();
        std::optional<PublishedSealingKey> entry = PublishedSealingKey::fromJson(element);
        if (!entry)
            invalidList();
        // fromJson reads its date from created, but a list's entry carries added, so that is read
        // here, and strictly: it must be a whole number of at least 0.
        const std::optional<qint64> added = jsonInteger(element.toObject().value(QStringLiteral("added")));
        // The name must already equal its cleaned form. Otherwise the entry would hold another
        // name than the one that was signed.
        const QJsonValue name = element.toObject().value(QStringLiteral("name"));
        if (!added || *added < 0 || !name.isString() || name.toString() != entry->name)
            invalidList();
        entry->added = added;
        entry->confirmation.reset();
        entries.push_back(std::move(*entry));
    }
    // Throws the kind tooManyKeys, not invalidDeviceList; through fromEnvelope both end as
    // nothing.
    checkKeySet(entries);
    // If the signing device is in the list, its entry must carry the key that signed. A by that
    // matches no entry passes, so a verified list does not imply that its signer is a member.
    for (const PublishedSealingKey &entry : entries) {
        if (entry.id == header.by) {
            if (entry.signing != header.signer)
                invalidList();
            break;
        }
    }
    if (!verifySignature(header.signer, signedMessage(deviceListLabel(), bytes), signature))
        invalidList();
    // The entries are compared as parsed, so this also settles their member order and the spelling
    // of their keys and names.
    if (deviceListJson(header.account, header.seq, prevBytes, header.time, header.by, header.signer, entries) != bytes)
        invalidList();
    // Reached only when every check has passed, so a refused text never leaves a partly filled
    // list.
    m_bytes = bytes;
    m_signature = signature;
    m_account = header.account;
    m_seq = header.seq;
    m_prev = prevBytes;
    m_time = header.time;
    m_by = header.by;
    m_signer = header.signer;
    m_keys = std::move(entries);
}

std::optional<SealingDeviceList> SealingDeviceList::fromEnvelope(const QJsonValue &value)
{
    return readEnvelope<SealingDeviceList>(value, QStringLiteral("list"));
}

QJsonObject SealingDeviceList::toEnvelope() const
{
    return writeEnvelope(QStringLiteral("list"), m_bytes, m_signature);
}

SealingDeviceList SealingDeviceList::next(const std::vector<PublishedSealingKey> &keys, qint64 time,
                                          const QString &by, const QByteArray &signer, const ListSigner &sign) const
{
    // A list with seq 4 gives one with seq 5 for the same account. The keys are the complete new
    // set, not changes to the current one.
    return signDeviceList(m_account, m_seq + 1, listHash(m_bytes), time, by, signer, keys, sign);
}

bool SealingDeviceList::contains(const PublishedSealingKey &entry) const
{
    return contains(entry.id, entry.agreement, entry.signing);
}

bool SealingDeviceList::contains(const QString &id, QByteArrayView agreement, QByteArrayView signing) const
{
    for (const PublishedSealingKey &entry : m_keys) {
        if (sameDevice(entry, id, agreement, signing))
            return true;
    }
    return false;
}

SealingDeviceList signDeviceList(const QString &account, qint64 seq, const QByteArray &prev, qint64 time,
                                 const QString &by, const QByteArray &signer,
                                 const std::vector<PublishedSealingKey> &keys, const ListSigner &sign)
{
    // Tested before sign is called, so the device key is never used on a set that would be
    // refused.
    checkKeySet(keys);
    const QByteArray text = deviceListJson(account, seq, prev, time, by, signer, keys);
    const QByteArray signature = sign(signedMessage(deviceListLabel(), text));
    // The constructor verifies what was just signed. A signer that does not belong to sign throws
    // here, as does an uncleaned name or a negative added, such as -20 taken over from created.
    return SealingDeviceList(text, signature);
}

SealingListConfirmation confirmDeviceList(const SealingDeviceList &list, qint64 time, const QString &by,
                                          const QByteArray &signer, const ListSigner &sign)
{
    // The hash is taken from the list's own bytes, which its constructor has verified. Whether by
    // and signer belong to that list is not tested here but later by isFromDeviceOf.
    const QByteArray text = confirmationJson(list.account(), list.seq(), listHash(list.bytes()), time, by, signer);
    const QByteArray signature = sign(signedMessage(confirmationLabel(), text));
    return SealingListConfirmation(text, signature);
}

} // namespace velm::seal
