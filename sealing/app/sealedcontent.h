#pragma once

#include "document/node.h"
#include "sealing/sealedfile.h"
#include "sealing/sealingdirectory.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velm::store {
class Library;
struct TaskLinkInfo;
}

// A stored note as the content of a sealed note, and received content as a new note. Live blocks
// (tasks, calendar events) are frozen as they are at sending, since the receiver has neither the
// sender's tasks nor calendar; only the files the document shows travel, ink as its chunks; the
// receiver stores every file again and points the document at the new ids.
namespace velm::app {

// The MIME type that marks a carried file as an ink chunk.
inline constexpr char inkChunkMime[] = "application/x-velmora-ink";
// The files a sealed note carries stay below this many bytes together.
inline constexpr qint64 sealedFilesLimit = 52'428'800;

class SealedSendError : public std::runtime_error {
public:
    enum Kind : int { missingFiles = 0, tooLarge = 1, signedOut = 2, notListed = 3 };
    explicit SealedSendError(int kind) : std::runtime_error("sealed send"), kind(kind) {}
    int kind;
};

// A note that was opened, as the open dialog has it: the content and how far its sender was checked.
struct SealedArrival {
    std::shared_ptr<const seal::SealedFile::Opened> opened;
    seal::SenderCheck senderCheck = seal::SenderCheck::notVerified;
    doc::Node document;
    QString name;
    QString email;
    bool serviceReached = false;
    bool listReplaced = false;
    std::vector<storage::SealingDirectory::SenderNote> notes;

    // The pictures and files the document shows, ink chunks not counted.
    int attachmentCount() const;
    QString senderLine() const;
    QString senderDetail() const;
    QString title() const;
};

using TaskInfoFunction = std::function<std::optional<store::TaskLinkInfo>(const QString &taskId)>;
using EventTitleFunction = std::function<std::optional<QString>(const QString &linkId)>;

// Sending, on the GUI thread. Throws SealedSendError missingFiles or tooLarge, and the store's errors.
std::pair<seal::sealednote::Note, std::vector<seal::sealednote::Resource>>
sealedContent(store::Library &library, const QString &noteId, const EventTitleFunction &eventTitle);

// The document with its task and event blocks as plain checklists and paragraphs; the document as
// it was when the frozen one would not read.
doc::Node freezeDocument(const doc::Node &document, const TaskInfoFunction &taskInfo,
                         const EventTitleFunction &eventTitle);
// The node frozen, and whether it became a task list of its own.
std::pair<doc::Node, bool> freezeBlocks(const doc::Node &node, const TaskInfoFunction &taskInfo,
                                        const EventTitleFunction &eventTitle);
doc::Node textParagraph(const QString &text);
// Line feeds become hard breaks.
std::vector<doc::Node> inlineText(const QString &text);
QStringList referencedResources(const doc::Node &document);

// Receiving. Nothing when the content is not a document this program reads; a bare paper page is
// put under a document root.
std::optional<doc::Node> sealedDocument(const seal::sealednote::Note &note);
// Stores the files the document refers to and the note itself, in the default notebook; returns
// the new note's id. Throws StoreError and the store's own errors; files already stored stay.
QString addSealedNote(store::Library &library, const SealedArrival &arrival);
doc::Node remapResourceIds(const doc::Node &node, const std::map<QString, QString> &map);
// The reference with its chunk id mapped; undefined when nothing changes.
QJsonValue remapInkReference(const QJsonValue &value, const std::map<QString, QString> &map);

} // namespace velm::app
