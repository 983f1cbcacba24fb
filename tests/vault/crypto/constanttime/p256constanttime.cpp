// Run under valgrind's memcheck: the PIN-derived inputs are marked undefined, so any jump or
// memory address that depends on them is reported. The library, built for this program with
// VELMORA_CONSTANT_TIME_CHECK, marks as defined only the public facts it branches on: the outcome
// of a point's checks and whether a result is the point at infinity.

#include "vault/crypto/p256.h"

#include <valgrind/memcheck.h>

#include <QByteArray>

#include <cstdio>
#include <cstring>

namespace {

const QByteArray generator = QByteArray::fromHex(
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
const QByteArray tag = "velmora constant-time check P256_XMD:SHA-256_SSWU_RO_";

void secret(QByteArray &bytes, qsizetype from = 0)
{
    bytes.detach();
    VALGRIND_MAKE_MEM_UNDEFINED(bytes.data() + from, size_t(bytes.size() - from));
}

void known(QByteArray &bytes)
{
    VALGRIND_MAKE_MEM_DEFINED(bytes.data(), size_t(bytes.size()));
}

int check()
{
    // A PIN, its bytes unknown to the checker; the hashed point is as secret as the PIN.
    QByteArray pin = "48291736";
    secret(pin);
    QByteArray mask = velm::crypto::p256::hashToCurve(pin, tag);

    // The sealed-note use: subtract the mask when sealing, add it back when opening.
    QByteArray masked = velm::crypto::p256::subtract(generator, mask).value_or(QByteArray());
    secret(masked, 1);
    QByteArray unmasked = velm::crypto::p256::add(masked, mask).value_or(QByteArray());
    QByteArray doubled = velm::crypto::p256::add(mask, mask).value_or(QByteArray());

    known(mask);
    known(unmasked);
    known(doubled);
    const bool ok = mask.size() == 65 && unmasked == generator && doubled.size() == 65
                    && velm::crypto::p256::isPoint(mask) && velm::crypto::p256::isPoint(doubled);
    std::puts(ok ? "constant-time check ran" : "wrong results");
    return ok ? 0 : 1;
}

// Shows that the checker sees a branch on a secret: this one is deliberate.
int control()
{
    QByteArray pin = "48291736";
    secret(pin);
    volatile int branches = 0;
    if (pin.at(0) == '4')
        branches = branches + 1;
    std::puts("control ran");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "control") == 0)
        return control();
    return check();
}
