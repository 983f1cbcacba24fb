#pragma once

#include "vault/crypto/primitives.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <optional>

// The PIN of a sealed note and the key slots it protects. A slot gives the content key only to the
// one device whose agreement key it was made for, and only together with the right PIN: the PIN
// enters through a curve point that masks an ephemeral key and through the key-encryption key, so
// trying a PIN needs that device's private key, and every try there is counted first.
namespace velm::seal {

// The first rule a PIN text breaks, in the order pinProblem tries them.
enum class PinProblem : int { notDigits = 0, tooShort = 1, tooLong = 2, tooCommon = 3 };

// Every character 0 to 9; an empty text counts.
bool isAllDigits(QStringView text);
// 4 to 8 characters, all digits.
bool isPinText(QStringView text);
// Repeated blocks, runs up or down (9 and 0 adjacent), the listed PINs, years and dates; for
// texts of 4 to 8 digits.
bool isWeakPin(QStringView digits);
std::optional<PinProblem> pinProblem(QStringView text);

// The point the PIN masks a slot with; 65 bytes.
QByteArray pinMask(QByteArrayView fileId, QByteArrayView recipient, const crypto::Key &pinKey);
// The key that wraps the content key in one slot.
crypto::Key deriveWrapKey(QByteArrayView s2, const crypto::Key &pinKey, QByteArrayView fileId,
                          QByteArrayView recipient, QByteArrayView epk, QByteArrayView mask);
// The 16-byte tag by which a device recognises its slot; s1 is the agreement with the slot's epk.
QByteArray slotTag(QByteArrayView s1, QByteArrayView fileId);
// {"tag","epk","mask","wrap"}, each in base64url.
QByteArray slotJson(QByteArrayView tag, QByteArrayView epk, QByteArrayView mask, QByteArrayView wrap);

} // namespace velm::seal
