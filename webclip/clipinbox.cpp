#include "webclip/clipinbox.h"

#include "store/core/library.h"
#include "webclip/clipfolders.h"

#include <QDir>

namespace velm::app {

ClipInbox::ClipInbox(store::Library *openLibrary, const QString &folder, QObject *parent)
    : QObject(parent), library(openLibrary), dataFolder(folder)
{}

ClipInbox::~ClipInbox() = default;

void ClipInbox::start()
{
    // An encrypted library would have its waiting clips imported and the clear-text folder removed;
    // with import not available the clips stay until it is.
    if (dataFolder.isEmpty() || libraryIsEncrypted(dataFolder))
        return;
    QDir().mkpath(clipInboxFolder(dataFolder));
    writeNotebooks();
}

void ClipInbox::scan() {}

void ClipInbox::writeNotebooks()
{
    if (dataFolder.isEmpty() || !library || libraryIsEncrypted(dataFolder))
        return;
    std::vector<ClipNotebook> entries;
    try {
        for (const store::Notebook &notebook : library->notebooks())
            entries.push_back({notebook.id, notebook.name, notebook.isDefault});
    } catch (const store::StoreError &) {
        // The clipper keeps offering the list it has.
        return;
    }
    writeClipNotebooks(std::move(entries), dataFolder);
}

} // namespace velm::app
