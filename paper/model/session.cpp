/*
 * Opens a note by replaying its journal over the stored base, then keeps the tile, thumbnail and
 * ink caches in step with the document while it is edited. Changes arrive through one subscription
 * in onChange, which trims and invalidates the caches before it tells the owner through onDamage.
 * Ink moves are put off to a zero timer by scheduleChunk, or parked while the rest of the note
 * loads, and end in chunkPageNow, which refuses to run twice at once for one page. Before a flush
 * or a hand-over, flushInk makes the moves directly so that the save includes them.
 */
#include "paper/model/session.h"

#include "document/json.h"
#include "paper/model/paperlog.h"
#include "paper/model/papers.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace velm::paper {

namespace {

// Journal JSON nests a node's content; deeper than this is no operation this program wrote.
constexpr int journalDepthLimit = 192;

QSet<QString> currentPageIds(const Paper &paper)
{
    QSet<QString> ids;
    for (const PaperPage &page : paper.pages)
        ids.insert(page.id);
    return ids;
}

// The pages an edit of inserts only left with the new objects on top, and how many: the tiles
// of those pages can be finished by painting just the new objects over them. Every inserted
// object must now be among the top ones of its page and nothing else there; an insert that was
// skipped or went below an older object leaves its page out.
QHash<QString, qsizetype> addedOnTop(const PaperDocument::Change &change, const Paper &paper)
{
    QHash<QString, qsizetype> out;
    if (change.kind != PaperDocument::Change::Kind::edit || change.ops.empty())
        return out;
    QHash<QString, QSet<QString>> inserted;
    // One operation of another kind voids the result for all pages, whereas a mismatch found
    // further down leaves out just its own page.
    for (const ops::Op &op : change.ops) {
        if (op.kind != ops::Op::Kind::insert)
            return {};
        QSet<QString> &ids = inserted[op.page];
        for (const ops::Item &item : op.items) {
            const QString id = nodeId(item.object);
            // Objects are matched by id alone, so a missing or repeated id would make the count
            // and the set disagree.
            if (id.isEmpty() || ids.contains(id))
                return {};
            ids.insert(id);
        }
    }
    for (auto it = inserted.constBegin(); it != inserted.constEnd(); ++it) {
        const PaperPage *page = findPage(paper, it.key());
        const qsizetype added = it.value().size();
        if (!page || added == 0 || qsizetype(page->objects.size()) < added)
            continue;
        // With objects a, b, c, d and c, d inserted, added is 2 and the top set {c, d} matches.
        // With a, c, b, d the top set is {b, d}, so the page is left out. The order among the new
        // objects does not matter. The size check above keeps the unsigned subtraction from
        // wrapping.
        QSet<QString> top;
        for (size_t i = page->objects.size() - size_t(added); i < page->objects.size(); ++i)
            top.insert(page->objects[i].id());
        if (top == it.value())
            out.insert(it.key(), added);
    }
    return out;
}

} // namespace

std::unique_ptr<PaperSession> openSession(const QString &noteId, PaperPersistence &persistence,
                                          const PaperSession::Options &options,
                                          std::optional<PaperPersistence::Base> base)
{
    if (!base)
        base = persistence.loadBase(noteId);
    return openSession(noteId, persistence, options, std::make_unique<PaperDocument>(base->document),
                       base->revision);
}

std::unique_ptr<PaperSession> openSession(const QString &noteId, PaperPersistence &persistence,
                                          const PaperSession::Options &options,
                                          std::unique_ptr<PaperDocument> document, int revision)
{
    const std::vector<JournalEntry> entries = persistence.journal(noteId);
    std::vector<ops::Op> replayed;
    for (const JournalEntry &entry : entries) {
        std::optional<ops::Op> op;
        // Text that does not parse and JSON that is no operation both leave op empty. Such an
        // entry is skipped and the later ones are still replayed.
        if (const auto value = velm::json::parse(entry.opJson.toUtf8(), journalDepthLimit))
            op = ops::fromJson(*value);
        if (!op) {
            qCWarning(paperLog, "paper journal entry %lld unreadable; skipped", static_cast<long long>(entry.seq));
            continue;
        }
        replayed.push_back(std::move(*op));
    }
    const qint64 lastSeq = entries.empty() ? 0 : entries.back().seq;
    // The constructor is private and this overload is the friend, so std::make_unique could not be
    // used here.
    std::unique_ptr<PaperSession> session(
        new PaperSession(noteId, std::move(document), persistence, revision, lastSeq, options));
    if (!entries.empty()) {
        session->m_document->replay(replayed);
        // The replayed state becomes the stored base, and the save cuts the journal up to the
        // last entry, unreadable ones included.
        session->m_autosave->schedule();
        session->m_autosave->save();
    }
    return session;
}

// The build order follows the raw pointers: the ink cache needs the chunk store, the renderer the
// ink cache, and tiles and thumbnails the renderer. The members are declared in the same order, so
// destruction takes the users down before what they point to.
PaperSession::PaperSession(const QString &noteId, std::unique_ptr<PaperDocument> document,
                           PaperPersistence &persistence, int revision, qint64 lastSeq, const Options &options)
    : m_noteId(noteId), m_document(std::move(document))
{
    m_inkChunks = options.inkChunks;
    if (!m_inkChunks) {
        m_fallbackChunks = std::make_unique<UnavailableInkChunks>();
        m_inkChunks = m_fallbackChunks.get();
    }
    m_inkCache = std::make_unique<PaperInkCache>(m_inkChunks, 32, options.textHeight);
    m_renderer = std::make_unique<PaperRenderer>(m_inkCache.get(), options.pictureLoader, options.textDrawer);
    m_tiles = std::make_unique<TileCache>(m_renderer.get(), options.devicePixelRatio, options.tileBudget);
    m_thumbnails = std::make_unique<ThumbnailCache>(m_renderer.get(), options.devicePixelRatio);
    // A picture that went stale on a worker is followed by one of the page as it is then.
    m_thumbnails->currentPage = [this](const QString &pageId) {
        // After releaseDocument m_document is null, and a late call must then find no page.
        return m_document ? findPage(m_document->paper(), pageId) : nullptr;
    };
    m_autosave =
        std::make_unique<PaperAutosave>(noteId, *m_document, persistence, revision, lastSeq, options.timing);
    // Subscribing comes last because onChange uses the caches built above.
    m_subscription = m_document->subscribe([this](const PaperDocument::Change &change) { onChange(change); });
}

PaperSession::~PaperSession()
{
    if (m_document)
        m_document->unsubscribe(m_subscription);
    m_autosave.reset();
}

std::unique_ptr<PaperDocument> PaperSession::releaseDocument()
{
    // The released document outlives this session, and its subscription captures this; left in
    // place, it would call into a destroyed object.
    if (m_document)
        m_document->unsubscribe(m_subscription);
    // The autosave reads the document to its end.
    m_autosave.reset();
    return std::move(m_document);
}

void PaperSession::onChange(const PaperDocument::Change &change)
{
    using Kind = PaperDocument::Change::Kind;
    const PaperDamage &damage = change.damage;
    // These changes can remove pages. Tiles stay for pages that still exist, ink just for those
    // that are also active.
    if (damage.layoutChanged || change.kind == Kind::reloaded || change.kind == Kind::rebased) {
        const QSet<QString> current = currentPageIds(m_document->paper());
        m_tiles->retain(current);
        m_inkCache->retainPages(m_activePages & current);
    }
    const QHash<QString, qsizetype> onTop = addedOnTop(change, m_document->paper());
    m_tiles->invalidate(damage, onTop);
    m_thumbnails->invalidate(damage, onTop);
    // A page of exactly 262144 characters stays inline and one of 262145 is scheduled. The move
    // waits for the event loop, so the document is not changed from inside its own notification.
    if (change.kind == Kind::edit) {
        for (const QString &pageId : damage.pageIds()) {
            const PaperPage *page = findPage(m_document->paper(), pageId);
            if (page && inlineInkSize(*page) > inlineInkLimit)
                scheduleChunk(pageId);
        }
    }
    // Comes after the invalidation, so a listener that repaints at once does not draw from stale
    // entries.
    if (onDamage)
        onDamage(damage);
}

void PaperSession::damageWhole(const QString &pageId)
{
    PaperDamage damage;
    damage.markWhole(pageId);
    m_tiles->invalidate(damage);
    m_thumbnails->invalidate(damage);
    if (onDamage)
        onDamage(damage);
}

QSet<QString> PaperSession::loadPageInk(const QString &pageId, bool retry)
{
    const PaperPage *page = findPage(m_document->paper(), pageId);
    if (!page)
        return {};
    const QSet<QString> missing = m_inkCache->missingChunks(*page);
    if (missing.isEmpty())
        return {};
    const QSet<QString> before = m_inkCache->unavailableAmong(missing);
    const QSet<QString> after = m_inkCache->load(*page, retry);
    // Say a, b and c are missing and c was already known to be unavailable. If b and c are
    // unavailable afterwards, a counts as loaded and b as newly lost, and the page is repainted.
    // If nothing but c was missing and it stays so, neither set has a member and the repaint is
    // spared.
    const QSet<QString> loaded = missing - after;
    const QSet<QString> lost = after - before;
    if (!loaded.isEmpty() || !lost.isEmpty())
        damageWhole(pageId);
    return after;
}

void PaperSession::retryUnavailableInk()
{
    // Walks a copy, because loadPageInk calls onDamage and a listener may set other active pages
    // meanwhile.
    for (const QString &pageId : QSet<QString>(m_activePages)) {
        const PaperPage *page = findPage(m_document->paper(), pageId);
        if (page && !m_inkCache->unavailableAmong(m_inkCache->missingChunks(*page)).isEmpty())
            loadPageInk(pageId, true);
    }
}

void PaperSession::setActivePages(const QSet<QString> &pageIds)
{
    // Must be worked out before m_activePages is overwritten. Going from {p1, p2} to {p2, p3}
    // schedules p1, whatever the size of its ink.
    const QSet<QString> left = m_activePages - pageIds;
    m_activePages = pageIds;
    m_inkCache->retainPages(pageIds);
    m_tiles->retain(pageIds);
    for (const QString &pageId : left)
        scheduleChunk(pageId);
}

bool PaperSession::flush()
{
    flushInk();
    return m_autosave->flush();
}

std::optional<PaperPersistence::WorkerSave> PaperSession::handOverSave()
{
    flushInk();
    return m_autosave->handOverSave();
}

void PaperSession::setRestLoading(bool loading)
{
    m_restLoading = loading;
    if (loading)
        return;
    // The flag is already false here, so scheduleChunk queues these pages instead of parking them
    // again.
    const QSet<QString> waiting = std::exchange(m_movesAfterRest, {});
    for (const QString &pageId : waiting)
        scheduleChunk(pageId);
}

void PaperSession::scheduleChunk(const QString &pageId)
{
    if (m_restLoading) {
        m_movesAfterRest.insert(pageId);
        return;
    }
    if (m_scheduledPages.contains(pageId))
        return;
    m_scheduledPages.insert(pageId);
    QTimer::singleShot(0, this, [this, pageId] {
        // Removed before the move, so that a request made during it can queue the page again. With
        // this as the timer's context, the call is dropped if the session is gone.
        m_scheduledPages.remove(pageId);
        chunkPageNow(pageId);
    });
}

int PaperSession::chunkPageNow(const QString &pageId)
{
    if (m_chunkingPages.contains(pageId))
        return 0;
    m_chunkingPages.insert(pageId);
    const int moved = chunkPage(pageId, *m_document, *m_inkChunks);
    m_chunkingPages.remove(pageId);
    return moved;
}

void PaperSession::flushInk()
{
    // Only pages that hold inline ink have any to move: a close of a thousand pages looks each up once.
    QStringList ids;
    // The ids are gathered first because a move changes the document whose pages this loop walks.
    for (const PaperPage &page : m_document->paper().pages) {
        if (inlineInkSize(page) > 0)
            ids.append(page.id);
    }
    for (const QString &pageId : ids) {
        if (m_chunkingPages.contains(pageId))
            continue;
        chunkPageNow(pageId);
    }
}

} // namespace velm::paper
