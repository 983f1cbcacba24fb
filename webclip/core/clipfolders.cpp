/*
 * Builds the paths of the clip files under the data folder and keeps the notebook list there up to
 * date. writeClipNotebooks has clipNotebooksJson sort and encode the list, compares the bytes with
 * the file, and calls writeFileAtomically only when they differ. That comparison relies on equal
 * input always giving equal bytes, so sort order and key order are part of the format.
 */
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

// Paths are plainly joined, so "/data" gives "/data/Clips", and the other clip paths build on
// that.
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

// The presence of the file alone decides; it is not opened.
bool libraryIsEncrypted(const QString &dataFolder)
{
    return QFileInfo::exists(dataFolder + QStringLiteral("/vault/vault.json"));
}

namespace {

// A JSON string as Qt's writer gives it. Plain text (no quote, backslash, control character or
// surrogate) is its UTF-8 in quotes; anything else goes through the writer itself.
void appendJsonString(QByteArray &json, const QString &value)
{
    const bool plain = std::none_of(value.cbegin(), value.cend(), [](QChar c) {
        return c.unicode() < 0x20 || c == u'"' || c == u'\\' || c.isSurrogate();
    });
    if (plain) {
        json += '"';
        json += value.toUtf8();
        json += '"';
        return;
    }
    // The value is wrapped in an array for the writer, and cutting the first and last byte removes
    // the brackets again: ["a\"b"] leaves "a\"b".
    const QByteArray quoted = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    json += quoted.mid(1, quoted.size() - 2);
}

} // namespace

QByteArray clipNotebooksJson(std::vector<ClipNotebook> notebooks)
{
    // Each name lower-cased once, not once per comparison.
    std::vector<std::pair<QString, std::size_t>> order;
    // Only these pairs are sorted; notebooks stays in place, so the stored indexes remain valid.
    order.reserve(notebooks.size());
    for (std::size_t i = 0; i < notebooks.size(); ++i)
        order.emplace_back(notebooks[i].name.toLower(), i);
    std::stable_sort(order.begin(), order.end(), [&notebooks](const auto &a, const auto &b) {
        const bool aDefault = notebooks[a.second].isDefault;
        const bool bDefault = notebooks[b.second].isDefault;
        if (aDefault != bDefault)
            return aDefault;
        // Compares code units, not by language rules, so "über" comes after "zoo".
        return a.first < b.first;
    });
    // Written by hand so the keys keep the order the clipper's readers expect.
    QByteArray json = "[";
    json.reserve(qsizetype(notebooks.size()) * 96 + 2);
    for (const auto &entry : order) {
        const ClipNotebook &notebook = notebooks[entry.second];
        // More than the opening bracket means an entry came before, so a comma is due.
        if (json.size() > 1)
            json += ',';
        json += "{\"id\":";
        appendJsonString(json, notebook.id);
        json += notebook.isDefault ? ",\"isDefault\":true,\"name\":" : ",\"isDefault\":false,\"name\":";
        appendJsonString(json, notebook.name);
        json += '}';
    }
    json += ']';
    return json;
}

QByteArray clipNotebooksJsonPlain(std::vector<ClipNotebook> notebooks)
{
    // Must follow the same order rule as clipNotebooksJson, or the two results differ.
    std::stable_sort(notebooks.begin(), notebooks.end(), [](const ClipNotebook &a, const ClipNotebook &b) {
        if (a.isDefault != b.isDefault)
            return a.isDefault;
        return a.name.toLower() < b.name.toLower();
    });
    QJsonArray array;
    for (const ClipNotebook &notebook : notebooks) {
        // Qt's writer orders keys alphabetically, which is the file's order too.
        array.append(QJsonObject{{QStringLiteral("id"), notebook.id},
                                 {QStringLiteral("isDefault"), notebook.isDefault},
                                 {QStringLiteral("name"), notebook.name}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

void writeClipNotebooks(std::vector<ClipNotebook> notebooks, const QString &dataFolder)
{
    const QByteArray json = clipNotebooksJson(std::move(notebooks));
    const QString path = clipNotebooksFile(dataFolder);
    QFile existing(path);
    // Reading one byte more than needed tells a longer file that begins with the same bytes from
    // an equal one. A file that cannot be opened counts as changed.
    if (existing.open(QIODevice::ReadOnly) && existing.read(json.size() + 1) == json)
        return;
    // Closed before the replacement, which Windows can refuse while the file is open.
    existing.close();
    writeFileAtomically(path, json);
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file, and the target changes only in commit. Each earlier
    // return therefore leaves the old contents alone.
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
