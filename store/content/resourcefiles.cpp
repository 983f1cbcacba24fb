/*
 * Stores files under the SHA-256 of their content, and works out type, dimensions and name for
 * incoming ones. Without a cipher, bytes are streamed block by block into a staging file while
 * they are hashed, then moved to the path the hash gives; with one, they are gathered in memory,
 * hashed, sealed and written. Both ways skip the final write when the target is already there, so
 * equal content takes one file. Reading derives the path from the hash by the same rule. The
 * sniffing and naming helpers keep no state.
 */
#include "store/content/resourcefiles.h"

#include "document/ids.h"
#include "document/text.h"
#include "platform/largepages.h"
#include "store/core/storeerror.h"
#include "store/workingcopy/workingcopy.h"
#include "vault/crypto/primitives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QSaveFile>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace velm::store {

namespace {

constexpr qint64 kBlockBytes = 1'048'576;
constexpr qint64 kMaxImagePixels = 250'000'000;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// The length is tested first because sliced() requires a range inside the view; data shorter than
// a signature just doesn't match.
bool bytesAt(const QByteArray &data, qsizetype offset, QByteArrayView expected)
{
    return data.size() >= offset + expected.size() &&
           QByteArrayView(data).sliced(offset, expected.size()) == expected;
}

// The first two characters choose a subfolder, so a name starting with ab12 lands in ab and the
// files are spread over many folders.
QString subfolderPath(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name.left(2) + QLatin1Char('/') + name;
}

// Reads the device's next block; false with the error set when the device fails, or ends before
// the size it declared.
bool readBlock(QIODevice &device, QByteArray &block, qint64 total, QString *error)
{
    // The last call left the block shortened to what it had read, so it is grown again first.
    block.resize(kBlockBytes);
    const qint64 got = device.read(block.data(), kBlockBytes);
    if (got < 0) {
        setError(error, device.errorString());
        return false;
    }
    block.resize(got);
    // With 3,000,000 bytes declared, a read of nothing after 2,097,152 is an error, not the end. A
    // sequential device can't be held to this, as its size() isn't its full length; there an empty
    // block means the end.
    if (got == 0 && !device.isSequential() && total < device.size()) {
        setError(error, QStringLiteral("The file ended before all of it could be read."));
        return false;
    }
    return true;
}

enum class Placed { moved, alreadyThere, failed };

// Puts the staging file at the target without ever replacing a file there: a hard link fails
// when the target exists, where a rename (or Qt's copying fallback) would overwrite it.
Placed placeStagedFile(const QString &staging, const QString &target, QString *error)
{
    const std::filesystem::path from = staging.toStdU16String();
    const std::filesystem::path to = target.toStdU16String();
    std::error_code failure;
    std::filesystem::create_hard_link(from, to, failure);
    if (!failure) {
        // Only the staging name goes; the bytes stay reachable through the link. A failure here is
        // ignored, since the target is already in place.
        std::filesystem::remove(from, failure);
        return Placed::moved;
    }
    // Tells a target that was already there from a file system that refuses links. The staging
    // file is then left for the caller to remove.
    if (QFileInfo::exists(target))
        return Placed::alreadyThere;
    // A file system without hard links: a rename replaces at most a file of the same bytes, at once.
    failure.clear();
    std::filesystem::rename(from, to, failure);
    if (!failure)
        return Placed::moved;
    setError(error, QString::fromStdString(failure.message()));
    return Placed::failed;
}

} // namespace

ResourceFiles::ResourceFiles(QString folder, std::shared_ptr<BlobCipher> cipher)
    : m_folder(std::move(folder)), m_cipher(std::move(cipher))
{}

// Capitals are refused as well, so one hash has a single spelling and a single path.
bool isContentAddress(const QString &name)
{
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// The plain hash is checked before the cipher maps it to a stored name. An empty result means the
// name isn't a content address, and exists() and read() test for it.
QString ResourceFiles::pathOf(const QString &name) const
{
    if (!isContentAddress(name))
        return QString();
    return subfolderPath(m_folder, m_cipher ? m_cipher->storedName(name) : name);
}

bool ResourceFiles::exists(const QString &sha256) const
{
    const QString path = pathOf(sha256);
    return !path.isEmpty() && QFileInfo::exists(path);
}

std::optional<StoredContent> ResourceFiles::store(QIODevice &device, QString *error) const
{
    return storeNamed(device, QString(), error);
}

std::optional<StoredContent> ResourceFiles::storeAs(QIODevice &device, const QString &sha256,
                                                    QString *error) const
{
    return storeNamed(device, sha256, error);
}

std::optional<StoredContent> ResourceFiles::storeNamed(QIODevice &device, const QString &expected,
                                                       QString *error) const
{
    device.seek(0);
    // The sealed route branches off before the staging file is made, so no plaintext is staged on
    // disk.
    if (m_cipher)
        return storeSealed(device, expected, error);

    // Staging sits inside the store's own folder because a hard link can't cross file systems. The
    // fresh id keeps two writers out of each other's file.
    const QString incoming = m_folder + QStringLiteral("/incoming");
    QDir().mkpath(incoming);
    QFile staging(incoming + QLatin1Char('/') + ids::newId() + QStringLiteral(".part"));
    if (!staging.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        setError(error, staging.errorString());
        return std::nullopt;
    }

    // OpenSSL's digest, which uses the processor's SHA instructions: Qt's own runs at a tenth of its
    // speed, on every attachment a pull stores.
    crypto::Sha256Pieces hash;
    qint64 total = 0;
    QByteArray block;
    for (;;) {
        if (!readBlock(device, block, total, error)) {
            staging.remove();
            return std::nullopt;
        }
        if (block.isEmpty())
            break;
        total += block.size();
        // Needed for sequential devices, whose full size isn't known ahead. 250 full blocks make
        // exactly 262,144,000 bytes and pass; one more byte fails.
        if (total > kMaxStoredFileBytes) {
            staging.remove();
            setError(error, fileTooLarge);
            return std::nullopt;
        }
        // The block that is hashed is the block that is written, so the name is known without a
        // second read.
        hash.add(block);
        if (staging.write(block) != block.size()) {
            // The text is copied before remove(), which resets the file's error state.
            setError(error, staging.errorString());
            staging.remove();
            return std::nullopt;
        }
    }
    // A full disk may show up only when buffered bytes are written out, so this is checked before
    // the file gets its final name.
    if (!staging.flush()) {
        setError(error, staging.errorString());
        staging.remove();
        return std::nullopt;
    }
    staging.close();

    const QString sha256 = QString::fromLatin1(hash.result().toHex());
    const QString target = pathOf(sha256);
    // A mismatch isn't reported as an error: the result carries the real hash, and the caller has
    // to compare it to learn that nothing was kept.
    if (!expected.isEmpty() && sha256 != expected) {
        // Bytes that aren't what they came as go under no name at all.
        staging.remove();
        device.seek(0);
        return StoredContent{sha256, total};
    }
    if (QFileInfo::exists(target)) {
        staging.remove();
    } else {
        QDir().mkpath(QFileInfo(target).absolutePath());
        // Another writer of the same bytes may get there first; its file is as good as ours.
        switch (placeStagedFile(staging.fileName(), target, error)) {
        case Placed::failed:
            staging.remove();
            return std::nullopt;
        case Placed::alreadyThere:
            staging.remove();
            break;
        case Placed::moved:
            // Nobody gets write permission: the name is the hash of the content, so a change in
            // place would make the two disagree.
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadUser |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther);
            break;
        }
    }
    device.seek(0);
    return StoredContent{sha256, total};
}

// Takes the sealed route directly, so the object must have been built with a cipher: seal() is
// called through that pointer.
std::optional<StoredContent> ResourceFiles::storeEncrypted(QIODevice &device, QString *error) const
{
    return storeSealed(device, QString(), error);
}

std::optional<StoredContent> ResourceFiles::storeSealed(QIODevice &device, const QString &expected,
                                                        QString *error) const
{
    device.seek(0);
    // The whole plaintext is held in memory, up to the size limit, since seal() takes it in one
    // piece.
    QByteArray plain;
    QByteArray block;
    for (;;) {
        if (!readBlock(device, block, plain.size(), error))
            return std::nullopt;
        if (block.isEmpty())
            break;
        plain.append(block);
        if (plain.size() > kMaxStoredFileBytes) {
            setError(error, fileTooLarge);
            return std::nullopt;
        }
    }
    // The hash covers the plaintext, so content already stored is found before anything is sealed.
    // read() later hands the same hash to open().
    const QString sha256 = QString::fromLatin1(crypto::sha256(plain).toHex());
    if (!expected.isEmpty() && sha256 != expected)
        return StoredContent{sha256, plain.size()};
    const QString target = pathOf(sha256);
    if (!QFileInfo::exists(target)) {
        QDir().mkpath(QFileInfo(target).absolutePath());
        QByteArray sealed;
        // The cipher reports failure by throwing, while this class answers with an error text, so
        // the exception stops here.
        try {
            sealed = m_cipher->seal(sha256, plain);
        } catch (const std::exception &e) {
            setError(error, QString::fromUtf8(e.what()));
            return std::nullopt;
        }
        // QSaveFile writes to a temporary file and renames it on commit(), so a short write leaves
        // no half-sealed file at the target. The conditions run in order: commit() is reached only
        // after all bytes were accepted.
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(sealed) != sealed.size() || !file.commit()) {
            setError(error, file.errorString());
            return std::nullopt;
        }
    }
    return StoredContent{sha256, plain.size()};
}

// A bad name, a file that can't be opened and a cipher failure all give nothing, without telling
// them apart. Unsealed bytes come back as they are on disk, not compared with their name; inkChunk
// makes that comparison itself.
std::optional<QByteArray> ResourceFiles::read(const QString &sha256) const
{
    const QString path = pathOf(sha256);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Attached files run to hundreds of megabytes.
    QByteArray bytes = platform::readAllInLargePages(file);
    if (!m_cipher)
        return bytes;
    try {
        return m_cipher->open(sha256, bytes);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<std::pair<QLatin1StringView, QLatin1StringView>> sniffMimeType(const QByteArray &head)
{
    using Result = std::pair<QLatin1StringView, QLatin1StringView>;
    if (bytesAt(head, 0, QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        return Result{QLatin1StringView("png"), QLatin1StringView("image/png")};
    if (bytesAt(head, 0, QByteArrayView("\xff\xd8\xff", 3)))
        return Result{QLatin1StringView("jpg"), QLatin1StringView("image/jpeg")};
    if (bytesAt(head, 0, "GIF87a") || bytesAt(head, 0, "GIF89a"))
        return Result{QLatin1StringView("gif"), QLatin1StringView("image/gif")};
    // RIFF also opens WAV and AVI files, so the form type at byte 8 decides.
    if (bytesAt(head, 0, "RIFF") && bytesAt(head, 8, "WEBP"))
        return Result{QLatin1StringView("webp"), QLatin1StringView("image/webp")};
    if (bytesAt(head, 0, "BM"))
        return Result{QLatin1StringView("bmp"), QLatin1StringView("image/bmp")};
    // The lengths are given because a view built from a plain literal stops at the first zero
    // byte, which here belongs to the signature.
    if (bytesAt(head, 0, QByteArrayView("II*\0", 4)) || bytesAt(head, 0, QByteArrayView("MM\0*", 4)))
        return Result{QLatin1StringView("tiff"), QLatin1StringView("image/tiff")};
    // These files start with a four-byte box size, so the marker sits at 4 and the brand at 8.
    // Another brand, such as isom in an MP4, falls through to no match.
    if (bytesAt(head, 4, "ftyp")) {
        for (const char *brand : {"heic", "heix", "hevc", "heim", "heis"})
            if (bytesAt(head, 8, brand))
                return Result{QLatin1StringView("heic"), QLatin1StringView("image/heic")};
        for (const char *brand : {"mif1", "msf1"})
            if (bytesAt(head, 8, brand))
                return Result{QLatin1StringView("heif"), QLatin1StringView("image/heif")};
    }
    return std::nullopt;
}

FileDescription describeFile(QIODevice &device)
{
    FileDescription description;
    device.seek(0);
    // peek() leaves the position alone, so the PDF branch returns with the device still at its
    // start.
    const QByteArray head = device.peek(4096);
    if (head.startsWith("%PDF-")) {
        description.kind = QStringLiteral("pdf");
        description.mimeType = QStringLiteral("application/pdf");
        description.extension = QStringLiteral("pdf");
        return description;
    }
    if (const auto sniffed = sniffMimeType(head)) {
        description.extension = sniffed->first;
        description.mimeType = sniffed->second;
        QSize size;
        {
            // size() asks for the dimensions without decoding the picture. The reader's scope ends
            // before the seek below, so it is gone when the device is rewound.
            QImageReader reader(&device, QByteArray());
            reader.setAutoDetectImageFormat(true);
            size = reader.size();
        }
        device.seek(0);
        if (size.isValid()) {
            // Widened before multiplying, since 65,536 by 65,536 overflows an int. 20,000 by
            // 12,500 is exactly the limit and counts as an image; anything larger keeps its MIME
            // type and extension but stays kind "file" without dimensions.
            if (qint64(size.width()) * qint64(size.height()) <= kMaxImagePixels) {
                description.kind = QStringLiteral("image");
                description.pixelWidth = size.width();
                description.pixelHeight = size.height();
            }
        } else if (description.extension == QLatin1String("heic") ||
                   description.extension == QLatin1String("heif")) {
            // Qt may have no decoder for these formats, so an unreadable size still makes an
            // image, with both dimensions 0. For the other formats an unreadable header leaves
            // kind "file".
            description.kind = QStringLiteral("image");
        }
        return description;
    }
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForData(head);
    // An unrecognised type keeps the default set in FileDescription. The extension stays empty on
    // this route, so defaultFileName adds none.
    if (type.isValid() && !type.isDefault())
        description.mimeType = type.name();
    device.seek(0);
    return description;
}

QString fileBaseName(const QString &fileName)
{
    // Both separators count on every platform, so C:\pics\a.png gives a.png. With neither found,
    // lastIndexOf gives -1 and the slice starts at 0.
    const qsizetype cut =
        std::max(fileName.lastIndexOf(QLatin1Char('\\')), fileName.lastIndexOf(QLatin1Char('/')));
    const QString name =
        text::leftWhole(text::withoutControls(QStringView(fileName).sliced(cut + 1)).trimmed(), 255);
    // A path that ends in a separator also arrives here, with nothing left after the cut.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("File");
    return name;
}

QString defaultFileName(const QString &fileName, const FileDescription &description,
                        const QString &fallbackName)
{
    QString name = fileName.isEmpty() ? QString() : fileBaseName(fileName);
    // "File" is what fileBaseName answers for an unusable name, so it counts as no name and the
    // fallback gets its turn.
    if (!name.isEmpty() && name != QLatin1String("File")) {
        if (description.kind == QLatin1String("image") && !description.extension.isEmpty()) {
            const QFileInfo info(name);
            const QString suffix = info.suffix().toLower();
            const QString &extension = description.extension;
            // For images the content outranks the name: photo.png holding a JPEG becomes
            // photo.jpg, while photo.JPEG stays as it is.
            const bool keep = suffix == extension ||
                              (extension == QLatin1String("jpg") && suffix == QLatin1String("jpeg")) ||
                              (extension == QLatin1String("tiff") && suffix == QLatin1String("tif"));
            if (!keep) {
                const QString base = info.completeBaseName();
                // A name such as .png has an empty base, so the whole name is kept and the
                // extension added, giving .png.jpg.
                name = (base.isEmpty() ? name : base) + QLatin1Char('.') + extension;
            }
        }
        return name;
    }
    // The fallback comes from elsewhere too (a clip's title, an archive's entry).
    name = fallbackName.isEmpty() ? QStringLiteral("File") : fileBaseName(fallbackName);
    if (!description.extension.isEmpty())
        name += QLatin1Char('.') + description.extension;
    return name;
}

} // namespace velm::store
