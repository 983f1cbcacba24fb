/*
 * Stores P-256 private keys as sealed files and hands them out as key objects that agree on
 * secrets or sign. Opening the provider prepares the folder, takes a file lock and gets the
 * wrapping key from the secret store, making one if none is stored. Creating a key seals its
 * scalar under that wrapping key and writes the file before the key object is returned; opening
 * one checks the file's layout, unseals the scalar and rebuilds the pair. Failures inside the
 * secret store or the cryptography are mostly turned into status numbers here, which is how
 * callers learn of them.
 */
#include "sealing/softwarekeyprovider.h"

#include "platform/privatefolder.h"

#include "vault/crypto/p256.h"
#include "vault/crypto/primitives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velm::seal {

namespace {

// Magic, version, algorithm, point, nonce, sealed scalar with its tag.
constexpr char keyFileMagic[] = "VLKS";
constexpr char keyFileVersion = 1;
// Adds up to 131 bytes. The point starts at 6, the nonce at 71 and the sealed scalar at 83, the
// offsets openKey slices at, so a change here must be made there too.
constexpr qsizetype keyFileSize = 4 + 1 + 1 + 65 + 12 + 32 + 16;
// Larger than keyFileSize on purpose of the size check: a file with trailing bytes reads as too
// long and is refused, where a limit of 131 would cut it to a valid length.
constexpr qint64 keyFileReadLimit = 4096;

// These values are written into key files and also choose the name bound to the sealed scalar, so
// renumbering them would make existing files unreadable.
enum AlgorithmByte : char { ecdhByte = 1, ecdsaByte = 2 };

// Any byte but ecdhByte gives the ECDSA name, so the byte must be checked first, as createKey and
// openKey do.
const char *algorithmName(char algorithm)
{
    return algorithm == ecdhByte ? platform::keys::ecdhP256 : platform::keys::ecdsaP256;
}

// The scalar is bound to its key's name and algorithm, so a file renamed or edited fails to open.
QByteArray keyAssociatedData(const QString &name, char algorithm)
{
    // The zero byte marks where the name ends. isSafeKeyName lets no zero byte through, so two
    // different pairs of name and algorithm can't give the same bytes.
    return name.toUtf8() + '\0' + algorithmName(algorithm);
}

bool isSafeKeyName(const QString &name)
{
    // The name becomes part of a path. No slash matches and the first character must be a letter
    // or digit, so "a.b" passes while "../a" and ".a" do not.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,199}$"));
    return pattern.match(name).hasMatch();
}

// Held while the wrapping key is read or made, so that two processes starting at once can't each
// make one and keep key files sealed under the one the keyring then loses. An exclusive flock on a
// file in the key folder, which the kernel drops with the process, also one killed meanwhile.
class WrappingKeyLock {
public:
    explicit WrappingKeyLock(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/wrapping.lock"));
        // O_CLOEXEC keeps the descriptor out of programs started meanwhile; an inherited copy
        // would keep the lock held after this object is gone.
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        while (::flock(fd, LOCK_EX) != 0) {
            // A signal can interrupt the wait, which is then simply repeated. Any other error
            // leaves fd at -1, so held() answers false.
            if (errno != EINTR) {
                ::close(fd);
                fd = -1;
                return;
            }
        }
    }
    ~WrappingKeyLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time and drop the lock while the other
    // object still counts on it.
    WrappingKeyLock(const WrappingKeyLock &) = delete;
    WrappingKeyLock &operator=(const WrappingKeyLock &) = delete;
    bool held() const { return fd >= 0; }

private:
    int fd = -1;
};

// One key pair in memory, tied to the algorithm it was created for: an ECDH key refuses to sign
// and an ECDSA key refuses to agree.
class SoftwareKey : public platform::keys::ProviderKey {
public:
    SoftwareKey(evp::Pkey key, char algorithm) : key(std::move(key)), algorithm(algorithm) {}

    quint32 exportPublic(QByteArray &point) override
    {
        try {
            point = evp::publicPoint(key.get());
            return platform::keys::statusSuccess;
        } catch (const crypto::CryptoError &) {
            return platform::keys::statusFailure;
        }
    }
    quint32 agree(QByteArrayView peerPoint, QByteArray &secret) override
    {
        if (algorithm != ecdhByte)
            return platform::keys::statusInvalidParameter;
        const evp::Pkey peer = evp::fromPoint(peerPoint);
        if (!peer)
            return platform::keys::statusInvalidParameter;
        secret = evp::derive(key.get(), peer.get());
        // A P-256 shared secret is 32 bytes, so any other length counts as a failed derivation.
        return secret.size() == 32 ? platform::keys::statusSuccess : platform::keys::statusFailure;
    }
    quint32 signHash(QByteArrayView digest, QByteArray &signature) override
    {
        if (algorithm != ecdsaByte || digest.size() != 32)
            return platform::keys::statusInvalidParameter;
        signature = evp::signDigest(key.get(), digest);
        // The expected form is the two 32-byte signature numbers side by side, not the
        // variable-length DER encoding.
        return signature.size() == 64 ? platform::keys::statusSuccess : platform::keys::statusFailure;
    }

private:
    evp::Pkey key;
    char algorithm;
};

// The file's bytes, never through a symbolic link; platform::keys::statusBadKeyset when there is no file.
quint32 readKeyFile(const QString &path, QByteArray &bytes)
{
    // With O_NOFOLLOW a link at the path fails with an error other than ENOENT, so it is reported
    // as bad data and not as a missing key.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? platform::keys::statusBadKeyset : platform::keys::statusBadData;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return platform::keys::statusFailure;
    }
    // A short or failed read is not told apart here; openKey refuses the result by its size.
    bytes = file.read(keyFileReadLimit);
    return platform::keys::statusSuccess;
}

} // namespace

SoftwareKeyProvider::SoftwareKeyProvider(QString folder, QByteArray wrappingKey)
    : folder(std::move(folder)), wrappingKey(std::move(wrappingKey))
{}

SoftwareKeyProvider::~SoftwareKeyProvider()
{
    crypto::wipe(wrappingKey);
}

std::shared_ptr<SoftwareKeyProvider>
SoftwareKeyProvider::open(const QString &folder, const std::shared_ptr<SecretStore> &secrets, quint32 &status)
{
    // Comes before the lock, because the lock file lies in this folder.
    if (!platform::preparePrivateFolder(folder)) {
        status = platform::keys::statusFailure;
        return nullptr;
    }
    // Held until the function returns, so it covers the read, the write and the reading back. A
    // second process waits here and then finds the key the first one stored.
    const WrappingKeyLock lock(folder);
    if (!lock.held()) {
        status = platform::keys::statusFailure;
        return nullptr;
    }
    try {
        std::optional<QByteArray> key = secrets->read(QString::fromLatin1(softwareWrappingKeyName));
        // Only an absent name leads to a new key. An unavailable keyring throws instead, so it is
        // never mistaken for an empty one and the existing key is not replaced.
        if (!key) {
            secrets->write(QString::fromLatin1(softwareWrappingKeyName), crypto::Key::random().toByteArray());
            // Read back: what the keyring keeps is the key from now on.
            key = secrets->read(QString::fromLatin1(softwareWrappingKeyName));
        }
        // A stored value of the wrong length is refused, not replaced: a fresh key could not open
        // the files already sealed.
        if (!key || key->size() != crypto::Key::size) {
            if (key)
                crypto::wipe(*key);
            status = platform::keys::statusBadData;
            return nullptr;
        }
        status = platform::keys::statusSuccess;
        return std::make_shared<SoftwareKeyProvider>(folder, std::move(*key));
    } catch (const SecretStoreError &error) {
        // The store's code becomes the status unchanged, for example 1312 when there is no
        // keyring.
        status = quint32(error.code());
        return nullptr;
    }
}

QString SoftwareKeyProvider::pathOf(const QString &name) const
{
    return folder + u'/' + name + QStringLiteral(".key");
}

// An existing file of the same name is replaced, and its former key can't be opened from here
// again.
quint32 SoftwareKeyProvider::createKey(const char *algorithm, const QString &name,
                                       std::unique_ptr<platform::keys::ProviderKey> &key)
{
    char algorithmByte = 0;
    if (std::strcmp(algorithm, platform::keys::ecdhP256) == 0)
        algorithmByte = ecdhByte;
    else if (std::strcmp(algorithm, platform::keys::ecdsaP256) == 0)
        algorithmByte = ecdsaByte;
    else
        return platform::keys::statusNotSupported;
    if (!isSafeKeyName(name))
        return platform::keys::statusInvalidParameter;
    try {
        evp::Pkey made = evp::generate();
        const QByteArray point = evp::publicPoint(made.get());
        QByteArray scalar = evp::privateScalar(made.get());
        const crypto::SealedPair sealed = crypto::sealWithRandomNonce(
            scalar, crypto::Key::fromBytes(wrappingKey), keyAssociatedData(name, algorithmByte));
        crypto::wipe(scalar);
        QByteArray bytes = QByteArray(keyFileMagic, 4) + keyFileVersion + algorithmByte + point +
                           sealed.nonce + sealed.ciphertext;
        const QString path = pathOf(name);
        // A link in the key's place is replaced, never followed.
        struct stat info {};
        // lstat describes the link itself, where stat would describe its target. QSaveFile
        // resolves links, so one left in place would have its target overwritten.
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode))
            ::unlink(QFile::encodeName(path).constData());
        QSaveFile file(path);
        // Permissions are narrowed before any byte is written. The data goes to a temporary file
        // that commit renames into place, so a failure before that leaves an earlier key file
        // whole.
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
            file.write(bytes) != bytes.size() || !file.commit())
            return platform::keys::statusFailure;
        // Set only after the commit, so the caller never gets a key that is not on disk.
        key = std::make_unique<SoftwareKey>(std::move(made), algorithmByte);
        return platform::keys::statusSuccess;
    } catch (const crypto::CryptoError &) {
        return platform::keys::statusFailure;
    }
}

quint32 SoftwareKeyProvider::openKey(const QString &name, std::unique_ptr<platform::keys::ProviderKey> &key)
{
    // createKey refuses such names, so the answer is the same as for a key that does not exist.
    if (!isSafeKeyName(name))
        return platform::keys::statusBadKeyset;
    QByteArray bytes;
    if (const quint32 status = readKeyFile(pathOf(name), bytes); status != platform::keys::statusSuccess)
        return status;
    // A file too short to have an algorithm byte gives 0, which the check below refuses.
    const char algorithm = bytes.size() > 5 ? bytes[5] : 0;
    // The size is tested first: it keeps the index of the version byte and the slices below within
    // the array.
    if (bytes.size() != keyFileSize || !bytes.startsWith(keyFileMagic) || bytes[4] != keyFileVersion ||
        (algorithm != ecdhByte && algorithm != ecdsaByte))
        return platform::keys::statusBadData;
    // These views point into bytes, which must stay unchanged until fromScalar has used the point.
    const QByteArrayView point = QByteArrayView(bytes).sliced(6, 65);
    const QByteArrayView nonce = QByteArrayView(bytes).sliced(71, 12);
    const QByteArrayView sealed = QByteArrayView(bytes).sliced(83);
    QByteArray scalar;
    try {
        // Authentication fails, and throws, when the wrapping key, the name or the algorithm
        // differs from the one used for sealing.
        scalar = crypto::aesGcmOpen(sealed, crypto::Key::fromBytes(wrappingKey), nonce,
                                    keyAssociatedData(name, algorithm));
    } catch (const crypto::CryptoError &) {
        return platform::keys::statusBadData;
    }
    evp::Pkey opened = evp::fromScalar(scalar, point);
    crypto::wipe(scalar);
    if (!opened)
        return platform::keys::statusBadData;
    key = std::make_unique<SoftwareKey>(std::move(opened), algorithm);
    return platform::keys::statusSuccess;
}

quint32 SoftwareKeyProvider::deleteKey(const QString &name)
{
    if (!isSafeKeyName(name))
        return platform::keys::statusBadKeyset;
    // unlink removes a link itself and leaves its target alone. The wrapping key stays in the
    // secret store, since the other key files depend on it.
    if (::unlink(QFile::encodeName(pathOf(name)).constData()) != 0)
        return errno == ENOENT ? platform::keys::statusBadKeyset : platform::keys::statusFailure;
    return platform::keys::statusSuccess;
}

QString softwareKeyFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/velmora-keys");
}

KeyProviderOpener systemKeyProviders()
{
    // The providers are opened on each call of the returned function, not when it is made. Any
    // number but 0 leads to the software provider.
    return [](int where, quint32 &status) -> std::shared_ptr<platform::keys::KeyProvider> {
        if (where == 0)
            return platform::keys::openTpmProvider(status);
        // In a normal run the wrapping key's keyring entry is therefore
        // "com.velmora.keys/software.wrapping".
        auto secrets =
            std::make_shared<CredentialSecretStore>(secretTargetPrefix(QStringLiteral("com.velmora.keys")));
        return SoftwareKeyProvider::open(softwareKeyFolder(), secrets, status);
    };
}

} // namespace velm::seal
