#pragma once

#include "webclip/core/clip.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace velm::store {
class Library;
}

namespace velm::app {

// The main program's side of the browser clipper: clips the clipper leaves in the inbox folder become
// notes, files that can't be used are set aside in the failure folder, and the clipper's notebook list
// follows the library. Everything runs on the GUI thread.
class ClipInbox : public QObject {
    Q_OBJECT
public:
    ClipInbox(store::Library *library, const QString &dataFolder, QObject *parent = nullptr);
    ~ClipInbox() override;

    // Watches the inbox and writes the notebook list; with an encrypted library takes what waits once
    // and removes the clips folder. Does nothing with an empty data folder.
    void start();
    // Takes every clip waiting in the inbox, oldest first; a call while a scan runs makes that scan
    // list the folder once more.
    void scan();
    // Rewrites the clipper's notebook list from the library's notebooks when it changed.
    void writeNotebooks();
    // One inbox file: a note, or the failure folder. Never throws.
    void takeClip(const QString &path);

    // The note for a clip; nothing when the clip's note exists already. Throws on failure.
    static std::optional<QString> makeNote(const velm::webclip::Clip &clip, store::Library &library);

signals:
    void clipped(const QString &noteId, const QString &title, bool tagsChanged);
    void failed();

private:
    store::Library *library = nullptr;
    QString dataFolder;
    QFileSystemWatcher watcher;
    QTimer timer;
    bool scanning = false;
    bool rescan = false;
};

} // namespace velm::app
