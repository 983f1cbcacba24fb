#pragma once

#include "paper/model/autosave.h"
#include "paper/model/damage.h"
#include "paper/model/document.h"
#include "paper/model/drawing.h"
#include "paper/model/inkcache.h"
#include "paper/model/pagetiles.h"
#include "paper/model/storage.h"

#include <QImage>
#include <QObject>
#include <QPainter>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

// One open Paper Note: its document, the autosave that journals and saves it, and the caches it
// is drawn through, kept in step with every change. It loads the ink chunks of the pages shown
// and moves large or no longer shown inline ink into chunks. GUI thread only.
namespace velm::paper {

class PaperSession : public QObject {
public:
    struct Options {
        // Not owned; null keeps every chunk unavailable.
        InkChunkStore *inkChunks = nullptr;
        double devicePixelRatio = 1.0;
        std::function<QImage(const QString &)> pictureLoader;
        PaperAutosave::Timing timing;
        qint64 tileBudget = 100663296;
        std::function<bool(const PaperTextBox &, QPainter &, const QRectF &)> textDrawer;
        std::function<double(const PaperTextBox &)> textHeight;
    };

    // Inline ink of one page above this many characters after an edit moves into a chunk.
    static constexpr qint64 inlineInkLimit = 0x40000;

    // Saves nothing: the owner calls flush first.
    ~PaperSession() override;
    PaperSession(const PaperSession &) = delete;
    PaperSession &operator=(const PaperSession &) = delete;

    // Called with the damage of every change and of every ink load that changes a page's look.
    std::function<void(const PaperDamage &)> onDamage;

    const QString &noteId() const { return m_noteId; }
    PaperDocument &document() { return *m_document; }
    PaperInkCache &inkCache() { return *m_inkCache; }
    PaperRenderer &renderer() { return *m_renderer; }
    TileCache &tiles() { return *m_tiles; }
    ThumbnailCache &thumbnails() { return *m_thumbnails; }
    PaperAutosave &autosave() { return *m_autosave; }
    InkChunkStore &inkChunks() { return *m_inkChunks; }
    const QSet<QString> &activePages() const { return m_activePages; }
    // Pages whose ink move waits for its timer.
    const QSet<QString> &scheduledPages() const { return m_scheduledPages; }

    // Loads the chunks the page needs; the page's chunk ids still unavailable afterwards.
    QSet<QString> loadPageInk(const QString &pageId, bool retry);
    // After the owner reloaded the note: tries the unavailable chunks of the active pages again.
    void retryUnavailableInk();
    // The pages on screen and near it; those that leave have their ink moved into a chunk.
    void setActivePages(const QSet<QString> &pageIds);
    // Moves all inline ink into chunks and saves now; whether nothing is left unsaved.
    bool flush();
    // Moves all inline ink into chunks and hands back the last save, for a closing owner to run
    // on a worker (PaperAutosave::handOverSave); nothing when the owner must flush instead.
    std::optional<PaperPersistence::WorkerSave> handOverSave();
    // While the document holds only the first pages of its note and the rest are still being
    // read, no ink moves into a chunk: a move is saved, and that save would store the note
    // without the rest. The moves asked for meanwhile follow once the rest is in.
    void setRestLoading(bool loading);
    bool restLoading() const { return m_restLoading; }
    // Ends the session's hold on its document and hands the document over, so that a closing
    // owner can let the pages go off the window's thread; only destruction may follow.
    std::unique_ptr<PaperDocument> releaseDocument();

private:
    friend std::unique_ptr<PaperSession> openSession(const QString &noteId, PaperPersistence &persistence,
                                                     const Options &options, std::unique_ptr<PaperDocument> document,
                                                     int revision);

    PaperSession(const QString &noteId, std::unique_ptr<PaperDocument> document, PaperPersistence &persistence,
                 int revision, qint64 lastSeq, const Options &options);

    void onChange(const PaperDocument::Change &change);
    void damageWhole(const QString &pageId);
    void scheduleChunk(const QString &pageId);
    int chunkPageNow(const QString &pageId);
    void flushInk();

    QString m_noteId;
    std::unique_ptr<InkChunkStore> m_fallbackChunks;
    InkChunkStore *m_inkChunks = nullptr;
    std::unique_ptr<PaperDocument> m_document;
    std::unique_ptr<PaperInkCache> m_inkCache;
    std::unique_ptr<PaperRenderer> m_renderer;
    std::unique_ptr<TileCache> m_tiles;
    std::unique_ptr<ThumbnailCache> m_thumbnails;
    std::unique_ptr<PaperAutosave> m_autosave;
    QSet<QString> m_activePages;
    QSet<QString> m_chunkingPages;
    QSet<QString> m_scheduledPages;
    bool m_restLoading = false;
    QSet<QString> m_movesAfterRest;
    int m_subscription = 0;
};

// Reads the note's base and journal, replays what of the journal can be read and, when there
// was any journal, saves the result at once. The persistence must outlive the session. Failures
// of loadBase and journal, and PaperDocument::NotPaper, leave the call with no session made. A
// base the caller has just read from the same store is taken as it is, not read again: the
// base of a long note is megabytes to read and parse.
std::unique_ptr<PaperSession> openSession(const QString &noteId, PaperPersistence &persistence,
                                          const PaperSession::Options &options,
                                          std::optional<PaperPersistence::Base> base = std::nullopt);
// The same over a document already made from the stored base of the given revision (on a worker:
// making a long note's document is its pages read and indexed); the journal is replayed on it.
std::unique_ptr<PaperSession> openSession(const QString &noteId, PaperPersistence &persistence,
                                          const PaperSession::Options &options,
                                          std::unique_ptr<PaperDocument> document, int revision);

} // namespace velm::paper
