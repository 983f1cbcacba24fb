/*
 * Judges PIN texts and derives the byte strings of a key slot. pinProblem checks the shape of a
 * text before it calls isWeakPin, whose digit arithmetic relies on that. The slot functions keep
 * no state of their own: what they return depends on their arguments and fixed labels, so the same
 * inputs must be passed again to get the same mask, key or tag.
 */
#include "sealing/sealedpin.h"

#include "sealing/labels.h"
#include "sealing/sealingtext.h"
#include "vault/crypto/p256.h"

#include <QSet>
#include <QString>

namespace velm::seal {

namespace {

// Patterns on keypads, famous numbers and pairs people pick when asked for a PIN.
const QSet<QString> &listedPins()
{
    static const QSet<QString> pins = [] {
        QSet<QString> set;
        for (const char *pin :
             {"2580",   "0852",   "8520",   "0258",   "1470",     "0741",     "3690",     "0963",     "1478",
              "3698",   "7896",   "1590",   "7530",   "1357",     "7531",     "2468",     "8642",     "1004",
              "1122",   "1133",   "1313",   "2112",   "5683",   "0007",     "1776",     "1066",     "4200",
              "13579",  "24680",  "147258", "258369", "159753",   "112233",   "123321",   "102030",   "111222",
              "8675309", "11223344", "12344321", "14725836", "13572468", "24681357"})
            set.insert(QString::fromLatin1(pin));
        return set;
    }();
    return pins;
}

// February has 29 days because isDate gets no year: 29022023 counts as a date although 2023 has no
// such day.
constexpr int monthLength[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int numberAt(QStringView digits, int at, int length)
{
    int value = 0;
    for (int i = at; i < at + length; ++i)
        value = value * 10 + (digits[i].unicode() - u'0');
    return value;
}

bool isYear(int value)
{
    return value >= 1900 && value <= 2039;
}

bool isDate(int month, int day)
{
    return month >= 1 && month <= 12 && day >= 1 && day <= monthLength[month - 1];
}

} // namespace

bool isAllDigits(QStringView text)
{
    // Compares with ASCII 0 to 9, so digits of other scripts fail. The subtraction of u'0' in
    // numberAt and isWeakPin depends on this.
    for (const QChar c : text) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return false;
    }
    return true;
}

bool isPinText(QStringView text)
{
    return text.size() >= 4 && text.size() <= 8 && isAllDigits(text);
}

bool isWeakPin(QStringView d)
{
    const int n = int(d.size());
    // Tries each block length that divides the text. For 1212, length 1 fails at the second digit,
    // and length 2 matches because digits 3 and 4 equal 1 and 2. The b >= n test skips texts too
    // short to hold two blocks.
    for (int b = 1; b <= std::max(1, n / 2); ++b) {
        if (n % b != 0 || b >= n)
            continue;
        bool repeats = true;
        for (int i = b; i < n && repeats; ++i)
            repeats = d[i] == d[i - b];
        if (repeats)
            return true;
    }
    // Adding 9 modulo 10 is a step down by one, so one loop serves both directions: 8901 passes
    // with step 1 and 2109 with step 9.
    for (const int step : {1, 9}) {
        bool run = true;
        for (int i = 1; i < n && run; ++i)
            run = (d[i - 1].unicode() - u'0' + step) % 10 == d[i].unicode() - u'0';
        if (run)
            return true;
    }
    if (listedPins().contains(d.toString()))
        return true;
    if (n == 4 && isYear(numberAt(d, 0, 4)))
        return true;
    if (n == 8) {
        // With the year last, both day-month and month-day orders are tried: 31121999 and 12311999
        // are both weak. With the year first, only month then day is tried.
        if (isYear(numberAt(d, 4, 4))) {
            const int first = numberAt(d, 0, 2);
            const int middle = numberAt(d, 2, 2);
            if (isDate(middle, first) || isDate(first, middle))
                return true;
        }
        if (isYear(numberAt(d, 0, 4)) && isDate(numberAt(d, 4, 2), numberAt(d, 6, 2)))
            return true;
    }
    return false;
}

std::optional<PinProblem> pinProblem(QStringView text)
{
    // An empty text passes this test and is reported as tooShort. The length checks must stay
    // ahead of isWeakPin, which is meant for 4 to 8 digits.
    if (!isAllDigits(text))
        return PinProblem::notDigits;
    if (text.size() <= 3)
        return PinProblem::tooShort;
    if (text.size() >= 9)
        return PinProblem::tooLong;
    if (isWeakPin(text))
        return PinProblem::tooCommon;
    return std::nullopt;
}

QByteArray pinMask(QByteArrayView fileId, QByteArrayView recipient, const crypto::Key &pinKey)
{
    // Holds a copy of the PIN key, so it is wiped on success and on failure. Reserving the full
    // size first keeps the appends from reallocating and leaving part of the key in freed memory.
    QByteArray message;
    message.reserve(fileId.size() + recipient.size() + crypto::Key::size);
    message.append(fileId).append(recipient).append(pinKey.view());
    QByteArray point;
    try {
        point = crypto::p256::hashToCurve(message, QByteArrayView(labels::pinMaskTag));
    } catch (...) {
        crypto::wipe(message);
        throw;
    }
    crypto::wipe(message);
    return point;
}

crypto::Key deriveWrapKey(QByteArrayView s2, const crypto::Key &pinKey, QByteArrayView fileId,
                          QByteArrayView recipient, QByteArrayView epk, QByteArrayView mask)
{
    QByteArray material;
    material.reserve(s2.size() + crypto::Key::size);
    material.append(s2).append(pinKey.view());
    // The zero byte ends the label before the slot's own bytes begin. Recipient, epk and mask are
    // bound into the key, so changing one of them, or their order, gives a different key.
    QByteArray info(labels::slotWrapKey);
    info.append('\0').append(recipient).append(epk).append(mask);
    QByteArray derived;
    try {
        derived = crypto::hkdfSha256(material, fileId, info, crypto::Key::size);
    } catch (...) {
        crypto::wipe(material);
        throw;
    }
    crypto::wipe(material);
    const crypto::Key key = crypto::Key::fromBytes(derived);
    crypto::wipe(derived);
    return key;
}

QByteArray slotTag(QByteArrayView s1, QByteArrayView fileId)
{
    QByteArray message(labels::slotTag);
    message.append(fileId);
    // HMAC-SHA256 gives 32 bytes; the tag is the first 16.
    return crypto::hmacSha256(message, s1).left(16);
}

QByteArray slotJson(QByteArrayView tag, QByteArrayView epk, QByteArrayView mask, QByteArrayView wrap)
{
    return json::writeObject({
        {QStringLiteral("tag"), json::writeString(toBase64UrlView(tag))},
        {QStringLiteral("epk"), json::writeString(toBase64UrlView(epk))},
        {QStringLiteral("mask"), json::writeString(toBase64UrlView(mask))},
        {QStringLiteral("wrap"), json::writeString(toBase64UrlView(wrap))},
    });
}

} // namespace velm::seal
