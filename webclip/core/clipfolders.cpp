#include "webclip/core/clipfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

namespace velm::app {

QString clipsFolder(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("/Clips");
}

QString clipInboxFolder(const QString &dataFolder)
{
    return clipsFolder(dataFolder) + QStringLiteral("/Inbox");
}

QString clipFailedFolder(const QString &dataFolder)
{
    return clipsFolder(dataFolder) + QStringLiteral("/Failed");
}

QString clipNotebooksFile(const QString &dataFolder)
{
    return clipsFolder(dataFolder) + QStringLiteral("/notebooks.json");
}

bool libraryIsEncrypted(const QString &dataFolder)
{
    return QFileInfo::exists(dataFolder + QStringLiteral("/vault/vault.json"));
}

QByteArray clipNotebooksJson(std::vector<ClipNotebook> notebooks)
{
    std::stable_sort(notebooks.begin(), notebooks.end(), [](const ClipNotebook &a, const ClipNotebook &b) {
        if (a.isDefault != b.isDefault)
            return a.isDefault;
        return a.name.toLower() < b.name.toLower();
    });
    // Written by hand so the keys keep the order the clipper's readers expect.
    QByteArray json = "[";
    for (const ClipNotebook &notebook : notebooks) {
        if (json.size() > 1)
            json += ',';
        const auto text = [](const QString &value) {
            const QByteArray quoted = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
            return quoted.mid(1, quoted.size() - 2);
        };
        json += "{\"id\":" + text(notebook.id) + ",\"isDefault\":" + (notebook.isDefault ? "true" : "false") +
                ",\"name\":" + text(notebook.name) + '}';
    }
    json += ']';
    return json;
}

void writeClipNotebooks(std::vector<ClipNotebook> notebooks, const QString &dataFolder)
{
    const QByteArray json = clipNotebooksJson(std::move(notebooks));
    const QString path = clipNotebooksFile(dataFolder);
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.read(json.size() + 1) == json)
        return;
    existing.close();
    writeFileAtomically(path, json);
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace velm::app
