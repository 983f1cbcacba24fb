#pragma once

// The checks of the sealed-note file reader and of its body reader, shared by the libFuzzer targets
// and the unit test that replays their corpora under the sanitizers of every test run. The body
// reader is handed its input in memory that ends at an inaccessible page, so a read past the body
// is a crash even inside the uninstrumented hash code.

#include "sealing/devicekeys.h"
#include "sealing/identitystore.h"
#include "sealing/sealednoteerror.h"
#include "sealing/sealedfile.h"
#include "sealing/sealingtext.h"
#include "tests/guardedbytes.h"

#include <QByteArray>
#include <QString>

namespace velm::testing::sealedfuzz {

// A file header of ten slots of the right form; parse checks only their form.
inline const velm::seal::SealedFile &bodyFile()
{
    static const velm::seal::SealedFile parsed = [] {
        using namespace velm::seal;
        std::vector<QByteArray> slotTexts;
        for (char seed = 'a'; seed < 'a' + 10; ++seed)
            slotTexts.push_back(velm::seal::json::writeObject({
                {QStringLiteral("tag"), velm::seal::json::writeString(toBase64Url(QByteArray(16, seed)))},
                {QStringLiteral("epk"), velm::seal::json::writeString(toBase64Url('\x04' + QByteArray(64, seed)))},
                {QStringLiteral("mask"), velm::seal::json::writeString(toBase64Url('\x04' + QByteArray(63, seed) + 'm'))},
                {QStringLiteral("wrap"), velm::seal::json::writeString(toBase64Url(QByteArray(60, seed)))},
            }));
        const QByteArray header = velm::seal::json::writeObject({
            {QStringLiteral("v"), "3"},
            {QStringLiteral("id"), velm::seal::json::writeString(toBase64Url(QByteArray(16, 'i')))},
            {QStringLiteral("pin"), velm::seal::json::writeObject({{QStringLiteral("salt"), velm::seal::json::writeString(toBase64Url(QByteArray(16, 's')))},
                                                       {QStringLiteral("m"), "65536"},
                                                       {QStringLiteral("t"), "3"},
                                                       {QStringLiteral("p"), "1"}})},
            {QStringLiteral("nonce"), velm::seal::json::writeString(toBase64Url(QByteArray(12, 'n')))},
            {QStringLiteral("to"), velm::seal::json::writeArray(slotTexts)},
        });
        const QByteArray bytes = QByteArray("VLSN\x03", 5) + bigEndian32(int(header.size())) + header + QByteArray(16, '\0');
        return SealedFile::parse(bytes);
    }();
    return parsed;
}

// A device without keys: the body reader only records it.
inline const velm::seal::SealingIdentity &bodyDevice()
{
    static const velm::seal::SealingIdentity identity = [] {
        velm::seal::SealingIdentity made;
        made.id = QByteArray(16, 'd');
        made.storage = velm::seal::KeyStorage::memory;
        return made;
    }();
    return identity;
}

// A device with keys of its own, which no file of the corpus names.
inline const velm::seal::SealingIdentity &fileDevice()
{
    static const velm::seal::SealingIdentity identity = [] {
        velm::seal::SealingIdentity made;
        made.id = QByteArray(16, 'd');
        made.storage = velm::seal::KeyStorage::memory;
        auto [agreement, signing] = velm::seal::generateSoftwareKeys();
        made.agreementKey = agreement;
        made.signingKey = signing;
        return made;
    }();
    return identity;
}

// The body reader over the input's bytes after the first, which picks the device's slot: it may
// only refuse as malformed, unsupported or damaged, and what it opens lies inside the input.
// Returns what went wrong, or nothing.
inline QString checkBody(const QByteArray &input)
{
    using velm::seal::SealedNoteError;
    if (input.isEmpty())
        return QString();
    const int slot = static_cast<unsigned char>(input.at(0)) % 10;
    const GuardedBytes plaintext(input.sliced(1));
    try {
        const velm::seal::SealedFile::Opened opened = bodyFile().readBody(plaintext.bytes(), slot, bodyDevice());
        const qsizetype offset = bodyFile().bodyOffset;
        const qsizetype proper = opened.signedRegion.size() - offset;
        qsizetype total = 0;
        for (const velm::seal::sealednote::Resource &resource : opened.resources)
            total += resource.data.size();
        if (opened.mac.size() != 32 || proper < 6 || proper + 32 * 10 > plaintext.bytes().size() || total > proper)
            return QStringLiteral("opened a body larger than its input");
        if (opened.signedRegion.first(offset) != bodyFile().bytes.first(offset) ||
            opened.signedRegion.sliced(offset) != plaintext.bytes().first(proper))
            return QStringLiteral("signed a region that is not the input's");
    } catch (const SealedNoteError &error) {
        switch (error.kind()) {
        case SealedNoteError::Malformed:
        case SealedNoteError::Unsupported:
        case SealedNoteError::Damaged:
            break;
        default:
            return QStringLiteral("refused as %1").arg(int(error.kind()));
        }
    }
    return QString();
}

// The file reader, as anyone may send a file: it may only refuse as malformed, unsupported,
// parameters out of bounds or too large, and a file it reads has slots of the allowed count, a
// body, and no slot for a device it was not sealed to.
inline QString checkFile(const QByteArray &bytes)
{
    using velm::seal::SealedNoteError;
    try {
        const velm::seal::SealedFile file = velm::seal::SealedFile::parse(bytes);
        if (file.keySlots.empty() || file.keySlots.size() > 32 || file.bodyOffset + 16 > file.bytes.size())
            return QStringLiteral("read a file without slots or body");
        if (file.findSlot(fileDevice()))
            return QStringLiteral("found a slot for a device it was not sealed to");
    } catch (const SealedNoteError &error) {
        switch (error.kind()) {
        case SealedNoteError::Malformed:
        case SealedNoteError::Unsupported:
        case SealedNoteError::ParametersOutOfBounds:
        case SealedNoteError::TooLarge:
            break;
        default:
            return QStringLiteral("refused as %1").arg(int(error.kind()));
        }
    }
    return QString();
}

} // namespace velm::testing::sealedfuzz
