#pragma once

#include "store/notes/notepages.h"
#include "store/notes/organizer.h"
#include "webclip/core/clip.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace velm::store {
class Library;
}

namespace velm::app {

// The main program's side of the browser clipper: clips the clipper leaves in the inbox folder become
// notes, files that can't be used are set aside in the failure folder, and the clipper's notebook list
// follows the library. A clip is read, checked, turned into a document and stored on a worker thread,
// one at a time, through a library connection of the worker's own, so neither a large clip nor a
// busy library stops the window; the window hears of each note once it is stored. Only a library
// that no other connection reaches has its clips stored on the window's thread, through the
// window's connection.
struct UnpackedClip;
class ClipWorker;

class ClipInbox : public QObject {
    Q_OBJECT
public:
    ClipInbox(store::Library *library, const QString &dataFolder, QObject *parent = nullptr);
    ~ClipInbox() override;

    // Watches the inbox and writes the notebook list; with an encrypted library takes what waits once
    // and removes the clips folder. Does nothing with an empty data folder.
    void start();
    // Starts taking every clip waiting in the inbox, oldest first, and returns; a call while a scan
    // runs makes that scan list the folder once more.
    void scan();
    // Whether a scan is under way (a clip being read or waiting its turn).
    bool isScanning() const { return scanning; }
    // Rewrites the clipper's notebook list from the library's notebooks when it changed.
    void writeNotebooks();
    // One inbox file, all on the calling thread: a note, or the failure folder when it can never
    // become one. A clip the library can't take just now (busy, disk full) stays waiting. Never
    // throws.
    void takeClip(const QString &path);

    // The part of taking a clip that needs no library: read, checked, pictures sniffed and the
    // note's document made. Safe on any thread.
    static UnpackedClip unpackClip(const QString &path);

    // The note for a clip; nothing when the clip's note exists already. Throws on failure.
    static std::optional<QString> makeNote(const velm::webclip::Clip &clip, store::Library &library);

    // While clipped is emitted: the library's sidebar counts as the worker read
    // them just after storing it, when nothing the counts depend on has changed since; otherwise
    // nothing, and the window counts for itself.
    const std::optional<store::SidebarCounts> &countsAfterClip() const { return reportedCounts; }

    // The note list the window shows from the library, or nothing while it shows something else
    // (search results): after storing each clip the worker reads that list's order too.
    void followList(std::optional<store::NoteListing> listing) { followed = std::move(listing); }
    // While clipped is emitted: the order of this list as the worker read it just after storing the
    // clip, when the list is the one it read and nothing has been written to the library since;
    // otherwise nothing, and the window reads the order for itself.
    std::optional<QList<qint64>> orderAfterClip(const store::NoteListing &listing) const;

signals:
    void clipped(const QString &noteId, const QString &title, bool tagsChanged);
    void failed();

private:
    enum class Outcome { taken, setAside, waiting };
    struct Stored;
    // Stores the clip and removes its file; throws nothing.
    static Stored storeFile(const QString &path, const UnpackedClip &unpacked, store::Library &library);
    Outcome storeClip(const QString &path, UnpackedClip &unpacked);
    // What the window does once a clip is stored, set aside or left waiting.
    Outcome report(const QString &path, const Stored &stored);
    void listInbox();
    void takeNext();
    void finishScan();

    store::Library *library = nullptr;
    QString dataFolder;
    QFileSystemWatcher watcher;
    QTimer timer;
    bool scanning = false;
    bool rescan = false;
    // The scan's files not yet taken, and the worker taking the current one.
    QStringList pending;
    std::unique_ptr<ClipWorker> worker;
    // A clip the library couldn't take is tried again after a while.
    QTimer retryTimer;
    bool heldBack = false;
    std::optional<store::SidebarCounts> reportedCounts;
    std::optional<store::NoteListing> followed;
    // The clip being reported while clipped is emitted.
    const Stored *reported = nullptr;
    // With an encrypted library the clips folder goes once the first scan is through.
    bool removeFolderWhenDone = false;
};

} // namespace velm::app
