#pragma once

// The fixed texts that sealed-note files feed into HKDF, HMAC and hash-to-curve, and that device
// lists, their confirmations and safety numbers are signed or hashed with. Every device that reads
// these uses the same bytes: once a file or a list has left a device, changing any of them makes it
// unreadable or unverifiable everywhere, so they never change. Where a label is followed by a zero byte in an
// HKDF info, that byte belongs to the format too.
namespace velm::seal::labels {

// HKDF info of a slot's key-encryption key, followed by a zero byte and the three points.
inline constexpr char slotWrapKey[] = "Velmora sealed note v3 slot wrap key";
// HKDF info of the sender MAC's key, followed by a zero byte and the two devices' points.
inline constexpr char senderKey[] = "Velmora sealed note v3 sender key";
// The start of what the sender MAC covers, before the file's prefix and the body proper.
inline constexpr char senderMac[] = "Velmora sealed note v3 sender MAC";
// HMAC message of a slot's tag, before the file id.
inline constexpr char slotTag[] = "Velmora sealed note v3 slot tag";
// AES-GCM associated data of a slot's wrapped content key, before the file id.
inline constexpr char contentKeyWrap[] = "VLSN 3 content key wrap";

// The hash-to-curve domain separation tag of the PIN mask point; it ends in the suite's identifier.
inline constexpr char pinMaskTag[] = "Velmora-SealedNote-v3-PINMask-P256_XMD:SHA-256_SSWU_RO_";

// Signed before a device list's canonical text, followed by a zero byte.
inline constexpr char deviceList[] = "Velmora sealing device list v1";
// Signed before a confirmation's canonical text, followed by a zero byte.
inline constexpr char listConfirmation[] = "Velmora sealing device list confirmation v1";
// The start of a safety number's seed, followed by a zero byte; two people whose programs differ
// here never see matching numbers.
inline constexpr char safetyNumber[] = "Velmora sealing safety number v1";

} // namespace velm::seal::labels
