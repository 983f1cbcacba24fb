#pragma once

#include "document/node.h"
#include "paper/model/builders.h"
#include "paper/model/damage.h"
#include "paper/model/ops.h"
#include "paper/model/paper.h"
#include "paper/model/papers.h"
#include "paper/model/storage.h"

#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUndoCommand>
#include <QUndoStack>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velm::paper {

// Where a stroke's points are kept: inline base64, or an entry of an ink chunk.
struct InkPlacement {
    InlinePoints pts;
    QString inkResource;
    qint64 inkEntry = 0;

    friend bool operator==(const InkPlacement &, const InkPlacement &) = default;
};

// One stroke's points moving: what the stroke must still hold, and what it gets.
struct InkMove {
    InkPlacement before;
    InkPlacement after;
};

// The editable model of one open Paper Note. It keeps the "paper" node that edits work on and
// the records read from it in step; every local edit is one labelled undo step and every change
// is announced to the subscribers with its damage. GUI thread only.
class PaperDocument {
public:
    struct Change {
        enum class Kind : qint32 {
            edit = 0,
            reloaded = 1,
            rebased = 2,
            inkRelocated = 3,
        };
        Kind kind = Kind::edit;
        // Shared with the undo command that made or replays them: copying a change copies no
        // operation.
        ops::OpList ops;
        // For every object an insert placed: the id directly beneath it then, nothing at the bottom.
        QHash<QString, std::optional<QString>> placedAbove;
        PaperDamage damage;
    };

    class NotPaper : public std::runtime_error {
    public:
        NotPaper() : std::runtime_error("not a Paper Note") {}
    };

    struct ApplyResult {
        std::vector<ops::Op> inverse;
        PaperDamage damage;
    };

    class Command : public QUndoCommand {
    public:
        Command(PaperDocument *document, const QString &label, ops::OpList ops, ops::OpList inverse);
        void undo() override;
        void redo() override;

    private:
        PaperDocument *m_document;
        ops::OpList m_ops;
        ops::OpList m_inverse;
        bool m_skipFirstRedo = true;
    };

    using Subscriber = std::function<void(const Change &)>;

    // Throws NotPaper unless the document's only block is a readable paper with a page.
    explicit PaperDocument(const velm::doc::Node &document);
    ~PaperDocument();
    PaperDocument(const PaperDocument &) = delete;
    PaperDocument &operator=(const PaperDocument &) = delete;

    const Paper &paper() const { return m_paper; }
    const velm::doc::Node &paperNode() const { return m_paperNode; }
    QUndoStack &undoStack() { return m_undoStack; }

    // The first object with the id, pages in order; valid until the next change.
    const PaperObject *object(const QString &id) const;
    const velm::doc::Node *pageNode(const QString &id) const;
    // Where each object of the paper node stands; valid until the next change. Made when first
    // asked after a change that may have moved an object, and kept across changes made only of
    // updates: a run of nudges finds its objects without walking the page again.
    const ops::ObjectPlaces &objectPlaces() const;
    // A "doc" node holding a copy of the paper node: what is saved, printed and exported.
    velm::doc::Node toNode() const;
    // The same document for a save on a worker: the pages no change reached since the last
    // snapshot are shared with it, and so is a page whose only change was objects put on top,
    // so this copies only those objects and the pages edited otherwise meanwhile.
    std::shared_ptr<const DocumentSnapshot> snapshot() const;
    // Kept across edits, so that a stroke need not count a thousand pages: the number of objects
    // of the paper node, and whether every page has an id of its own (then pageNode finds it
    // without a walk).
    qsizetype objectCount() const { return m_objectCount; }
    bool pagesKeyed() const { return m_pagesKeyed; }
    // Every edit walks every page, as before the kept indexes; for checks that compare the two.
    void setWalksEveryPage(bool walks) { m_walksEveryPage = walks; }
    bool walksEveryPage() const { return m_walksEveryPage; }

    int subscribe(Subscriber subscriber);
    void unsubscribe(int id);

    // The one way a local edit enters; throws ops::OpError with nothing changed when an
    // operation does not fit. An empty list does nothing.
    void commit(const QString &label, std::vector<ops::Op> ops);

    void addObjects(const std::vector<PaperObject> &objects, const QString &pageId, const QString &label);
    void draw(const InkStroke &stroke, const QString &pageId);
    PaperPage addPage(const QString &afterId, const IdGenerator &idGenerator);
    void deletePage(const QString &pageId);
    void movePage(const QString &pageId, int target);
    void erase(const QString &pageId, const std::vector<StrokeErasure> &erasures);
    void group(const QStringList &ids, const std::optional<QString> &groupId);
    void arrange(const QStringList &ids, ops::ZOrder order);
    void restyle(const QStringList &ids, const std::optional<QString> &color, const std::optional<double> &width,
                 const std::optional<double> &opacity);
    void revertToInk(const QString &shapeId, const QString &strokeId);
    void deleteObjects(const QStringList &ids, const QString &label);
    void transform(const QStringList &ids, const Affine &t, const QString &label);
    void updatePage(const QString &pageId, const QString &label, const std::function<void(PaperPage &)> &edit);

    // Never throw.
    void undo();
    void redo();

    // Changes that make no undo step. reload and rebaseSaved empty the undo stack and throw
    // NotPaper, leaving everything as it was, when the new document is no paper with a page.
    void reload(const velm::doc::Node &document);
    void rebaseSaved(const velm::doc::Node &document, const std::vector<ops::Op> &localOps,
                     const QHash<QString, std::optional<QString>> &placedAbove);
    // Takes over the pages of whole, the same note read in full, in place of what this document
    // was made from: the note with only its first wholePages pages' objects (withFirstPagesOnly).
    // Announced as a reload whose damage is the pages that gain objects, or what differs when
    // the note read in full is not that one any more. The undo stack is emptied; whole is left
    // without pages, to be let go.
    void takeRest(PaperDocument &whole, qsizetype wholePages);
    // Journalled operations applied one by one, leniently; those that fail are skipped.
    PaperDamage replay(const std::vector<ops::Op> &ops);
    // Moves the points of the strokes that still hold their move's before; the count moved.
    int relocateInk(const QHash<QString, InkMove> &moves);

    // Shared with the rebasing steps; no undo step.
    ApplyResult apply(const std::vector<ops::Op> &ops, bool lenient);
    QHash<QString, std::optional<QString>> placements(const std::vector<ops::Op> &ops) const;
    std::vector<ops::Op> applyAndNotify(const std::vector<ops::Op> &ops, bool lenient);
    // The same, the change holding the list it is given rather than a copy.
    std::vector<ops::Op> applyAndNotify(const ops::OpList &ops, bool lenient);
    void notify(const Change &change);
    void rebase(const velm::doc::Node &document, Change::Kind kind, const std::vector<ops::Op> &localOps,
                const QHash<QString, std::optional<QString>> &placedAbove);
    ops::Op retarget(const ops::Op &op, const velm::doc::Node &paperNode,
                     const QHash<QString, std::optional<QString>> &placedAbove) const;

private:
    // The page ids an application may read or change the objects of.
    QSet<QString> reachedPages(const std::vector<ops::Op> &ops) const;
    void indexObjects(const velm::doc::Node &page, bool add);
    void indexObjects(const velm::doc::Node &page, const QString &pageId, bool add);
    void reindexObjects();
    // What a change may have reached is no longer what the last snapshot holds.
    void forgetPageCopies(const QSet<QString> &pageIds);
    // The same after operations on the pages reached, with the page nodes as they are now: a
    // page they only put new objects on top of keeps its copy, the next snapshot copying just
    // those objects.
    void settlePageCopies(const QSet<QString> &reached, const std::vector<ops::Op> &ops);
    // Makes the page indexes below again from the node and the records.
    void reindexPages();
    // apply for operations that add, remove or move objects on pages with ids of their own: only
    // the pages they name are copied, changed, indexed and read again.
    ApplyResult applyOnNamedPages(const std::vector<ops::Op> &ops, bool lenient);

    velm::doc::Node m_paperNode;
    Paper m_paper;
    // Every object id of the paper node with the id of its page, so that an edit on one page
    // need not read the others.
    QMultiHash<QString, QString> m_objectPages;
    mutable std::optional<ops::ObjectPlaces> m_places;
    // A page of the last snapshot: the copy shared with it, the objects added on top of that
    // copy, and how many objects have been put on top of the page since.
    struct PageCopy {
        std::shared_ptr<const velm::doc::Node> base;
        std::vector<std::shared_ptr<const velm::doc::Node>> added;
        qsizetype addedSince = 0;
    };
    // Objects added on top are kept apart up to this many; then the page is copied whole again,
    // so that a snapshot's list stays short.
    static constexpr std::size_t maxAddedObjects = 256;
    // The pages of the last snapshot, by page id, that no change has reached since but to put
    // objects on top of them.
    mutable QHash<QString, PageCopy> m_pageCopies;
    // The node's page ids in order, and the position of each when no two pages share an id and
    // none lacks one (m_pagesKeyed); m_recordsAligned when the records then hold those pages one
    // for one, in the same order.
    std::vector<QString> m_pageIds;
    QHash<QString, qsizetype> m_pagePositions;
    bool m_pagesKeyed = false;
    bool m_recordsAligned = false;
    qsizetype m_objectCount = 0;
    bool m_walksEveryPage = false;
    QUndoStack m_undoStack;
    std::map<int, Subscriber> m_subscribers;
    int m_lastSubscriptionId = 0;
};

// The page's inline points by object id, page order: strokes with an id, and shapes by their
// own id for their source stroke; strokes in a chunk give nothing.
std::vector<std::pair<QString, InlinePoints>> inlineInk(const PaperPage &page);
// Length of all those texts, in characters (their base64 is ASCII).
qint64 inlineInkSize(const PaperPage &page);
// Moves every inline point text of the page into one new chunk; the number of objects moved.
// A missing page, no inline ink, a text that does not decode or a store that refuses or throws
// gives 0 and leaves the document as it was.
int chunkPage(const QString &pageId, PaperDocument &document, InkChunkStore &store);

} // namespace velm::paper

// The builders in the forms that read the document's current paper node.
namespace velm::paper::ops {
std::vector<Op> deleteObjects(const PaperDocument &document, const QStringList &ids);
std::vector<Op> group(const PaperDocument &document, const QStringList &ids, const std::optional<QString> &groupId);
std::vector<Op> arrange(const PaperDocument &document, const QStringList &ids, ZOrder order);
std::vector<Op> transform(const PaperDocument &document, const QStringList &ids, const Affine &t);
std::vector<Op> restyle(const PaperDocument &document, const QStringList &ids, const QJsonObject &attrs);
// The strokes and shapes among ids, in the order given: the objects a change of colour, width or
// opacity reaches.
QStringList styledAmong(const PaperDocument &document, const QStringList &ids);
// That change for the strokes and shapes among ids: each value given is set, the others kept.
std::vector<Op> restyle(const PaperDocument &document, const QStringList &ids, const std::optional<QString> &color,
                        const std::optional<double> &width, const std::optional<double> &opacity);
std::vector<Op> revertToInk(const PaperDocument &document, const QString &shapeId, const QString &newId);
} // namespace velm::paper::ops
