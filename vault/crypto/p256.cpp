/*
 * Adds, subtracts and checks P-256 points given as 65-byte uncompressed encodings, and hashes
 * messages to such points. Encoded input is decoded into Montgomery-form field elements, added in
 * projective coordinates, brought back to affine by one inversion and encoded again; hashing
 * enters the same path with two points mapped from expanded message bytes. Field helpers choose
 * between values with masks instead of branches, and the point checks pass their verdict through
 * declassify before branching on it. Infinity has no encoding here: add and subtract return
 * nullopt for it, and hashToCurve throws.
 */
#include "vault/crypto/p256.h"

#include "vault/crypto/primitives.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>

#ifdef VELMORA_CONSTANT_TIME_CHECK
#include <valgrind/memcheck.h>
#endif

namespace velm::crypto::p256 {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// A field element in Montgomery form (v·2^256 mod p), least significant limb first.
struct Fe {
    // Field operations return values below p, so each element has one representation and can be
    // compared limb by limb. The number 1 is stored as 2^256 - p, which is montgomeryOne.
    u64 v[4];
};

// When valid is false the coordinates mean nothing: the encoding was refused or the point is
// infinity.
struct Affine {
    Fe x, y;
    bool valid;
};

// Stands for the affine point (x/z, y/z); z = 0 is infinity.
struct Projective {
    Fe x, y, z;
};

constexpr Fe prime{{0xffffffffffffffffull, 0x00000000ffffffffull, 0x0000000000000000ull, 0xffffffff00000001ull}};
// This is 2^512 mod p. Since mul divides by 2^256, multiplying a plain value by it gives the
// Montgomery form, and multiplying by plainOne goes back.
constexpr Fe rSquared{{0x0000000000000003ull, 0xfffffffbffffffffull, 0xfffffffffffffffeull, 0x00000004fffffffdull}};
constexpr Fe montgomeryOne{{0x0000000000000001ull, 0xffffffff00000000ull, 0xffffffffffffffffull, 0x00000000fffffffeull}};
constexpr Fe plainOne{{1, 0, 0, 0}};
// Exponents, plain integers.
constexpr Fe primeMinusTwo{{0xfffffffffffffffdull, 0x00000000ffffffffull, 0x0000000000000000ull, 0xffffffff00000001ull}};
// This is (p - 3) / 4, and the next constant is (p + 1) / 4, which gives square roots because p =
// 3 mod 4.
constexpr Fe sqrtRatioExponent{{0xffffffffffffffffull, 0x000000003fffffffull, 0x4000000000000000ull, 0x3fffffffc0000000ull}};
constexpr Fe squareRootExponent{{0x0000000000000000ull, 0x0000000040000000ull, 0x4000000000000000ull, 0x3fffffffc0000000ull}};

// A plain memset of a value that is not read again may be optimised away; sodium_memzero is not.
template <typename T>
void wipeValue(T &value)
{
    sodium_memzero(&value, sizeof value);
}

// Under the constant-time check, values that the code may branch on are marked as known.
template <typename T>
void declassify([[maybe_unused]] const T &value)
{
#ifdef VELMORA_CONSTANT_TIME_CHECK
    VALGRIND_MAKE_MEM_DEFINED(&value, sizeof value);
#endif
}

// All ones when the borrow or flag is 1, else zero.
inline u64 maskOf(u64 bit)
{
    // The subtraction wraps, so 1 becomes all ones. The argument must be 0 or 1; any other value
    // gives a mixed mask that would blend two operands.
    return u64(0) - bit;
}

Fe select(u64 mask, const Fe &whenSet, const Fe &otherwise)
{
    // The optimiser can tell that a mask is all ones or zero and may then blend by a branch on
    // it (clang does); an empty asm hides the mask's value from it.
    asm("" : "+r"(mask));
    Fe r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = (whenSet.v[i] & mask) | (otherwise.v[i] & ~mask);
    return r;
}

// All ones when v is zero.
u64 zeroMask(const Fe &v)
{
    const u64 folded = v.v[0] | v.v[1] | v.v[2] | v.v[3];
    // For a nonzero value, either it or its negation has the top bit set. With folded = 1 the
    // shift gives 1 and the mask is zero; with folded = 0 it gives 0 and the mask is all ones.
    return maskOf(1 ^ ((folded | (u64(0) - folded)) >> 63));
}

u64 equalMask(const Fe &a, const Fe &b)
{
    const Fe difference{{a.v[0] ^ b.v[0], a.v[1] ^ b.v[1], a.v[2] ^ b.v[2], a.v[3] ^ b.v[3]}};
    return zeroMask(difference);
}

// Subtracts p from the five-limb value and keeps the difference unless it borrowed.
Fe reduceOnce(const u64 t[5])
{
    Fe d;
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        // A negative difference wraps in 128 bits and fills the upper half with ones, so the
        // lowest bit of that half is the borrow.
        const u128 diff = u128(t[i]) - prime.v[i] - borrow;
        d.v[i] = u64(diff);
        borrow = u64(diff >> 64) & 1;
    }
    // The fifth limb absorbs the borrow when the value is 2^256 or more. A borrow left after it
    // means the value was already below p. The input must be below 2p for one subtraction to be
    // enough.
    const u128 top = u128(t[4]) - borrow;
    borrow = u64(top >> 64) & 1;
    const Fe kept{{t[0], t[1], t[2], t[3]}};
    return select(maskOf(borrow), kept, d);
}

// Word-by-word Montgomery multiplication; -p^-1 mod 2^64 is 1, so the reduction factor of each
// step is the lowest limb itself.
Fe mul(const Fe &a, const Fe &b)
{
    u64 t[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        u64 carry = 0;
        for (int j = 0; j < 4; ++j) {
            const u128 product = u128(a.v[j]) * b.v[i] + t[j] + carry;
            t[j] = u64(product);
            carry = u64(product >> 64);
        }
        u128 sum = u128(t[4]) + carry;
        t[4] = u64(sum);
        t[5] = u64(sum >> 64);

        // Adding m times p clears the lowest limb: m·(2^64 - 1) + m = m·2^64. Only the carry
        // remains, and storing the other limbs one place lower divides by 2^64. Four rounds divide
        // by 2^256.
        const u64 m = t[0];
        u128 reduction = u128(m) * prime.v[0] + t[0];
        carry = u64(reduction >> 64);
        for (int j = 1; j < 4; ++j) {
            reduction = u128(m) * prime.v[j] + t[j] + carry;
            t[j - 1] = u64(reduction);
            carry = u64(reduction >> 64);
        }
        sum = u128(t[4]) + carry;
        t[3] = u64(sum);
        t[4] = t[5] + u64(sum >> 64);
    }
    // The value is below 2p as long as one operand is below p. That lets fromBytes pass any
    // 256-bit number together with rSquared.
    const Fe r = reduceOnce(t);
    sodium_memzero(t, sizeof t);
    return r;
}

Fe sqr(const Fe &a)
{
    return mul(a, a);
}

Fe add(const Fe &a, const Fe &b)
{
    u64 t[5];
    u64 carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 sum = u128(a.v[i]) + b.v[i] + carry;
        t[i] = u64(sum);
        carry = u64(sum >> 64);
    }
    t[4] = carry;
    const Fe r = reduceOnce(t);
    sodium_memzero(t, sizeof t);
    return r;
}

Fe sub(const Fe &a, const Fe &b)
{
    Fe d;
    u64 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 diff = u128(a.v[i]) - b.v[i] - borrow;
        d.v[i] = u64(diff);
        borrow = u64(diff >> 64) & 1;
    }
    // After a borrow p is added back and the final carry dropped, which cancels the wrap: 2 - 3
    // wraps to 2^256 - 1, and adding p leaves p - 1.
    const u64 mask = maskOf(borrow);
    u64 carry = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 sum = u128(d.v[i]) + (prime.v[i] & mask) + carry;
        d.v[i] = u64(sum);
        carry = u64(sum >> 64);
    }
    return d;
}

Fe neg(const Fe &v)
{
    // Without the mask, negating zero would give p, a second form of zero that zeroMask would not
    // recognise.
    const u64 nonZero = ~zeroMask(v);
    const Fe masked{{prime.v[0] & nonZero, prime.v[1] & nonZero, prime.v[2] & nonZero, prime.v[3] & nonZero}};
    return sub(masked, v);
}

// Square and multiply over all 256 bits of a fixed, public exponent.
Fe power(const Fe &base, const Fe &exponent)
{
    Fe r = montgomeryOne;
    for (int bit = 255; bit >= 0; --bit) {
        r = sqr(r);
        // The branch follows the bits of the exponent only, so the base has no influence on the
        // sequence of operations.
        if ((exponent.v[bit / 64] >> (bit % 64)) & 1)
            r = mul(r, base);
    }
    return r;
}

// By Fermat's little theorem v^(p-2) is the inverse of v. Zero gives zero and no error, so callers
// make sure that v is nonzero.
Fe invert(const Fe &v)
{
    return power(v, primeMinusTwo);
}

// A big-endian integer of 1 to 64 bytes, reduced modulo p into Montgomery form.
Fe fromBytes(QByteArrayView bytes)
{
    // The input is aligned to the right: 48 bytes fill positions 16 to 63, and 32 bytes leave the
    // high half zero.
    unsigned char buffer[64] = {};
    std::memcpy(buffer + 64 - bytes.size(), bytes.data(), size_t(bytes.size()));
    Fe hi{}, lo{};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 8; ++k) {
            hi.v[3 - i] = (hi.v[3 - i] << 8) | buffer[8 * i + k];
            lo.v[3 - i] = (lo.v[3 - i] << 8) | buffer[32 + 8 * i + k];
        }
    }
    sodium_memzero(buffer, sizeof buffer);
    // The high half weighs 2^256. The first multiplication gives its Montgomery form, and the
    // second multiplies in that weight.
    const Fe high = mul(mul(hi, rSquared), rSquared);
    const Fe low = mul(lo, rSquared);
    Fe r = add(high, low);
    wipeValue(hi);
    wipeValue(lo);
    return r;
}

// The plain value, 32 bytes big-endian.
void toBytes(const Fe &v, unsigned char out[32])
{
    Fe plain = mul(v, plainOne);
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 8; ++k)
            out[8 * i + k] = static_cast<unsigned char>(plain.v[3 - i] >> (56 - 8 * k));
    }
    wipeValue(plain);
}

u64 lowBit(const Fe &v)
{
    // Parity belongs to the plain value; the lowest bit of the Montgomery form says nothing about
    // it.
    Fe plain = mul(v, plainOne);
    const u64 bit = plain.v[0] & 1;
    wipeValue(plain);
    return bit;
}

Fe smallConstant(u64 value)
{
    return mul(Fe{{value, 0, 0, 0}}, rSquared);
}

struct Constants {
    Fe a, b, z, c2;
};

const Constants &constants()
{
    // Built on first use; C++ runs this initialiser once even when several threads arrive
    // together. The field c2 is a square root of 10, which is -z.
    static const Constants values = [] {
        Constants c;
        c.a = neg(smallConstant(3));
        const QByteArray b = QByteArray::fromHex("5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b");
        c.b = fromBytes(b);
        c.z = neg(smallConstant(10));
        c.c2 = power(smallConstant(10), squareRootExponent);
        return c;
    }();
    return values;
}

// Complete addition for a = -3 in homogeneous coordinates (Renes, Costello and Batina 2016,
// algorithm 4): no branches, and right for doubling, opposite points and infinity alike.
Projective addPoints(const Projective &p, const Projective &q)
{
    // The temporaries are reused for different values, so the order of the steps below is part of
    // the formula.
    const Fe &b = constants().b;
    Fe t0 = mul(p.x, q.x);
    Fe t1 = mul(p.y, q.y);
    Fe t2 = mul(p.z, q.z);
    // This product minus t0 and t1 leaves x1·y2 + x2·y1 for one multiplication instead of two; t4
    // and y3 use the same trick for the other pairs.
    Fe t3 = add(p.x, p.y);
    Fe t4 = add(q.x, q.y);
    t3 = mul(t3, t4);
    t4 = add(t0, t1);
    t3 = sub(t3, t4);
    t4 = add(p.y, p.z);
    Fe x3 = add(q.y, q.z);
    t4 = mul(t4, x3);
    x3 = add(t1, t2);
    t4 = sub(t4, x3);
    x3 = add(p.x, p.z);
    Fe y3 = add(q.x, q.z);
    x3 = mul(x3, y3);
    y3 = add(t0, t2);
    y3 = sub(x3, y3);
    Fe z3 = mul(b, t2);
    x3 = sub(y3, z3);
    z3 = add(x3, x3);
    x3 = add(x3, z3);
    z3 = sub(t1, x3);
    x3 = add(t1, x3);
    y3 = mul(b, y3);
    // Factors of 3 that come from a = -3 are made by two additions; here t2 becomes 3·z1·z2.
    t1 = add(t2, t2);
    t2 = add(t1, t2);
    y3 = sub(y3, t2);
    y3 = sub(y3, t0);
    t1 = add(y3, y3);
    y3 = add(t1, y3);
    t1 = add(t0, t0);
    t0 = add(t1, t0);
    t0 = sub(t0, t2);
    t1 = mul(t4, y3);
    t2 = mul(t0, y3);
    y3 = mul(x3, z3);
    y3 = add(y3, t2);
    x3 = mul(t3, x3);
    x3 = sub(x3, t1);
    z3 = mul(t4, z3);
    t1 = mul(t3, t0);
    z3 = add(z3, t1);
    const Projective r{x3, y3, z3};
    wipeValue(t0);
    wipeValue(t1);
    wipeValue(t2);
    wipeValue(t3);
    wipeValue(t4);
    wipeValue(x3);
    wipeValue(y3);
    wipeValue(z3);
    return r;
}

// Ignores the valid flag, so callers pass only points that have it set.
Projective lift(const Affine &a)
{
    return Projective{a.x, a.y, montgomeryOne};
}

Affine toAffine(const Projective &p)
{
    // Must be settled before the inversion, which would turn z = 0 into 0 and yield a false point
    // (0, 0).
    u64 infinity = zeroMask(p.z);
    declassify(infinity);
    if (infinity)
        return Affine{{}, {}, false};
    Fe inverse = invert(p.z);
    const Affine r{mul(p.x, inverse), mul(p.y, inverse), true};
    wipeValue(inverse);
    return r;
}

Affine decode(QByteArrayView encoded)
{
    if (encoded.size() != 65 || quint8(encoded[0]) != 0x04)
        return Affine{{}, {}, false};
    Affine point{fromBytes(encoded.sliced(1, 32)), fromBytes(encoded.sliced(33, 32)), false};
    unsigned char x[32], y[32];
    // Because fromBytes reduces modulo p, a coordinate of p or more would pass as a smaller one.
    // Writing it back shows this: x = p comes back as 32 zero bytes and differs from the input.
    toBytes(point.x, x);
    toBytes(point.y, y);
    const u64 differs = u64(unsigned(sodium_memcmp(x, encoded.data() + 1, 32) | sodium_memcmp(y, encoded.data() + 33, 32)));
    const u64 canonical = zeroMask(Fe{{differs, 0, 0, 0}});
    sodium_memzero(x, sizeof x);
    sodium_memzero(y, sizeof y);
    const Constants &c = constants();
    Fe left = sqr(point.y);
    // Computes x³ + ax + b as (x² + a)·x + b.
    Fe right = add(mul(add(sqr(point.x), c.a), point.x), c.b);
    u64 onCurve = equalMask(left, right);
    wipeValue(left);
    wipeValue(right);
    // Both masks are joined before the one branch, so a refusal doesn't show which test failed.
    u64 accepted = canonical & onCurve;
    declassify(accepted);
    if (!accepted) {
        wipeValue(point);
        return Affine{{}, {}, false};
    }
    point.valid = true;
    return point;
}

// Does not look at the valid flag; callers rule out infinity first.
QByteArray encode(const Affine &point)
{
    QByteArray out(65, Qt::Uninitialized);
    out[0] = 0x04;
    toBytes(point.x, reinterpret_cast<unsigned char *>(out.data()) + 1);
    toBytes(point.y, reinterpret_cast<unsigned char *>(out.data()) + 33);
    return out;
}

std::optional<QByteArray> combine(QByteArrayView a, QByteArrayView b, bool negateB)
{
    Affine first = decode(a);
    if (!first.valid)
        throw CryptoError::malformed("not a P-256 point");
    Affine second = decode(b);
    if (!second.valid) {
        wipeValue(first);
        throw CryptoError::malformed("not a P-256 point");
    }
    // Subtraction adds the mirrored point (x, -y). Subtracting a point from itself therefore gives
    // infinity and ends in nullopt below.
    if (negateB)
        second.y = neg(second.y);
    Projective sum = addPoints(lift(first), lift(second));
    Affine result = toAffine(sum);
    wipeValue(first);
    wipeValue(second);
    wipeValue(sum);
    if (!result.valid)
        return std::nullopt;
    QByteArray out = encode(result);
    wipeValue(result);
    return out;
}

// sqrt_ratio for p = 3 mod 4 (RFC 9380 F.2.1.2): y1 when u/v is a square, else y1·sqrt(-Z).
Fe sqrtRatio(const Fe &u, const Fe &v, u64 &isSquare)
{
    const Fe uv = mul(u, v);
    Fe t = mul(sqr(v), uv);
    Fe y1 = mul(power(t, sqrtRatioExponent), uv);
    Fe y2 = mul(y1, constants().c2);
    // y1 is a root of u/v exactly when y1²·v = u. Both candidates are computed either way and the
    // mask picks one.
    Fe check = mul(sqr(y1), v);
    isSquare = equalMask(check, u);
    const Fe r = select(isSquare, y1, y2);
    wipeValue(t);
    wipeValue(y1);
    wipeValue(y2);
    wipeValue(check);
    return r;
}

// The straight-line simplified SWU map of RFC 9380 F.2 with A = -3, B = b, Z = -10.
Affine mapToCurve(const Fe &u)
{
    const Constants &c = constants();
    Fe tv1 = mul(c.z, sqr(u));
    Fe tv2 = add(sqr(tv1), tv1);
    Fe tv3 = mul(c.b, add(tv2, montgomeryOne));
    // tv4 is the denominator of x and must not be zero. For u = 0, tv2 is 0, so z is taken instead
    // and tv4 = -3 · -10 = 30.
    Fe tv4 = mul(c.a, select(~zeroMask(tv2), neg(tv2), c.z));
    Fe tv6 = mul(sqr(tv4), tv4);
    // With x = tv3/tv4, this is the numerator of x³ + ax + b over the common denominator tv6 =
    // tv4³.
    tv2 = add(mul(add(sqr(tv3), mul(c.a, sqr(tv4))), tv3), mul(c.b, tv6));
    Fe x = mul(tv1, tv3);
    u64 isSquare = 0;
    Fe y1 = sqrtRatio(tv2, tv6, isSquare);
    Fe y = mul(mul(tv1, u), y1);
    x = select(isSquare, tv3, x);
    y = select(isSquare, y1, y);
    // Of the two roots y and -y, the one whose parity equals that of u is taken, so each u has one
    // fixed result.
    const u64 flip = lowBit(u) ^ lowBit(y);
    y = select(maskOf(flip), neg(y), y);
    Fe inverse = invert(tv4);
    const Affine r{mul(x, inverse), y, true};
    wipeValue(tv1);
    wipeValue(tv2);
    wipeValue(tv3);
    wipeValue(tv4);
    wipeValue(tv6);
    wipeValue(x);
    wipeValue(y1);
    wipeValue(y);
    wipeValue(inverse);
    return r;
}

} // namespace

bool isPoint(QByteArrayView encoded)
{
    Affine point = decode(encoded);
    const bool valid = point.valid;
    wipeValue(point);
    return valid;
}

std::optional<QByteArray> add(QByteArrayView a, QByteArrayView b)
{
    return combine(a, b, false);
}

std::optional<QByteArray> subtract(QByteArrayView a, QByteArrayView b)
{
    return combine(a, b, true);
}

QByteArray expandMessageXmd(QByteArrayView message, QByteArrayView dst, int length)
{
    if (dst.isEmpty())
        throw CryptoError::malformed("empty domain separation tag");
    if (dst.size() > 255)
        throw CryptoError::malformed("domain separation tag too long");
    // The block counter is a single byte, so at most 255 blocks of 32 bytes, or 8160 bytes, can be
    // made. Testing 65535 first keeps length + 31 from overflowing.
    if (length < 1 || length > 65535 || (length + 31) / 32 > 255)
        throw CryptoError::malformed("length out of range");
    const int blocks = (length + 31) / 32;
    if (!sodiumReady())
        throw CryptoError::systemFailure("libsodium");

    const unsigned char tagLength = static_cast<unsigned char>(dst.size());
    const auto *tag = reinterpret_cast<const unsigned char *>(dst.data());
    static const unsigned char zeroBlock[64] = {};
    // The length as two big-endian bytes, then a zero byte: 96 becomes 00 60 00.
    const unsigned char lengthBytes[3] = {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length), 0};

    crypto_hash_sha256_state state;
    unsigned char b0[32];
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, zeroBlock, sizeof zeroBlock);
    if (!message.isEmpty())
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(message.data()), quint64(message.size()));
    crypto_hash_sha256_update(&state, lengthBytes, sizeof lengthBytes);
    crypto_hash_sha256_update(&state, tag, tagLength);
    crypto_hash_sha256_update(&state, &tagLength, 1);
    crypto_hash_sha256_final(&state, b0);

    QByteArray out(blocks * 32, Qt::Uninitialized);
    auto *blocksOut = reinterpret_cast<unsigned char *>(out.data());
    unsigned char input[32];
    std::memcpy(input, b0, sizeof input);
    for (int i = 1; i <= blocks; ++i) {
        // The first block hashes b0 as it is; each later one hashes b0 XORed with the block before
        // it, so blocks must be made in order.
        if (i > 1) {
            for (int k = 0; k < 32; ++k)
                input[k] = b0[k] ^ blocksOut[32 * (i - 2) + k];
        }
        const unsigned char counter = static_cast<unsigned char>(i);
        crypto_hash_sha256_init(&state);
        crypto_hash_sha256_update(&state, input, sizeof input);
        crypto_hash_sha256_update(&state, &counter, 1);
        crypto_hash_sha256_update(&state, tag, tagLength);
        crypto_hash_sha256_update(&state, &tagLength, 1);
        crypto_hash_sha256_final(&state, blocksOut + 32 * (i - 1));
    }
    sodium_memzero(b0, sizeof b0);
    sodium_memzero(input, sizeof input);
    sodium_memzero(&state, sizeof state);
    // A length of 40 makes 64 bytes; the 24 surplus ones are wiped while they still belong to the
    // array.
    if (out.size() > length) {
        sodium_memzero(out.data() + length, size_t(out.size() - length));
        out.truncate(length);
    }
    return out;
}

QByteArray hashToCurve(QByteArrayView message, QByteArrayView dst)
{
    // Each field element takes 48 bytes, 128 bits more than p has, so that reducing modulo p
    // leaves almost no bias.
    QByteArray uniform = expandMessageXmd(message, dst, 96);
    // Keeping the elements and points in one struct lets a single wipe clear them on both ways
    // out.
    struct {
        Fe u0, u1;
        Affine q0, q1, r;
    } work;
    work.u0 = fromBytes(QByteArrayView(uniform).first(48));
    work.u1 = fromBytes(QByteArrayView(uniform).sliced(48, 48));
    wipe(uniform);
    work.q0 = mapToCurve(work.u0);
    work.q1 = mapToCurve(work.u1);
    // One map reaches only part of the curve; the sum of two covers it almost evenly. P-256 has
    // cofactor 1, so no further step is needed.
    Projective sum = addPoints(lift(work.q0), lift(work.q1));
    work.r = toAffine(sum);
    wipeValue(sum);
    if (!work.r.valid) {
        wipeValue(work);
        throw CryptoError::malformed("hash to curve gave the point at infinity");
    }
    QByteArray out = encode(work.r);
    wipeValue(work);
    return out;
}

} // namespace velm::crypto::p256
