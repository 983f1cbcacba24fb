#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <utility>

class QIODevice;

namespace velm::store {

class BlobCipher;

// The largest file the store keeps (250 MiB); a file of exactly this size is accepted.
inline constexpr qint64 kMaxStoredFileBytes = 262'144'000;

struct StoredContent {
    QString sha256; // lowercase hex of the plaintext's SHA-256
    qint64 size = 0;
};

struct FileDescription {
    QString kind = QStringLiteral("file"); // "file", "image" or "pdf"
    QString mimeType = QStringLiteral("application/octet-stream");
    QString extension;
    int pixelWidth = 0;
    int pixelHeight = 0;
};

// Attachments, pictures, ink chunks and signature images live outside the database as files
// named by the SHA-256 of their bytes. With a cipher (an encrypted library's working copy) each
// file is sealed and named by the cipher instead. Errors are returned, never thrown.
class ResourceFiles {
public:
    ResourceFiles(QString folder, std::shared_ptr<BlobCipher> cipher);

    const QString &folder() const { return m_folder; }
    const std::shared_ptr<BlobCipher> &cipher() const { return m_cipher; }

    QString pathOf(const QString &name) const;
    bool exists(const QString &sha256) const;
    std::optional<StoredContent> store(QIODevice &device, QString *error) const;
    // Stores the bytes only when their SHA-256 is the one given; bytes of another hash are stored
    // under no name and come back with their own hash.
    std::optional<StoredContent> storeAs(QIODevice &device, const QString &sha256, QString *error) const;
    std::optional<StoredContent> storeEncrypted(QIODevice &device, QString *error) const;
    std::optional<QByteArray> read(const QString &sha256) const;

private:
    // The bytes hashed once, as they are written; expected empty takes any hash.
    std::optional<StoredContent> storeNamed(QIODevice &device, const QString &expected, QString *error) const;
    std::optional<StoredContent> storeSealed(QIODevice &device, const QString &expected,
                                             QString *error) const;

    QString m_folder;
    std::shared_ptr<BlobCipher> m_cipher;
};

// Only a content address (64 lowercase hexadecimal digits) names a stored file: anything else
// could reach outside the folder.
bool isContentAddress(const QString &name);

// Extension and MIME type of a known picture format, recognised by its first bytes.
std::optional<std::pair<QLatin1StringView, QLatin1StringView>> sniffMimeType(const QByteArray &head);
// Looks at no more than the first 4096 bytes and the image header; leaves the device at its start.
FileDescription describeFile(QIODevice &device);
QString fileBaseName(const QString &fileName);
QString defaultFileName(const QString &fileName, const FileDescription &description,
                        const QString &fallbackName);

} // namespace velm::store
