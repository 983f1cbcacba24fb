#pragma once

// The fixed texts that the High-Risk keys file feeds into hash-to-curve and HKDF. Every envelope
// and every device check uses the same bytes: once a keys file exists, changing either of them
// makes its envelopes unopenable, so they never change.
namespace velm::hrsm::labels {

// The hash-to-curve domain separation tag of a credential's point; it ends in the suite's identifier.
inline constexpr char credentialPointTag[] = "Velmora-HighRisk-v2-CredentialPoint-P256_XMD:SHA-256_SSWU_RO_";

// HKDF info of an envelope's key-encryption key, followed by the envelope's 16-byte id.
inline constexpr char envelopeKek[] = "Velmora high-risk envelope KEK v2";

} // namespace velm::hrsm::labels
