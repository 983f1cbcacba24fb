#pragma once

// The check of the keys-file fuzz target, shared with the tests that replay its corpus: the three
// strict readers of the High-Risk keys file over the same bytes. What parses must encode to the
// same bytes; a failure must be one of the format's own. False means a finding.

#include "highrisk/keys/keysfile.h"
#include "vault/crypto/cryptoerror.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace velm::fuzzing {

inline bool formatFailureOnly(const std::function<void()> &call)
{
    try {
        call();
    } catch (const crypto::CryptoError &error) {
        return error.kind() == crypto::CryptoError::Malformed || error.kind() == crypto::CryptoError::Unsupported
               || error.kind() == crypto::CryptoError::ParametersOutOfBounds;
    } catch (...) {
        return false;
    }
    return true;
}

inline bool keysFileCheck(QByteArrayView bytes)
{
    bool same = true;
    const bool fileOk = formatFailureOnly([&] {
        same = same && hrsm::encodeKeysFile(hrsm::parseKeysFile(bytes)) == bytes;
    });
    const bool envelopeOk = formatFailureOnly([&] {
        same = same && hrsm::parseEnvelope(bytes).encode() == bytes;
    });
    const bool payloadOk = formatFailureOnly([&] {
        QByteArray encoded = hrsm::encodeVaultPayload(hrsm::parseVaultPayload(bytes));
        same = same && encoded == bytes;
        crypto::wipe(encoded);
    });
    return fileOk && envelopeOk && payloadOk && same;
}

} // namespace velm::fuzzing
