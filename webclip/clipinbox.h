#pragma once

#include <QObject>
#include <QString>

namespace velm::store {
class Library;
}

namespace velm::app {

// The main program's side of the browser clipper: clips the clipper leaves in the inbox folder become
// notes, and the clipper's notebook list follows the library.
//
// Turning clip files into notes is not available yet: the inbox takes no clip and leaves every file
// where it is, so nothing a browser sent is lost or half-imported. The notebook list is kept.
class ClipInbox : public QObject {
    Q_OBJECT
public:
    ClipInbox(store::Library *library, const QString &dataFolder, QObject *parent = nullptr);
    ~ClipInbox() override;

    // Makes the inbox folder and writes the notebook list; does nothing with an empty data folder or an
    // encrypted library.
    void start();
    // Takes the clips waiting in the inbox; with clip import not available it takes none.
    void scan();
    // Rewrites the clipper's notebook list from the library's notebooks when it changed.
    void writeNotebooks();

signals:
    void clipped(const QString &noteId, const QString &title, bool tagsChanged);
    void failed();

private:
    store::Library *library = nullptr;
    QString dataFolder;
};

} // namespace velm::app
