#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace velm::app {

// Where web clipping keeps its files inside the data folder; nothing is created.
QString clipsFolder(const QString &dataFolder);
QString clipInboxFolder(const QString &dataFolder);
QString clipFailedFolder(const QString &dataFolder);
QString clipNotebooksFile(const QString &dataFolder);

// An encrypted library keeps no clips in the clear beside it.
bool libraryIsEncrypted(const QString &dataFolder);

// One notebook the browser clipper may file a clip into.
struct ClipNotebook {
    QString id;
    QString name;
    bool isDefault = false;
};

// The notebook list the clipper offers, as its file holds it: the default notebook first, then by
// lower-cased name, ties in the order given.
QByteArray clipNotebooksJson(std::vector<ClipNotebook> notebooks);
// The same list made the slow plain way, entirely by Qt's JSON writer; the tests compare the two.
QByteArray clipNotebooksJsonPlain(std::vector<ClipNotebook> notebooks);

// Rewrites the clipper's notebook list when it changed. A failed write leaves the previous list, which
// the clipper keeps offering; nothing is reported.
void writeClipNotebooks(std::vector<ClipNotebook> notebooks, const QString &dataFolder);

// Replaces the file with exactly these bytes or leaves it as it was; true when it now holds them.
bool writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace velm::app
