#pragma once

#include "editor/core/atoms/resourceprovider.h"
#include "editorfixture.h"

#include <QHash>
#include <QString>

class QTextDocument;

namespace velm::editor {
class NoteEditor;
}

namespace pastefixture {

// Document JSON around top-level nodes, and a paragraph node of one text run (none when empty).
QByteArray doc(const QByteArray &content);
QByteArray para(const QByteArray &text);

// Loads the document and puts the cursor at its "^" marker, or selects between two markers.
void loadAtMarker(velm::editor::NoteEditor &editor, const QByteArray &json);

// The document as one line per paragraph: "kind[/container...][x]:text", with a link run as
// "[text](target)", a bold run as "*text*", a line break as "|" and a table as
// "table(a|b/c|d)"; paragraphs joined by " ¶ ".
QString describe(const QTextDocument &document);

// Notes known by id; every note matches every filter.
class FakeLinking : public velm::editor::NoteLinking {
public:
    QHash<QString, QString> titles;

    QList<velm::editor::NoteLinkCandidate> findNotes(const QString &filter) override;
    std::optional<QString> noteTitle(const QString &noteId) override;
};

// Stores every file and image it is handed, under ids of its own ("png" files as images), and
// remembers the web images it was asked to fetch.
class StoringResources : public editorfixture::FakeResources {
public:
    // File names it refuses to store.
    QStringList refused;
    bool storesData = true;
    bool allowsWeb = false;
    int made = 0;
    QList<QPair<QString, velm::html::PastedImage>> fetched;
    QString fetchedFor;
    // The fallback names of the data it was handed.
    QStringList dataNames;

    bool allowsRemoteImage(const QString &) override { return allowsWeb; }
    void fetchRemoteImages(const QList<QPair<QString, velm::html::PastedImage>> &images,
                           const QString &note) override;
    std::optional<velm::editor::ResourceInfo> importFile(const QString &path) override;
    std::optional<velm::editor::ResourceInfo> importData(const QByteArray &bytes, const QString &,
                                                         const QString &fallbackName) override;
};

} // namespace pastefixture
