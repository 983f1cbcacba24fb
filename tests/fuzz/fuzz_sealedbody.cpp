// Feeds arbitrary bytes to the body reader of sealed-note files as the plaintext a content key
// opened: the note JSON, the resources with their hashes and offsets, the MAC list and the padding.
// Reached through the reader's own entry for a known key, behind a fixed header of ten slots. A
// crash, a sanitizer report, or any exception but SealedNoteError malformed, unsupported or damaged
// is a finding; so is a note whose signed region or resources do not lie inside the input.
//
//   cmake --build build/fuzz --target fuzz_sealedbody
//   build/fuzz/tests/fuzz/fuzz_sealedbody -max_total_time=300 tests/fuzz/corpus/sealedbody/

#include "sealing/devicekeys.h"
#include "sealing/identitystore.h"
#include "sealing/sealednoteerror.h"
#include "sealing/sealedfile.h"
#include "sealing/sealingtext.h"

#include <cstdlib>

namespace {

// A header of ten slots of the right form; parse checks only their form.
const velm::seal::SealedFile &file()
{
    static const velm::seal::SealedFile parsed = [] {
        using namespace velm::seal;
        std::vector<QByteArray> slotTexts;
        for (char seed = 'a'; seed < 'a' + 10; ++seed)
            slotTexts.push_back(json::writeObject({
                {QStringLiteral("tag"), json::writeString(toBase64Url(QByteArray(16, seed)))},
                {QStringLiteral("epk"), json::writeString(toBase64Url('\x04' + QByteArray(64, seed)))},
                {QStringLiteral("mask"), json::writeString(toBase64Url('\x04' + QByteArray(63, seed) + 'm'))},
                {QStringLiteral("wrap"), json::writeString(toBase64Url(QByteArray(60, seed)))},
            }));
        const QByteArray header = json::writeObject({
            {QStringLiteral("v"), "3"},
            {QStringLiteral("id"), json::writeString(toBase64Url(QByteArray(16, 'i')))},
            {QStringLiteral("pin"), json::writeObject({{QStringLiteral("salt"), json::writeString(toBase64Url(QByteArray(16, 's')))},
                                                       {QStringLiteral("m"), "65536"},
                                                       {QStringLiteral("t"), "3"},
                                                       {QStringLiteral("p"), "1"}})},
            {QStringLiteral("nonce"), json::writeString(toBase64Url(QByteArray(12, 'n')))},
            {QStringLiteral("to"), json::writeArray(slotTexts)},
        });
        const QByteArray bytes = QByteArray("VLSN\x03", 5) + bigEndian32(int(header.size())) + header + QByteArray(16, '\0');
        return SealedFile::parse(bytes);
    }();
    return parsed;
}

const velm::seal::SealingIdentity &device()
{
    static const velm::seal::SealingIdentity identity = [] {
        velm::seal::SealingIdentity made;
        made.id = QByteArray(16, 'd');
        made.storage = velm::seal::KeyStorage::memory;
        return made;
    }();
    return identity;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using velm::seal::SealedNoteError;
    if (size < 1)
        return 0;
    // The first byte picks the device's slot.
    const int slot = data[0] % 10;
    const QByteArray plaintext(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    try {
        const velm::seal::SealedFile::Opened opened = file().readBody(plaintext, slot, device());
        const qsizetype offset = file().bodyOffset;
        const qsizetype proper = opened.signedRegion.size() - offset;
        qsizetype total = 0;
        for (const velm::seal::sealednote::Resource &resource : opened.resources)
            total += resource.data.size();
        if (opened.mac.size() != 32 || proper < 6 || proper + 32 * 10 > plaintext.size() || total > proper)
            std::abort();
        if (opened.signedRegion.first(offset) != file().bytes.first(offset) ||
            opened.signedRegion.sliced(offset) != plaintext.first(proper))
            std::abort();
    } catch (const SealedNoteError &error) {
        switch (error.kind()) {
        case SealedNoteError::Malformed:
        case SealedNoteError::Unsupported:
        case SealedNoteError::Damaged:
            break;
        default:
            std::abort();
        }
    }
    return 0;
}
