// Feeds arbitrary bytes to the reader of sealed-note files, as anyone may send one: the container,
// the header's strict JSON and its slots. A crash, a sanitizer report, or any exception but
// SealedNoteError malformed, unsupported, parametersOutOfBounds or tooLarge is a finding. Files that
// parse are searched for a slot of a fixed device, which may only answer.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_sealedfile
//   build/fuzz/tests/fuzz/fuzz_sealedfile -max_total_time=300 tests/fuzz/corpus/sealedfile/

#include "sealing/devicekeys.h"
#include "sealing/identitystore.h"
#include "sealing/sealednoteerror.h"
#include "sealing/sealedfile.h"

#include <cstdlib>

namespace {

const velm::seal::SealingIdentity &device()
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using velm::seal::SealedNoteError;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const velm::seal::SealedFile file = velm::seal::SealedFile::parse(bytes);
        if (file.keySlots.empty() || file.keySlots.size() > 32 || file.bodyOffset + 16 > file.bytes.size())
            std::abort();
        if (file.findSlot(device()))
            std::abort();
    } catch (const SealedNoteError &error) {
        switch (error.kind()) {
        case SealedNoteError::Malformed:
        case SealedNoteError::Unsupported:
        case SealedNoteError::ParametersOutOfBounds:
        case SealedNoteError::TooLarge:
            break;
        default:
            std::abort();
        }
    }
    return 0;
}
