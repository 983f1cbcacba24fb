/*
 * Writes a note and its files into one encrypted file for up to 32 recipient devices, and reads it
 * back. Sealing encrypts the body under a random content key, wraps that key once per recipient
 * under the PIN and a key agreement, and fills unused slots with decoys. Reading goes through
 * parse, findSlot, unwrapContentKey, openBody and readBody, with open counting the PIN attempt
 * before the unwrapping; verifySender is a separate step on the result. The slot index ties header
 * and body together: the slot that matches also selects the MAC behind the resources.
 */
#include "sealing/sealedfile.h"

#include "platform/largepages.h"
#include "sealing/labels.h"
#include "sealing/sealednoteerror.h"
#include "sealing/sealedpin.h"
#include "sealing/sealingtext.h"
#include "vault/crypto/p256.h"

#include <QDateTime>
#include <QSet>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velm::seal {

namespace {

constexpr char fileMagic[] = "VLSN";
constexpr char sealedFormatVersion = 3;
// 4 bytes of magic, 1 of version and 4 of header length come before the header.
constexpr qsizetype prefixStart = 9;
constexpr qsizetype longestHeader = 16384;
constexpr qsizetype tagSize = 16;
constexpr qsizetype pointSize = 65;
// 12 bytes of nonce, 32 of encrypted content key and 16 of GCM tag.
constexpr qsizetype wrapSize = 60;
constexpr qsizetype macSize = 32;
constexpr int fewSlots = 10;
constexpr int mostSlots = 32;

[[noreturn]] void fail(int kind, const char *detail = "")
{
    throw SealedNoteError(kind, detail);
}

// Only two counts occur, so the header shows a size class and not the number of recipients: 1 to
// 10 give 10 slots, 11 to 32 give 32. Larger numbers also give 32 and are turned away by
// sealNoteWith.
int slotCountFor(int recipients)
{
    return recipients <= fewSlots ? fewSlots : mostSlots;
}

// Zeroes a buffer when the scope ends, whichever way it ends.
class WipeGuard {
public:
    // Keeps a reference, so the guard must be declared after its buffer and the buffer must
    // outlive it.
    explicit WipeGuard(QByteArray &bytes) : bytes(bytes) {}
    ~WipeGuard()
    {
        if (armed)
            crypto::wipe(bytes);
    }
    // For a buffer that is handed on and must not be zeroed at the end of the scope.
    void release() { armed = false; }

private:
    QByteArray &bytes;
    bool armed = true;
};

// HMAC-SHA-256 over several pieces without joining them: the body proper may be 50 MiB.
QByteArray hmacOfPieces(QByteArrayView key, std::initializer_list<QByteArrayView> pieces)
{
    // The boundaries between pieces don't enter the MAC: senderMac passes prefix and body apart
    // while verifySender passes them already joined, and both get the same value.
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(key.data()), size_t(key.size()));
    for (const QByteArrayView piece : pieces)
        crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(piece.data()),
                                      quint64(piece.size()));
    QByteArray out(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char *>(out.data()));
    sodium_memzero(&state, sizeof state);
    return out;
}

// The key of the MAC between a sender device and a recipient device; either side computes it.
crypto::Key senderMacKey(AgreementKey &own, QByteArrayView peer, QByteArrayView senderPoint,
                         QByteArrayView recipientPoint, QByteArrayView fileId)
{
    // Diffie-Hellman gives both devices the same secret. The two points go into the info as
    // sender, then recipient, so a MAC made in one direction doesn't hold in the other; at 65
    // bytes each they need no separator. The file id makes the key differ from file to file.
    QByteArray secret = own.agree(peer);
    QByteArray info(labels::senderKey);
    info.append('\0').append(senderPoint).append(recipientPoint);
    QByteArray derived;
    try {
        derived = crypto::hkdfSha256(secret, fileId, info, crypto::Key::size);
    } catch (...) {
        crypto::wipe(secret);
        throw;
    }
    crypto::wipe(secret);
    const crypto::Key key = crypto::Key::fromBytes(derived);
    crypto::wipe(derived);
    return key;
}

QByteArray senderMac(const crypto::Key &key, QByteArrayView prefix, QByteArrayView bodyProper)
{
    return hmacOfPieces(key.view(), {QByteArrayView(labels::senderMac), prefix, bodyProper});
}

// Below this the threads cost more than they save.
constexpr qsizetype parallelBytes = 256 * 1024;

// Calls work(0) .. work(count - 1), on up to one thread per hardware thread when asked; the first
// exception of any call is raised here once all have finished.
void forEachInParallel(int count, bool parallel, const std::function<void(int)> &work)
{
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1. With 8
    // hardware threads and 11 calls this gives 8: 7 started below and the calling thread itself.
    const int threads = parallel ? std::min(count, int(std::max(1u, std::thread::hardware_concurrency()))) : 1;
    if (threads <= 1) {
        // Here an exception stops the remaining calls, while the threaded path still runs them
        // before raising it.
        for (int i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<int> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto run = [&] {
        for (int i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(run);
    run();
    // Joined before the exception is raised, since the threads use this function's local
    // variables.
    for (std::thread &thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Binds a wrapped key to its file: sealing and opening must give the same bytes, so a wrap copied
// into a file with another id fails its tag.
QByteArray wrapAssociatedData(QByteArrayView fileId)
{
    QByteArray data(labels::contentKeyWrap);
    data.append(fileId);
    return data;
}

QByteArray stringValue(const QString &text)
{
    return json::writeString(text);
}

QByteArray bytesValue(QByteArrayView bytes)
{
    return json::writeString(toBase64UrlView(bytes));
}

QString timestampOrFail(qint64 ms)
{
    const std::optional<QString> text = formatTimestamp(ms);
    if (!text)
        fail(SealedNoteError::InvalidNote, "a date out of range");
    return *text;
}

// The writer's slot for one recipient; the content key leaves only inside the wrap.
QByteArray makeSlot(QByteArrayView recipient, const SealingRandomness::Ephemeral &ephemeral,
                    QByteArrayView fileId, const crypto::Key &pinKey, const crypto::Key &contentKey)
{
    // Two key pairs serve one slot. The first, published openly as epk, gives the tag by which the
    // recipient finds the slot without the PIN; the second gives the wrapping key and is published
    // only behind a mask that depends on the PIN.
    const QByteArray e1 = ephemeral.first->publicKey();
    QByteArray s1 = ephemeral.first->agree(recipient);
    QByteArray m;
    QByteArray s2;
    try {
        m = pinMask(fileId, recipient, pinKey);
        // The file holds E2 - M, with M made from the PIN key. The reader adds its own M: the
        // right PIN gives back E2, a wrong one another point and so another wrapping key, and the
        // difference shows when the wrap's tag fails.
        const std::optional<QByteArray> mask = crypto::p256::subtract(ephemeral.second->publicKey(), m);
        crypto::wipe(m);
        if (!mask)
            fail(SealedNoteError::InvalidRecipients);
        s2 = ephemeral.second->agree(recipient);
        // unwrapContentKey must pass the same six values in the same order; e1 and mask are the
        // points as published, not E2 itself.
        const crypto::Key kek = deriveWrapKey(s2, pinKey, fileId, recipient, e1, *mask);
        crypto::wipe(s2);
        QByteArray wrap = ephemeral.wrapNonce;
        wrap.append(crypto::aesGcmSeal(contentKey.view(), kek, ephemeral.wrapNonce, wrapAssociatedData(fileId)));
        const QByteArray tag = slotTag(s1, fileId);
        crypto::wipe(s1);
        return slotJson(tag, e1, *mask, wrap);
    } catch (...) {
        // An agreement or point operation may throw midway, so whatever secrets exist by then are
        // cleared before the exception goes on.
        crypto::wipe(s1);
        crypto::wipe(s2);
        crypto::wipe(m);
        throw;
    }
}

// The values must fit the recipient count: 3 recipients need 3 ephemerals, 3 positions and 7
// decoys. The caller has to make sure first that n isn't above slotCount, or the difference would
// be negative.
void checkRandomness(const SealingRandomness &randomness, int n, int slotCount)
{
    const auto inconsistent = [] { fail(SealedNoteError::InvalidRecipients); };
    if (randomness.ephemerals.size() != size_t(n) || randomness.positions.size() != size_t(n) ||
        randomness.decoys.size() != size_t(slotCount - n))
        inconsistent();
    if (randomness.fileId.size() != 16 || randomness.salt.size() != 16 || randomness.bodyNonce.size() != 12)
        inconsistent();
    // A position used twice would let one recipient's slot overwrite another's, and that device
    // could no longer open the note.
    QSet<int> seen;
    for (const int position : randomness.positions) {
        if (position < 0 || position >= slotCount || seen.contains(position))
            inconsistent();
        seen.insert(position);
    }
    for (const SealingRandomness::Ephemeral &ephemeral : randomness.ephemerals) {
        if (!ephemeral.first || !ephemeral.second || ephemeral.wrapNonce.size() != 12)
            inconsistent();
    }
}

// ---- reading

QByteArray bytesOf(const QByteArray &json, json::Span span, qsizetype size)
{
    // The exact length is demanded here, so that later code can cut and index the bytes without
    // testing again.
    const std::optional<QByteArray> bytes = fromBase64Url(json::decodeString(json, span));
    if (!bytes || bytes->size() != size)
        throwMalformed();
    return *bytes;
}

// A typed read of an object member that objectMembers has already made sure exists.
struct Members {
    // Only a reference: the JSON text must outlive this object.
    const QByteArray &json;
    QHash<QString, json::Span> spans;

    Members(const QByteArray &json, json::Span span, std::initializer_list<const char *> names)
        : json(json), spans(json::objectMembers(json, span, nameSet(names)))
    {}

    static QSet<QString> nameSet(std::initializer_list<const char *> names)
    {
        QSet<QString> set;
        for (const char *name : names)
            set.insert(QString::fromLatin1(name));
        return set;
    }

    // A name left out of the constructor's list yields a default span, so every name that is read
    // must also be listed there.
    json::Span operator[](const char *name) const { return spans.value(QString::fromLatin1(name)); }
    QString text(const char *name) const { return json::decodeString(json, (*this)[name]); }
    quint64 integer(const char *name) const { return json::parseInteger(json, (*this)[name]); }
    QByteArray bytes(const char *name, qsizetype size) const { return bytesOf(json, (*this)[name], size); }
};

qint64 timestampOf(const QString &text)
{
    const std::optional<qint64> ms = parseTimestamp(text);
    if (!ms)
        throwMalformed();
    return *ms;
}

} // namespace

// ---- randomness

SealingRandomness SealingRandomness::generate(int recipients)
{
    // The random values of a file are drawn here, and sealNoteWith takes them as an argument, so
    // given values can be sealed again with the same layout.
    SealingRandomness randomness;
    randomness.fileId = crypto::randomBytes(16);
    randomness.salt = crypto::randomBytes(16);
    randomness.contentKey = crypto::Key::random();
    randomness.bodyNonce = crypto::randomBytes(12);
    for (int i = 0; i < recipients; ++i) {
        Ephemeral ephemeral;
        ephemeral.first = SoftwareAgreementKey::generate();
        ephemeral.second = SoftwareAgreementKey::generate();
        ephemeral.wrapNonce = crypto::randomBytes(12);
        randomness.ephemerals.push_back(std::move(ephemeral));
    }
    // Has to agree with slotCountFor, because checkRandomness counts the decoys against that
    // number.
    const int slotCount = recipients < fewSlots + 1 ? fewSlots : mostSlots;
    std::vector<int> order(static_cast<size_t>(slotCount));
    for (int i = 0; i < slotCount; ++i)
        order[size_t(i)] = i;
    // Fisher-Yates with rejection, so that every order is equally likely.
    for (int i = slotCount - 1; i >= 1; --i) {
        const quint32 d = quint32(i + 1);
        // A multiple of d: for d = 10 it is 4294967290, and draws from there to 4294967295 are
        // repeated, since they would make the remainders 0 to 5 slightly more frequent.
        const quint32 limit = 4294967295u - (4294967295u % d);
        quint32 r = 0;
        do {
            const QByteArray drawn = crypto::randomBytes(4);
            r = readBigEndian32(drawn, 0);
        } while (r >= limit);
        std::swap(order[size_t(i)], order[size_t(r % d)]);
    }
    // Clamped so that the iterator stays inside order even for counts below 0 or above 32, which
    // sealNoteWith refuses later. The first entries of the shuffled order become the recipients'
    // slots: recipient i goes to positions[i].
    const int real = std::min(slotCount, std::max(recipients, 0));
    randomness.positions.assign(order.begin(), order.begin() + real);
    for (int i = recipients; i < slotCount; ++i) {
        // Each decoy has the field sizes of a genuine slot, so that its length doesn't give it
        // away.
        Decoy decoy;
        decoy.epk = randomPublicPoint();
        decoy.mask = randomPublicPoint();
        decoy.tag = crypto::randomBytes(16);
        decoy.wrap = crypto::randomBytes(60);
        decoy.mac = crypto::randomBytes(32);
        randomness.decoys.push_back(std::move(decoy));
    }
    return randomness;
}

// ---- writing

QByteArray sealNote(const sealednote::Note &note, const QList<sealednote::Resource> &resources,
                    const SealingSender &sender, const QList<RecipientKey> &recipients, const QString &pin)
{
    // Drawn anew for each file: under AES-GCM a content key and nonce must not serve two different
    // bodies.
    const SealingRandomness randomness = SealingRandomness::generate(int(recipients.size()));
    return sealNoteWith(note, resources, sender, recipients, pin, randomness,
                        QDateTime::currentMSecsSinceEpoch(), sealingPinCost);
}

// Works in stages: check the input, measure, stretch the PIN and hash the files, make the slots
// and the header, then build the body and encrypt it in place. Sizes are tested before the
// expensive steps, and the header is finished before the body because the MACs and the encryption
// both cover it.
QByteArray sealNoteWith(const sealednote::Note &note, const QList<sealednote::Resource> &resources,
                        const SealingSender &sender, const QList<RecipientKey> &recipients, const QString &pin,
                        const SealingRandomness &randomness, qint64 sentMs, const crypto::Argon2Parameters &cost)
{
    if (!isPinText(pin) || isWeakPin(pin))
        fail(SealedNoteError::InvalidPIN);

    const int n = int(recipients.size());
    const int slotCount = slotCountFor(n);
    if (n < 1 || n > mostSlots)
        fail(SealedNoteError::InvalidRecipients);
    QStringList ids;
    QSet<QByteArray> agreements;
    // Ids and keys must both be unique: verifySender looks a device up by id, and findSlot stops
    // at the first slot that answers to a key.
    for (const RecipientKey &recipient : recipients) {
        ids.append(recipient.id);
        agreements.insert(recipient.agreement);
    }
    if (!allDistinct(ids) || agreements.size() != n)
        fail(SealedNoteError::InvalidRecipients);
    checkRandomness(randomness, n, slotCount);
    for (const RecipientKey &recipient : recipients) {
        const std::optional<QByteArray> id = fromBase64Url(recipient.id);
        if (!id || id->size() != 16 || recipient.agreement.size() != pointSize ||
            !crypto::p256::isPoint(recipient.agreement))
            fail(SealedNoteError::InvalidRecipients);
    }

    QStringList resourceIds;
    for (const sealednote::Resource &resource : resources) {
        if (resource.id.isEmpty())
            fail(SealedNoteError::InvalidNote, "a resource id missing or used twice");
        resourceIds.append(resource.id);
    }
    if (!allDistinct(resourceIds))
        fail(SealedNoteError::InvalidNote, "a resource id missing or used twice");

    const std::optional<QString> email = normalizeEmail(sender.email);
    if (!email)
        fail(SealedNoteError::InvalidNote, "sender");
    if (sender.identity.id.size() != 16 || !sender.identity.agreementKey)
        fail(SealedNoteError::InvalidNote, "sender");

    QByteArray document;
    try {
        // Only the span of the value is kept, since it is spliced unquoted into the note JSON. A
        // complaint from the JSON reader becomes InvalidNote, because here the text comes from the
        // caller's note and not from a sealed file.
        checkUtf8(note.document);
        const json::Span span = json::valueSpan(note.document);
        if (note.document.at(span.begin) != '{')
            throwMalformed();
        document = note.document.sliced(span.begin, span.end - span.begin);
    } catch (const SealedNoteError &) {
        fail(SealedNoteError::InvalidNote, "the document isn't a JSON object");
    }

    qint64 dataSize = 0;
    for (const sealednote::Resource &resource : resources) {
        dataSize += resource.data.size();
        // Checked as it grows, so that a sum of many large files cannot wrap.
        if (dataSize > maxSealedFileSize)
            fail(SealedNoteError::TooLarge);
    }

    const QByteArray from = json::writeObject({
        {QStringLiteral("email"), stringValue(*email)},
        {QStringLiteral("name"), stringValue(sender.name)},
        {QStringLiteral("key"), bytesValue(sender.identity.id)},
    });
    const QString sent = timestampOrFail(sentMs);
    QByteArray noteObject = json::writeObject({
        {QStringLiteral("title"), stringValue(note.title)},
        {QStringLiteral("kind"), stringValue(note.kind == 1 ? QStringLiteral("paper") : QStringLiteral("text"))},
        {QStringLiteral("document"), document},
        {QStringLiteral("created"), stringValue(timestampOrFail(note.created))},
        {QStringLiteral("updated"), stringValue(timestampOrFail(note.updated))},
    });
    WipeGuard noteObjectGuard(noteObject);
    crypto::wipe(document);

    // Every hash is written as 64 hex digits, so the note JSON's size is known before the hashes are,
    // and the size checks come before the hashing and the stretching, which then run side by side.
    std::vector<QByteArray> digests(static_cast<size_t>(resources.size()), QByteArray(32, '\0'));
    // Captures by reference, so the second call, after the hashing, writes the true hashes where
    // the first wrote zeros.
    const auto noteJsonWith = [&] {
        std::vector<QByteArray> entries;
        // Offsets count from the start of the resource data, not of the body: files of 100 and 50
        // bytes get 0 and 100. readBody insists on this gapless order.
        qint64 offset = 0;
        for (qsizetype i = 0; i < resources.size(); ++i) {
            const sealednote::Resource &resource = resources[i];
            entries.push_back(json::writeObject({
                {QStringLiteral("id"), stringValue(resource.id)},
                {QStringLiteral("mime"), stringValue(resource.mime)},
                {QStringLiteral("name"), stringValue(resource.name)},
                {QStringLiteral("sha256"), stringValue(toHex(digests[size_t(i)]))},
                {QStringLiteral("offset"), json::writeInteger(offset)},
                {QStringLiteral("length"), json::writeInteger(resource.data.size())},
            }));
            offset += resource.data.size();
        }
        return json::writeObject({
            {QStringLiteral("from"), from},
            {QStringLiteral("sent"), stringValue(sent)},
            {QStringLiteral("note"), noteObject},
            {QStringLiteral("resources"), json::writeArray(entries)},
        });
    };
    qsizetype noteJsonSize = 0;
    {
        QByteArray unhashed = noteJsonWith();
        noteJsonSize = unhashed.size();
        crypto::wipe(unhashed);
    }

    // The leading 4 bytes hold the length of the note JSON. One recipient, 1000 bytes of JSON and
    // 20000 of files make 21004; with ten MACs of 32 bytes that is 21324, which padmeSize brings
    // to 21504.
    const qint64 properSize = 4 + qint64(noteJsonSize) + dataSize;
    const qint64 paddedSize = padmeSize(macSize * slotCount + properSize);
    // 25 is the 9 bytes in front of the header and the 16 of the GCM tag; the header's own length
    // enters a second check once it is known.
    if (paddedSize + 25 > maxSealedFileSize)
        fail(SealedNoteError::TooLarge);

    // The stretching is one thread's work at the memory's pace; the hashes take the other threads.
    std::optional<crypto::Key> pinKey;
    // Call 0 stretches the PIN, call i hashes resource i - 1. Each call writes only its own
    // element, or pinKey, so no lock is needed.
    forEachInParallel(int(resources.size()) + 1, dataSize >= parallelBytes, [&](int i) {
        if (i > 0) {
            digests[size_t(i - 1)] = crypto::sha256(resources[i - 1].data);
            return;
        }
        QByteArray pinBytes = pin.toUtf8();
        WipeGuard pinGuard(pinBytes);
        pinKey = crypto::argon2id(pinBytes, randomness.salt, cost);
    });
    QByteArray noteJson = noteJsonWith();
    WipeGuard noteJsonGuard(noteJson);
    crypto::wipe(noteObject);
    // The padded size, and with it the buffer, rests on the first measurement; a different length
    // would no longer fit it.
    if (noteJson.size() != noteJsonSize)
        throw std::logic_error("the note JSON changed its size");

    const QByteArray &fileId = randomness.fileId;
    // An empty text marks a slot that no recipient has taken; the loop further down fills those
    // with decoys.
    std::vector<QByteArray> slotTexts(static_cast<size_t>(slotCount));
    for (int i = 0; i < n; ++i)
        slotTexts[size_t(randomness.positions[size_t(i)])] =
            makeSlot(recipients[i].agreement, randomness.ephemerals[size_t(i)], fileId, *pinKey, randomness.contentKey);
    pinKey.reset();
    std::vector<QByteArray> macs(static_cast<size_t>(slotCount));
    size_t nextDecoy = 0;
    for (int position = 0; position < slotCount; ++position) {
        if (!slotTexts[size_t(position)].isEmpty())
            continue;
        if (nextDecoy >= randomness.decoys.size())
            fail(SealedNoteError::InvalidRecipients);
        const SealingRandomness::Decoy &decoy = randomness.decoys[nextDecoy++];
        // A field of another length would mark the slot as a decoy, and a MAC that isn't 32 bytes
        // long would shift those after it.
        if (decoy.epk.size() != pointSize || decoy.mask.size() != pointSize || decoy.tag.size() != tagSize ||
            decoy.wrap.size() != wrapSize || decoy.mac.size() != macSize)
            fail(SealedNoteError::InvalidRecipients);
        slotTexts[size_t(position)] = slotJson(decoy.tag, decoy.epk, decoy.mask, decoy.wrap);
        macs[size_t(position)] = decoy.mac;
    }

    // The version stands here as well as in byte 4, and parse checks both. Salt and cost are in
    // the clear because the reader needs them to stretch the PIN before it can decrypt anything.
    const QByteArray header = json::writeObject({
        {QStringLiteral("v"), json::writeInteger(sealedFormatVersion)},
        {QStringLiteral("id"), bytesValue(fileId)},
        {QStringLiteral("pin"), json::writeObject({
                                    {QStringLiteral("salt"), bytesValue(randomness.salt)},
                                    {QStringLiteral("m"), json::writeInteger(cost.memoryKiB)},
                                    {QStringLiteral("t"), json::writeInteger(cost.iterations)},
                                    {QStringLiteral("p"), json::writeInteger(cost.parallelism)},
                                })},
        {QStringLiteral("nonce"), bytesValue(randomness.bodyNonce)},
        {QStringLiteral("to"), json::writeArray(slotTexts)},
    });
    if (header.size() > longestHeader)
        fail(SealedNoteError::InvalidRecipients);
    // The prefix is the authenticated data of the encryption and part of each sender MAC, so its
    // bytes must not change once it is complete.
    QByteArray prefix(fileMagic, 4);
    prefix.append(sealedFormatVersion);
    prefix.append(bigEndian32(int(header.size())));
    prefix.append(header);
    if (prefix.size() + paddedSize + 16 > maxSealedFileSize)
        fail(SealedNoteError::TooLarge);

    // The agreements stay on this thread, since a key store need not take calls from several.
    const QByteArray senderPoint = sender.identity.agreementKey->publicKey();
    std::vector<crypto::Key> macKeys;
    // Uses the sender's lasting key and not an ephemeral one: this agreement is what ties the note
    // to the sending device.
    for (int i = 0; i < n; ++i)
        macKeys.push_back(senderMacKey(*sender.identity.agreementKey, recipients[i].agreement, senderPoint,
                                       recipients[i].agreement, fileId));

    // The whole file is made in one buffer: the prefix, then the plaintext, encrypted where it lies
    // and followed by its tag. The body is copied once, from the resources, and is never held twice.
    QByteArray file(prefix.size() + paddedSize + 16, Qt::Uninitialized);
    WipeGuard fileGuard(file);
    platform::preferLargePages(file.data(), file.size());
    std::memcpy(file.data(), prefix.constData(), size_t(prefix.size()));
    // This pointer and the cursor lead into file, which must keep its buffer until the encryption
    // is done.
    char *const plaintext = file.data() + prefix.size();
    char *at = plaintext;
    const auto put = [&at](QByteArrayView bytes) {
        if (!bytes.isEmpty())
            std::memcpy(at, bytes.data(), size_t(bytes.size()));
        at += bytes.size();
    };
    put(bigEndian32(int(noteJson.size())));
    put(noteJson);
    crypto::wipe(noteJson);
    for (const sealednote::Resource &resource : resources)
        put(resource.data);

    // The MACs, each a pass over the whole body, run side by side.
    const QByteArrayView bodyProper(plaintext, properSize);
    std::vector<QByteArray> senderMacs(static_cast<size_t>(n));
    forEachInParallel(n, bodyProper.size() >= parallelBytes, [&](int i) {
        senderMacs[size_t(i)] = senderMac(macKeys[size_t(i)], prefix, bodyProper);
    });
    // A MAC gets the index of its recipient's slot, so the reader needs no further table to find
    // it.
    for (int i = 0; i < n; ++i)
        macs[size_t(randomness.positions[size_t(i)])] = senderMacs[size_t(i)];
    for (const QByteArray &mac : macs)
        put(mac);
    // The buffer began uninitialised; without this, leftover memory would be encrypted into the
    // file, and readBody refuses padding that isn't zero.
    std::memset(at, 0, size_t(plaintext + paddedSize - at));

    crypto::aesGcmSealInPlace(plaintext, paddedSize, randomness.contentKey, randomness.bodyNonce, prefix);
    // The guard's destructor runs as the function returns and could otherwise zero the very array
    // the caller receives.
    fileGuard.release();
    return file;
}

// ---- reading

SealedFile SealedFile::parse(const QByteArray &bytes)
{
    // Only the shape and bounds of the file are checked in this method. Nothing is decrypted, so
    // the header's values stay unproven until openBody authenticates the prefix.
    if (bytes.size() > maxSealedFileSize)
        fail(SealedNoteError::TooLarge);
    if (bytes.size() < prefixStart || !bytes.startsWith(QByteArrayView(fileMagic, 4)))
        throwMalformed();
    // Tested before the header is read, so that another format is reported as unsupported and not
    // as malformed.
    if (bytes.at(4) != sealedFormatVersion)
        fail(SealedNoteError::Unsupported);
    const qint64 headerSize = readBigEndian32(bytes, 5);
    // Two bytes are the shortest JSON object. With a header of 3000 bytes the file must have at
    // least 3025, room for the fixed 9 in front and a GCM tag behind.
    if (headerSize < 2 || headerSize > longestHeader || bytes.size() < headerSize + 25)
        throwMalformed();

    SealedFile file;
    const QByteArray header = checkUtf8(bytes.sliced(prefixStart, headerSize));
    const Members top(header, json::valueSpan(header), {"v", "id", "pin", "nonce", "to"});
    if (top.integer("v") != quint64(sealedFormatVersion))
        fail(SealedNoteError::Unsupported);
    file.fileId = top.bytes("id", 16);
    file.bodyNonce = top.bytes("nonce", 12);

    const Members pin(header, top["pin"], {"salt", "m", "t", "p"});
    file.salt = pin.bytes("salt", 16);
    const quint64 memory = pin.integer("m");
    const quint64 passes = pin.integer("t");
    const quint64 parallelism = pin.integer("p");
    // The file names its own cost, so it is held to 64 to 128 MiB and 3 to 6 passes: less would
    // make trying PINs cheap, more would let a file demand any amount of memory or time.
    if (parallelism != 1 || memory < 65536 || memory > 131072 || passes < 3 || passes > 6)
        fail(SealedNoteError::ParametersOutOfBounds);
    file.cost = {qint32(memory), quint32(passes), 1, 19};

    const std::vector<json::Span> elements = json::arrayElements(header, top["to"]);
    if (elements.empty() || elements.size() > size_t(mostSlots))
        throwMalformed();
    QSet<QByteArray> tags;
    QSet<QByteArray> points;
    for (const json::Span element : elements) {
        const Members slot(header, element, {"tag", "epk", "mask", "wrap"});
        Slot read;
        read.tag = slot.bytes("tag", tagSize);
        read.epk = slot.bytes("epk", pointSize);
        read.mask = slot.bytes("mask", pointSize);
        const QByteArray wrap = slot.bytes("wrap", wrapSize);
        // Tests the uncompressed form only; whether epk lies on the curve is left to findSlot.
        if (read.epk.at(0) != 0x04 || read.mask.at(0) != 0x04)
            throwMalformed();
        read.wrapNonce = wrap.first(12);
        read.wrapCiphertext = wrap.sliced(12);
        tags.insert(read.tag);
        points.insert(read.epk);
        points.insert(read.mask);
        file.keySlots.push_back(std::move(read));
    }
    // Tags must differ from each other, and so must the points, epk and mask counted together: 10
    // slots need 10 tags and 20 points.
    if (tags.size() != qsizetype(elements.size()) || points.size() != 2 * qsizetype(elements.size()))
        throwMalformed();

    // The whole file is kept, since the part before bodyOffset is needed again as authenticated
    // data and in the signed region.
    file.bytes = bytes;
    file.bodyOffset = prefixStart + headerSize;
    return file;
}

std::optional<int> SealedFile::findSlot(const SealingIdentity &identity) const
{
    // The header names no recipient, so the slots are tried in turn: agreeing with a slot's epk
    // gives the tag its writer computed if the slot is for this device. That costs up to 32
    // agreements and involves no PIN.
    for (size_t k = 0; k < keySlots.size(); ++k) {
        // A point off the curve doesn't spoil the whole file; its slot is passed over.
        if (!crypto::p256::isPoint(keySlots[k].epk))
            continue;
        QByteArray s1 = identity.agreementKey->agree(keySlots[k].epk);
        const QByteArray tag = slotTag(s1, fileId);
        crypto::wipe(s1);
        if (constantTimeEqual(tag, keySlots[k].tag))
            return int(k);
    }
    return std::nullopt;
}

// Reverses makeSlot. A wrong PIN, an altered slot and a failing key agreement all give no value,
// which open reports as IncorrectPIN.
std::optional<crypto::Key> SealedFile::unwrapContentKey(int slot, const SealingIdentity &identity,
                                                        const crypto::Key &pinKey) const
{
    if (slot < 0 || size_t(slot) >= keySlots.size())
        return std::nullopt;
    const Slot &chosen = keySlots[size_t(slot)];
    QByteArray m;
    QByteArray s2;
    QByteArray opened;
    try {
        const QByteArray recipient = identity.agreementKey->publicKey();
        m = pinMask(fileId, recipient, pinKey);
        const std::optional<QByteArray> e2 = crypto::p256::add(chosen.mask, m);
        crypto::wipe(m);
        if (!e2)
            return std::nullopt;
        s2 = identity.agreementKey->agree(*e2);
        const crypto::Key kek = deriveWrapKey(s2, pinKey, fileId, recipient, chosen.epk, chosen.mask);
        crypto::wipe(s2);
        opened = crypto::aesGcmOpen(chosen.wrapCiphertext, kek, chosen.wrapNonce, wrapAssociatedData(fileId));
        if (opened.size() != crypto::Key::size) {
            crypto::wipe(opened);
            return std::nullopt;
        }
        const crypto::Key key = crypto::Key::fromBytes(opened);
        crypto::wipe(opened);
        return key;
    } catch (...) {
        crypto::wipe(m);
        crypto::wipe(s2);
        crypto::wipe(opened);
        return std::nullopt;
    }
}

SealedFile::Opened SealedFile::open(const SealingIdentity &identity, const QString &pin,
                                    SealedNoteLimiter &limiter) const
{
    // Comes before the limiter, so a file that isn't for this device costs no attempt and leaves
    // no record.
    const std::optional<int> slot = findSlot(identity);
    if (!slot)
        fail(SealedNoteError::NotForThisDevice);

    // Counted before it is tried: ending the program during the stretching saves no attempt. The
    // index entry goes first, so that a kill between the two writes leaves no record unlisted.
    const std::unique_ptr<FailureCounter> counter = limiter.counterFor(fileId);
    {
        // The lock ends before the stretching, so that attempts on other notes needn't wait for
        // it. check both tests the wait and counts the attempt, and must therefore be called once
        // per try.
        std::lock_guard lock(limiterMutex());
        limiter.track(fileId, true);
        if (const std::optional<double> wait = counter->check())
            throw SealedNoteError(SealedNoteError::Wait, {}, *wait);
    }
    // Placed after the count, so a text that can't be a PIN uses up an attempt too.
    if (!isPinText(pin))
        fail(SealedNoteError::IncorrectPIN);
    std::optional<crypto::Key> contentKey;
    {
        QByteArray pinBytes = pin.toUtf8();
        WipeGuard pinGuard(pinBytes);
        const crypto::Key pinKey = crypto::argon2id(pinBytes, salt, cost);
        contentKey = unwrapContentKey(*slot, identity, pinKey);
    }
    if (!contentKey)
        fail(SealedNoteError::IncorrectPIN);
    {
        // An unwrapped key proves the PIN, so the count is cleared even if the body then turns out
        // damaged. The record goes before its index entry: a kill in between leaves an entry
        // without a record, not the reverse.
        std::lock_guard lock(limiterMutex());
        counter->forget();
        limiter.track(fileId, false);
    }
    return openBody(*contentKey, *slot, identity);
}

SealedFile::Opened SealedFile::openBody(const crypto::Key &contentKey, int slot,
                                        const SealingIdentity &identity) const
{
    // What lies before the body is authenticated with it, so a change to the salt, the cost or any
    // slot makes the opening fail.
    const QByteArrayView prefix(bytes.constData(), bodyOffset);
    QByteArray plaintext;
    try {
        plaintext = crypto::aesGcmOpen(QByteArrayView(bytes).sliced(bodyOffset), contentKey, bodyNonce, prefix);
    } catch (const crypto::CryptoError &) {
        fail(SealedNoteError::Damaged);
    }
    try {
        return readBody(std::move(plaintext), slot, identity);
    } catch (const SealedNoteError &error) {
        // Kept apart so that an unknown kind of note isn't reported as a damaged one.
        if (error.kind() == SealedNoteError::Unsupported)
            throw;
        fail(SealedNoteError::Damaged);
    } catch (const crypto::CryptoError &) {
        fail(SealedNoteError::Damaged);
    }
}

SealedFile::Opened SealedFile::readBody(QByteArray plaintext, int slot, const SealingIdentity &identity) const
{
    WipeGuard guard(plaintext);
    const qint64 size = plaintext.size();
    const qint64 slotCount = qint64(keySlots.size());
    if (slot < 0 || slot >= slotCount)
        throwMalformed();
    // The least body is 4 bytes of length, 2 of JSON and the MACs: 326 bytes with ten slots.
    if (size < macSize * slotCount + 6)
        throwMalformed();
    const qint64 noteSize = readBigEndian32(plaintext, 0);
    // noteSize is read from the body, so it is bounded before anything is sliced by it.
    if (noteSize < 2 || size < macSize * slotCount + 4 + noteSize)
        throwMalformed();

    Opened opened;
    QByteArray noteJson = checkUtf8(plaintext.sliced(4, noteSize));
    WipeGuard noteJsonGuard(noteJson);
    const Members top(noteJson, json::valueSpan(noteJson), {"from", "sent", "note", "resources"});
    const QString sentText = top.text("sent");

    const Members from(noteJson, top["from"], {"email", "name", "key"});
    opened.sender.email = from.text("email");
    opened.sender.name = from.text("name");
    opened.sender.key = from.text("key");
    const std::optional<QByteArray> senderId = fromBase64Url(opened.sender.key);
    if (!senderId || senderId->size() != 16 || !isNormalizedEmail(opened.sender.email))
        throwMalformed();

    const Members note(noteJson, top["note"], {"title", "kind", "document", "created", "updated"});
    opened.note.title = note.text("title");
    const QString kind = note.text("kind");
    const QString createdText = note.text("created");
    const QString updatedText = note.text("updated");
    if (kind == u"text")
        opened.note.kind = 0;
    else if (kind == u"paper")
        opened.note.kind = 1;
    else
        fail(SealedNoteError::Unsupported);
    const json::Span document = note["document"];
    if (noteJson.at(document.begin) != '{')
        throwMalformed();
    opened.note.document = noteJson.sliced(document.begin, document.end - document.begin);

    const qint64 dataStart = 4 + noteSize;
    const qint64 dataEnd = size - macSize * slotCount;
    // Walks over the resource data and never passes dataEnd, so dataEnd - q can't become negative.
    qint64 q = dataStart;
    QStringList ids;
    for (const json::Span element : json::arrayElements(noteJson, top["resources"])) {
        const Members entry(noteJson, element, {"id", "mime", "name", "sha256", "offset", "length"});
        sealednote::Resource resource;
        resource.id = entry.text("id");
        resource.mime = entry.text("mime");
        resource.name = entry.text("name");
        const QString sha256 = entry.text("sha256");
        const quint64 offset = entry.integer("offset");
        const quint64 length = entry.integer("length");
        // Each resource must begin where the last one ended. The length is compared with what
        // remains instead of being added first, since a sum with a huge length could wrap.
        if (offset != quint64(q - dataStart) || length > quint64(dataEnd - q))
            throwMalformed();
        const QByteArrayView data = QByteArrayView(plaintext).sliced(q, qint64(length));
        if (toHex(crypto::sha256(data)) != sha256)
            fail(SealedNoteError::Damaged);
        if (resource.id.isEmpty())
            throwMalformed();
        // A copy of its own, because the plaintext is shifted and overwritten further down.
        resource.data = data.toByteArray();
        ids.append(resource.id);
        opened.resources.append(std::move(resource));
        q += qint64(length);
    }
    if (!allDistinct(ids))
        throwMalformed();
    // The size must be the one padmeSize gives for the content, and the rest must be zeros, so
    // there is just one accepted padding and no room for stray data.
    if (size != padmeSize(q + macSize * slotCount))
        throwMalformed();
    for (qint64 i = q + macSize * slotCount; i < size; ++i) {
        if (plaintext.at(i) != '\0')
            throwMalformed();
    }
    opened.sent = timestampOf(sentText);
    opened.note.created = timestampOf(createdText);
    opened.note.updated = timestampOf(updatedText);
    opened.id = fileId;
    // The MACs follow the last resource directly, before the padding: that of slot 3 begins 96
    // bytes after q.
    opened.mac = plaintext.sliced(q + macSize * slot, macSize);
    opened.identity = identity;

    // The plaintext becomes the signed region where it lies: the prefix goes in front of the body
    // proper, so that a large note is not held a third time.
    const qint64 prefixSize = bodyOffset;
    // The prefix may be longer than the MACs and padding it displaces, so room is made first; the
    // pointer is fetched afterwards because a resize can move the buffer.
    if (plaintext.size() < prefixSize + q)
        plaintext.resize(prefixSize + q);
    char *region = plaintext.data();
    // The ranges can overlap, hence memmove, and the body moves before the prefix is copied over
    // its old start. This may overwrite the MACs, which is why this device's own was taken above.
    std::memmove(region + prefixSize, region, size_t(q));
    std::memcpy(region, bytes.constData(), size_t(prefixSize));
    plaintext.truncate(prefixSize + q);
    opened.signedRegion = std::move(plaintext);
    guard.release();
    return opened;
}

SenderCheck verifySender(const SealedFile::Opened &opened, const QList<RecipientKey> &keys)
{
    // noKeys says there was nothing to compare with; an unlisted key id or a differing MAC is
    // notVerified.
    if (keys.isEmpty())
        return SenderCheck::noKeys;
    const auto entry = std::find_if(keys.cbegin(), keys.cend(),
                                    [&](const RecipientKey &key) { return key.id == opened.sender.key; });
    if (entry == keys.cend() || !opened.identity.agreementKey)
        return SenderCheck::notVerified;
    try {
        const QByteArray own = opened.identity.agreementKey->publicKey();
        // The agreement takes this device's key and the sender's point; the points then follow in
        // the writer's order, sender before recipient, or the key would differ.
        const crypto::Key key =
            senderMacKey(*opened.identity.agreementKey, entry->agreement, entry->agreement, own, opened.id);
        const QByteArray expected =
            hmacOfPieces(key.view(), {QByteArrayView(labels::senderMac), QByteArrayView(opened.signedRegion)});
        return constantTimeEqual(expected, opened.mac) ? SenderCheck::verified : SenderCheck::notVerified;
    } catch (const std::exception &) {
        // A check that can't be carried out leaves the sender unproven, but the opened note stays
        // readable.
        return SenderCheck::notVerified;
    }
}

QByteArray readSealedBytes(QIODevice &device)
{
    // Asks for one byte beyond the limit, so that parse can tell a file that is too large from one
    // that just fits, without the rest being read.
    return device.read(maxSealedFileSize + 1);
}

// Rounds up so that the size tells little about the content. e is the position of the highest set
// bit, b the number of bits in e, and the unit is 2 to the power e - b. 20000 has e = 14 and b =
// 4, so a unit of 1024, and gives 20480; 1000000 has e = 19 and b = 5, so a unit of 16384, and
// gives 1015808. Anything below 16384 gives 16384.
qint64 padmeSize(qint64 x)
{
    const qint64 a = std::max<qint64>(x, 16384);
    int e = 0;
    while ((a >> (e + 1)) != 0)
        ++e;
    int b = 0;
    while ((e >> b) != 0)
        ++b;
    const qint64 unit = qint64(1) << (e - b);
    return (a + unit - 1) / unit * unit;
}

namespace {

// Picks out characters that are invisible or undefined and could make a text look different from
// what it holds: U+202E, a format character, reverses the display of what follows.
bool isDropped(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return true;
    default:
        return false;
    }
}

// One space for every run of white space, none at the start; dropped characters vanish.
QString cleanedText(const QString &text)
{
    QString out;
    // A space is written only once a further character follows, so none is left at the end: a tab,
    // a, two spaces, b and a space give a, one space, b.
    bool pendingSpace = false;
    for (qsizetype i = 0; i < text.size();) {
        char32_t code = text[i].unicode();
        qsizetype width = 1;
        // A surrogate pair is judged as one character; a half without its partner keeps its
        // surrogate code and is dropped.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        const QStringView unit = QStringView(text).sliced(i, width);
        i += width;
        // Tested before isDropped, since a tab or line break is also a control character and would
        // vanish, joining two words.
        if (QChar::isSpace(code)) {
            if (!out.isEmpty())
                pendingSpace = true;
            continue;
        }
        if (isDropped(code))
            continue;
        if (pendingSpace) {
            out.append(u' ');
            pendingSpace = false;
        }
        out.append(unit);
    }
    return out;
}

QString trimmedText(const QString &text)
{
    return text.trimmed();
}

} // namespace

QString displayText(const QString &text, int limit)
{
    if (limit <= 0)
        return {};
    return truncateGraphemes(cleanedText(text), limit);
}

QString safeFileName(const QString &text, const QString &fallback)
{
    QString name = truncateGraphemes(cleanedText(text), 240);
    // Separators go first and leading dots after them: ../../etc becomes ....etc and then etc. In
    // the other order /.x would keep its dot.
    name.remove(u'/');
    name.remove(u'\\');
    name.remove(u':');
    name = trimmedText(name);
    qsizetype dots = 0;
    while (dots < name.size() && name[dots] == u'.')
        ++dots;
    name.remove(0, dots);
    // Trimmed after the cut, which can leave a space at the end. A name made only of dots and
    // separators ends up empty and gives the fallback.
    name = trimmedText(truncateGraphemes(name, 120));
    return name.isEmpty() ? fallback : name;
}

} // namespace velm::seal
