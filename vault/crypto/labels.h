#pragma once

// The fixed texts that the vault's formats feed into SHA-256 and HKDF. Every device and every
// program that reads these formats uses the same bytes: once a vault exists, changing any of them
// makes its slots, keys and recovery texts unreadable, so they never change.
namespace velm::crypto::labels {

// Hashed before the key bytes to make the two check bytes of a recovery-key text.
inline constexpr char recoveryKeyCheck[] = "Velmora recovery key check v1";

// HKDF info of the three subkeys of a vault's root key.
inline constexpr char vaultWrapKey[] = "Velmora vault wrap key v1";
inline constexpr char vaultNamesKey[] = "Velmora vault names key v1";
inline constexpr char vaultManifestKey[] = "Velmora vault manifest key v1";

// HKDF info of a recovery or pairing slot's wrapping key, followed by the workspace id's bytes.
inline constexpr char vaultRecoverySlot[] = "Velmora vault recovery slot v1";

} // namespace velm::crypto::labels
