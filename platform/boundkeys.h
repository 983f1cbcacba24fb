#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

struct evp_pkey_st;

// P-256 keys bound to this computer, for computers without a TPM that the program can use. A key
// leaves the process only as an opaque blob: its private scalar sealed with AES-256-GCM under a
// machine key that lies in a file of this user outside the data folder, so a copy of the data
// folder or of the blobs alone opens nothing. Nothing is persisted by name: callers keep the blobs.
//
// Calls answer with the statuses a TPM's key storage provider gives, so the program's texts read
// the same on every system: statusBadData for a blob that doesn't open, statusDeviceNotReady for a
// machine key that can't be made or used, statusInternalError for a failure of the cryptography.
namespace velm::platform::boundkeys {

inline constexpr quint32 statusSuccess = 0;
inline constexpr quint32 statusBadData = 0x80090005;
inline constexpr quint32 statusInvalidParameter = 0x80090027;
inline constexpr quint32 statusInternalError = 0x8009002D;
inline constexpr quint32 statusDeviceNotReady = 0x80090030;

enum class BlobType {
    opaque,     // the sealed key, which only this computer's machine key opens
    publicPoint // 72 bytes: magic and size 32 (little-endian), then X and Y
};

// The magic of exported public blobs.
inline constexpr quint32 ecdhPublicMagic = 0x314B4345;

// Opaque blobs: an 8-byte header ("VLBK", version, curve, scalar length as two bytes), a 12-byte
// nonce and the sealed 32-byte scalar with its 16-byte tag; the header is the associated data.
inline constexpr qsizetype opaqueHeaderSize = 8;
inline constexpr qsizetype opaqueBlobSize = opaqueHeaderSize + 12 + 32 + 16;

class Key {
public:
    ~Key();
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

private:
    friend class Provider;
    explicit Key(evp_pkey_st *key) : key(key) {}

    evp_pkey_st *key;
};

class Provider {
public:
    // Reads the machine key, making it on first use; statusDeviceNotReady when it can't be used.
    static quint32 open(std::shared_ptr<Provider> &provider);
    static quint32 open(const QString &folder, std::shared_ptr<Provider> &provider);

    // A new, unnamed key; it lives as long as the object unless its opaque blob is kept.
    quint32 createKey(std::unique_ptr<Key> &key) const;
    quint32 exportKey(const Key &key, BlobType type, QByteArray &blob) const;
    // An opaque blob opens only under the machine key that made it; a public blob gives a peer.
    quint32 importKey(BlobType type, QByteArrayView blob, std::unique_ptr<Key> &key) const;
    // ECDH: the shared point's X coordinate, 32 bytes big-endian.
    quint32 agree(const Key &own, const Key &peer, QByteArray &secret) const;

    explicit Provider(QByteArray machineKey);
    ~Provider();
    Provider(const Provider &) = delete;
    Provider &operator=(const Provider &) = delete;

private:
    QByteArray machineKey;
};

// $XDG_DATA_HOME/velmora-keys, unless a folder was set below.
QString machineKeyFolder();
// Runs that must leave the user's data home alone (the screenshots' device check) keep the machine
// key in a folder of their own while it is set; an empty folder goes back to the default.
void setMachineKeyFolder(const QString &folder);
// "machine.key", or for runs over another data folder (VELMORA_DATA_DIR set) "machine.test-" and 12
// hex digits of that folder's SHA-256, then ".key", so test runs never meet the installation's key.
QString machineKeyFileName();

// What binds the keys here, for reports.
QString platformType();
// Never: the keys are software keys sealed under a file.
inline constexpr bool isHardware() { return false; }

} // namespace velm::platform::boundkeys
