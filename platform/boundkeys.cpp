/*
 * Makes P-256 key pairs and seals their private scalars with AES-256-GCM under a 32-byte machine
 * key kept in a file. Provider::open reads that file, making it on first use, and the Provider
 * holds the key until it is destroyed. createKey makes a pair, exportKey writes it as a public
 * point or a sealed blob, importKey turns either back into a Key, and agree computes an ECDH
 * secret from two keys. Failures come back as status codes. The folder override is shared by the
 * whole process and guarded by a mutex.
 */
#include "platform/boundkeys.h"
#include "platform/privatefolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <cerrno>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::platform::boundkeys {

namespace {

constexpr int machineKeySize = 32;
constexpr int scalarSize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
// Stands in clear at the front of a sealed blob and is also authenticated as associated data, so
// import needs the same bytes. Changing any of them, scalarSize included, makes stored blobs
// unreadable.
constexpr char opaqueHeader[opaqueHeaderSize] = {'V', 'L', 'B', 'K', 1, 1, 0, scalarSize};

// These deleters let the functions below return early from any failed OpenSSL call without leaking
// the object.
struct PkeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct CtxFree {
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
struct CipherFree {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;
struct BnFree {
    // Clears the number before freeing it, because Bn holds private scalars.
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct GroupFree {
    void operator()(EC_GROUP *group) const { EC_GROUP_free(group); }
};
struct PointFree {
    void operator()(EC_POINT *point) const { EC_POINT_free(point); }
};

// OPENSSL_cleanse is not optimized away as a plain memset before a free could be. data() detaches
// a shared array, so the original bytes are overwritten only while no other QByteArray shares
// them. The array ends empty, which callers use as the sign of failure.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

const unsigned char *bytesOf(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

unsigned char *bytesOf(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

// A key from its public point and, when given, its scalar; null unless OpenSSL accepts both.
Pkey keyFrom(QByteArrayView point, const BIGNUM *scalar)
{
    OSSL_PARAM_BLD *builder = OSSL_PARAM_BLD_new();
    if (!builder)
        return nullptr;
    static char groupName[] = "prime256v1";
    bool ok = OSSL_PARAM_BLD_push_utf8_string(builder, OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0) &&
              OSSL_PARAM_BLD_push_octet_string(builder, OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                               size_t(point.size()));
    if (ok && scalar)
        ok = OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_PRIV_KEY, scalar);
    // The parameters hold their own copies, so the builder can go at once, whether or not this
    // worked.
    OSSL_PARAM *params = ok ? OSSL_PARAM_BLD_to_param(builder) : nullptr;
    OSSL_PARAM_BLD_free(builder);
    if (!params)
        return nullptr;
    Ctx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *made = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1)
        made = nullptr;
    OSSL_PARAM_free(params);
    Pkey key(made);
    // With a scalar the check is skipped: keyFromScalar has computed the point from that scalar,
    // so it lies on the curve.
    if (key && !scalar) {
        // A point from elsewhere must lie on the curve.
        Ctx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        if (!check || EVP_PKEY_public_check(check.get()) != 1)
            return nullptr;
    }
    return key;
}

QByteArray publicPointOf(EVP_PKEY *key)
{
    QByteArray point(65, '\0');
    size_t length = 0;
    // An uncompressed point is 1 + 32 + 32 = 65 bytes, led by 0x04. Any other form, such as a
    // 33-byte compressed point, gives an empty result, since exportKey cuts the coordinates out by
    // position.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, bytesOf(point), size_t(point.size()),
                                        &length) != 1 ||
        length != 65 || point.at(0) != 0x04)
        return {};
    return point;
}

// The key of a scalar in 1 to n - 1; null for any other value.
Pkey keyFromScalar(QByteArrayView scalar)
{
    std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    Bn d(BN_secure_new());
    if (!group || !d || !BN_bin2bn(bytesOf(scalar), int(scalar.size()), d.get()))
        return nullptr;
    // Zero would give the point at infinity, and a value of n or more would repeat a smaller
    // scalar's key.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0)
        return nullptr;
    // The sealed blob stores just the scalar, so the public point is worked out again as scalar
    // times the generator.
    std::unique_ptr<EC_POINT, PointFree> q(EC_POINT_new(group.get()));
    if (!q || EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, nullptr) != 1)
        return nullptr;
    QByteArray point(65, '\0');
    if (EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, bytesOf(point), 65, nullptr) != 65)
        return nullptr;
    return keyFrom(point, d.get());
}

// 0 on success; the caller wipes the scalar.
quint32 scalarOf(EVP_PKEY *key, QByteArray &scalar)
{
    BIGNUM *raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1)
        return statusInternalError;
    Bn d(raw);
    scalar = QByteArray(scalarSize, '\0');
    // Pads with leading zeros to the full 32 bytes. A scalar whose top byte is zero would
    // otherwise come out as 31 bytes and break the blob's fixed layout.
    if (BN_bn2binpad(d.get(), bytesOf(scalar), scalarSize) != scalarSize) {
        wipe(scalar);
        return statusInternalError;
    }
    return statusSuccess;
}

// Seals or opens with AES-256-GCM; output has the length of input. When sealing, tag is written;
// when opening, the caller supplies it with tagSize bytes. On failure output is wiped and empty,
// so unauthenticated plaintext does not reach the caller.
bool aesGcm(bool seal, QByteArrayView key, QByteArrayView nonce, QByteArrayView associated, QByteArrayView input,
            QByteArray &output, QByteArray &tag)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    output = QByteArray(input.size(), '\0');
    // The order matters: cipher and direction first, then the nonce length, then key and nonce,
    // where -1 keeps the direction. The associated data goes in through a null output, before the
    // input.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, seal ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce), -1) != 1 ||
        EVP_CipherUpdate(ctx.get(), nullptr, &length, bytesOf(associated), int(associated.size())) != 1 ||
        EVP_CipherUpdate(ctx.get(), bytesOf(output), &length, bytesOf(input), int(input.size())) != 1) {
        wipe(output);
        return false;
    }
    // When opening, the expected tag has to be set before the final call, which is where it is
    // compared.
    if (!seal && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) != 1) {
        wipe(output);
        return false;
    }
    int last = 0;
    if (EVP_CipherFinal_ex(ctx.get(), bytesOf(output) + length, &last) != 1) {
        wipe(output);
        return false;
    }
    if (seal) {
        tag = QByteArray(tagSize, '\0');
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) != 1) {
            wipe(output);
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    // Goes on after short writes and interrupted calls; false may leave part of the bytes in the
    // file.
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// Makes the key in a file of its own first and links it into place, so that a reader never meets
// half a key and two programs starting together end with the one key that was linked first.
void makeMachineKey(const QString &folder, const QByteArray &path)
{
    QByteArray key(machineKeySize, '\0');
    QByteArray suffix(8, '\0');
    if (RAND_priv_bytes(bytesOf(key), machineKeySize) != 1 || RAND_bytes(bytesOf(suffix), 8) != 1) {
        wipe(key);
        return;
    }
    const QByteArray temporary = QFile::encodeName(folder) + "/.machine-" + suffix.toHex() + ".new";
    // O_EXCL refuses a name that already exists, and mode 0600 gives the file the permissions
    // readMachineKey insists on.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        wipe(key);
        return;
    }
    // Synced before it is linked, so the final name does not appear ahead of the key's bytes.
    const bool written = writeAll(fd, key) && ::fsync(fd) == 0;
    wipe(key);
    ::close(fd);
    // link fails if path exists, which leaves an earlier key in place. The result is ignored
    // because Provider::open reads path again and so picks up whichever key won.
    if (written)
        (void)::link(temporary.constData(), path.constData());
    ::unlink(temporary.constData());
}

// The 32 bytes of a regular file of this user that others can't read or write; empty otherwise.
QByteArray readMachineKey(const QByteArray &path, bool &missing)
{
    missing = false;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Set just for a file that does not exist. One that exists but is refused must not count
        // as missing, or open would try to make a new key.
        missing = errno == ENOENT;
        return {};
    }
    QByteArray key;
    struct stat info {};
    // Checked on the open descriptor, so the file examined is the file read. Mode 0600 & 077 is 0
    // and passes; 0640 & 077 is 040 and is refused.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 077) == 0 && info.st_size == machineKeySize) {
        // Room for one byte more than a key, so that a file that grew after fstat reads as 33
        // bytes and is rejected.
        key = QByteArray(machineKeySize + 1, '\0');
        qsizetype got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, key.data() + got, size_t(key.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
            if (got == key.size())
                break;
        }
        if (got != machineKeySize)
            wipe(key);
        else
            key.truncate(machineKeySize);
    }
    ::close(fd);
    return key;
}

} // namespace

Key::~Key()
{
    // A Key owns its EVP_PKEY; createKey and importKey hand it over with release().
    EVP_PKEY_free(key);
}

// Moved in, so that no second copy of the machine key stays behind.
Provider::Provider(QByteArray machineKey) : machineKey(std::move(machineKey)) {}

Provider::~Provider()
{
    wipe(machineKey);
}

namespace {

std::mutex &folderMutex()
{
    // Made at first use, so it is ready even if a static initializer elsewhere sets the folder.
    static std::mutex mutex;
    return mutex;
}

QString &folderOverride()
{
    static QString folder;
    return folder;
}

} // namespace

void setMachineKeyFolder(const QString &folder)
{
    const std::lock_guard lock(folderMutex());
    // Affects later opens; a Provider already open keeps the key it read.
    folderOverride() = folder;
}

QString machineKeyFolder()
{
    {
        const std::lock_guard lock(folderMutex());
        // Returns a copy made under the lock, so a later change of the override does not touch the
        // caller's string.
        if (!folderOverride().isEmpty())
            return folderOverride();
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/velmora-keys");
}

QString machineKeyFileName()
{
    const QString dataDir = qEnvironmentVariable("VELMORA_DATA_DIR");
    if (dataDir.isEmpty())
        return QStringLiteral("machine.key");
    // A separate data directory gets a machine key of its own, and blobs sealed under one do not
    // open under another. Six digest bytes give 12 hex digits, so the name has a fixed length
    // whatever the path.
    const QByteArray digest = QCryptographicHash::hash(dataDir.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("machine.test-") + QString::fromLatin1(digest.left(6).toHex()) + QStringLiteral(".key");
}

QString platformType()
{
    return QStringLiteral("no TPM: machine key file");
}

quint32 Provider::open(std::shared_ptr<Provider> &provider)
{
    return open(machineKeyFolder(), provider);
}

quint32 Provider::open(const QString &folder, std::shared_ptr<Provider> &provider)
{
    provider.reset();
    if (!preparePrivateFolder(folder))
        return statusDeviceNotReady;
    const QByteArray path = QFile::encodeName(folder + u'/' + machineKeyFileName());
    bool missing = false;
    QByteArray key = readMachineKey(path, missing);
    // A key file that exists but was refused ends in statusDeviceNotReady and stays untouched,
    // because replacing it would make the blobs sealed under it unreadable.
    if (key.isEmpty() && missing) {
        makeMachineKey(folder, path);
        // Read back from the file rather than taken from makeMachineKey, since another program may
        // have linked its key first.
        key = readMachineKey(path, missing);
    }
    if (key.isEmpty())
        return statusDeviceNotReady;
    provider = std::make_shared<Provider>(std::move(key));
    return statusSuccess;
}

quint32 Provider::createKey(std::unique_ptr<Key> &key) const
{
    Pkey made(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!made)
        return statusInternalError;
    // The pair exists just in this process until exportKey writes it out.
    key.reset(new Key(made.release()));
    return statusSuccess;
}

quint32 Provider::exportKey(const Key &key, BlobType type, QByteArray &blob) const
{
    blob.clear();
    if (type == BlobType::publicPoint) {
        const QByteArray point = publicPointOf(key.key);
        if (point.isEmpty())
            return statusInternalError;
        blob.reserve(72);
        for (const quint32 value : {ecdhPublicMagic, quint32(32)}) {
            // Writes both words lowest byte first: 32 becomes 20 00 00 00. With the 64 bytes of X
            // and Y the blob comes to 4 + 4 + 64 = 72.
            for (int shift = 0; shift < 32; shift += 8)
                blob.append(char((value >> shift) & 0xff));
        }
        blob.append(point.mid(1));
        return statusSuccess;
    }
    if (machineKey.size() != machineKeySize)
        return statusDeviceNotReady;
    QByteArray scalar;
    if (const quint32 status = scalarOf(key.key, scalar); status != statusSuccess)
        return status;
    QByteArray nonce(nonceSize, '\0');
    QByteArray sealed;
    QByteArray tag;
    const QByteArrayView header(opaqueHeader, opaqueHeaderSize);
    // A fresh random nonce for each export: repeating one under the same machine key would break
    // GCM's secrecy and its authentication. Exporting one key twice therefore gives different
    // blobs.
    const bool ok = RAND_bytes(bytesOf(nonce), nonceSize) == 1 &&
                    aesGcm(true, machineKey, nonce, header, scalar, sealed, tag);
    wipe(scalar);
    if (!ok)
        return statusInternalError;
    // After the header come 12 bytes of nonce, 32 of sealed scalar and 16 of tag, 60 in all;
    // importKey slices by the same offsets.
    blob = header.toByteArray() + nonce + sealed + tag;
    return statusSuccess;
}

quint32 Provider::importKey(BlobType type, QByteArrayView blob, std::unique_ptr<Key> &key) const
{
    key.reset();
    if (type == BlobType::publicPoint) {
        if (blob.size() != 72 || blob.sliced(4, 4) != QByteArrayView("\x20\0\0\0", 4))
            return statusBadData;
        // Puts back the 0x04 that exportKey dropped; keyFrom then rejects coordinates that are not
        // on the curve.
        const QByteArray point = QByteArray(1, '\x04') + blob.sliced(8).toByteArray();
        Pkey peer = keyFrom(point, nullptr);
        if (!peer)
            return statusBadData;
        key.reset(new Key(peer.release()));
        return statusSuccess;
    }
    if (machineKey.size() != machineKeySize)
        return statusDeviceNotReady;
    // The blob comes back from a store every program of the user can write: only a blob of the
    // exact form, sealed under this computer's key, holding a scalar in range opens.
    if (blob.size() != opaqueBlobSize || blob.first(opaqueHeaderSize) != QByteArrayView(opaqueHeader, opaqueHeaderSize))
        return statusBadData;
    const QByteArrayView nonce = blob.sliced(opaqueHeaderSize, nonceSize);
    const QByteArrayView sealed = blob.sliced(opaqueHeaderSize + nonceSize, scalarSize);
    QByteArray tag = blob.sliced(opaqueHeaderSize + nonceSize + scalarSize).toByteArray();
    QByteArray scalar;
    // Fails alike for a blob sealed under another machine key and for one with a changed byte in
    // header, nonce, scalar or tag.
    if (!aesGcm(false, machineKey, nonce, blob.first(opaqueHeaderSize), sealed, scalar, tag))
        return statusBadData;
    Pkey opened = keyFromScalar(scalar);
    wipe(scalar);
    if (!opened)
        return statusBadData;
    key.reset(new Key(opened.release()));
    return statusSuccess;
}

// Combines own's private scalar with peer's public point, so own must hold a scalar while peer may
// be a public key alone. Both sides get the same 32 bytes.
quint32 Provider::agree(const Key &own, const Key &peer, QByteArray &secret) const
{
    secret.clear();
    Ctx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.key, nullptr));
    QByteArray shared(32, '\0');
    size_t length = size_t(shared.size());
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.key) != 1 ||
        EVP_PKEY_derive(ctx.get(), bytesOf(shared), &length) != 1 || length != 32) {
        wipe(shared);
        return statusInternalError;
    }
    // This is the raw X coordinate of the shared point, with no hash or key derivation applied.
    // Wiping it after use falls to the caller.
    secret = std::move(shared);
    return statusSuccess;
}

} // namespace velm::platform::boundkeys
