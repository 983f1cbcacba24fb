#pragma once

#include "store/notes/organizer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <stdexcept>
#include <vector>

// A user's saved signatures: PNG pictures kept as resources with the role "signature", named and
// ordered in the table signatures, synced like the library's other items. They become image
// nodes in notes, and a signed PDF becomes a new attachment.
namespace velm::store {

class Library;

// The failures that concern the signature list; its text is always "signature".
class SignatureError : public std::runtime_error {
public:
    enum Code : int {
        notPng = 0,      // not a PNG picture with a positive size, or unreadable
        emptyName = 1,   // nothing left of the new name after trimming
        notFound = 2,    // no such signature, picture or file, or no source PDF
        notUuid = 3,
    };
    explicit SignatureError(int code) : std::runtime_error("signature"), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

struct SavedSignature {
    QString id;
    QString name;
    QString resourceId;
    int width = 0;
    int height = 0;
    int position = 0;
    QString createdAt;
    QString updatedAt;
    QString deletedAt; // empty while the signature is in the list
    friend bool operator==(const SavedSignature &, const SavedSignature &) = default;
};

// A newly stored file and the document node that shows it.
struct ResourceNode {
    Resource resource;
    QJsonObject node;
};

inline const QString kDefaultSignatureName = QStringLiteral("Signature");
// The signature service purges what was deleted longer ago than this.
inline constexpr qint64 kSignaturePurgeAgeMs = 2'592'000'000;

// In display order: position, then creation time and id.
std::vector<SavedSignature> signatures(const Library &library, bool includeDeleted);
// An existing id gives back the stored signature untouched, whatever picture and name came.
SavedSignature addSignature(Library &library, const QByteArray &png, const QString &name, const QString &id);
// Deleted signatures can be renamed too.
SavedSignature renameSignature(Library &library, const QString &id, const QString &name);
// The given live ids first, in that order, then the rest as they were; only moved rows change.
std::vector<SavedSignature> reorderSignatures(Library &library, const QStringList &ids);
// A deleted signature keeps its position and comes back to it.
SavedSignature deleteSignature(Library &library, const QString &id);
SavedSignature undeleteSignature(Library &library, const QString &id);
// Removes those deleted before the time (epoch milliseconds); their pictures are marked orphaned
// unless a note, a version or another signature still uses them.
int purgeDeletedSignatures(Library &library, qint64 before);
QByteArray signatureImage(const Library &library, const QString &id);
// A copy of the picture as the note's own image: deleting the signature leaves it alone.
ResourceNode signatureImageNode(Library &library, const QString &id, double displayWidth);
// The signed file's bytes stored as a new attachment beside the source PDF.
ResourceNode addSignedCopy(Library &library, const QByteArray &signedPdf, const QString &sourceResourceId);

std::optional<SavedSignature> findSignature(const Library &library, const QString &id);
SavedSignature signatureFromRow(const QVariantList &row);
Resource addResourceBytes(Library &library, const QByteArray &bytes, const QString &fileName, const QString &role);
// "Lease.PDF" becomes "Lease (signed).pdf"; a name with nothing before ".pdf", "Signed.pdf".
QString signedCopyName(const QString &fileName);

} // namespace velm::store
