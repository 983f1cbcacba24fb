#pragma once

#include "store/core/library.h"

#include <QHash>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A small library on disk for tests of lists, search rows and queries. Notes are written as rows
// (the way the note operations store them) and then get their search rows through the store.
namespace velm::testing {

struct FixtureNote {
    QString title;
    QString body;         // one paragraph per line; ignored when document is set
    QJsonObject document; // a whole document, or empty
    QString notebookId;   // the default notebook when empty
    QStringList tagIds;
    QString createdAt = QStringLiteral("2024-01-01T00:00:00.000Z");
    QString updatedAt = QStringLiteral("2024-01-01T00:00:00.000Z");
    QString deletedAt;
    int pinned = 0;
    QString location; // JSON text, or empty for NULL
    QString bodyKind = QStringLiteral("text");
    QString id; // a new id when empty
};

class NoteFixture {
public:
    NoteFixture();
    ~NoteFixture();

    store::Library &library() { return *m_library; }
    QString path() const;

    QString stack(const QString &name);
    QString notebook(const QString &name, const QString &stackId = {});
    QString tag(const QString &name, const QString &parentId = {});
    QString savedSearch(const QString &name, const QString &query);
    // A resource row of the kind ("image", "pdf" or "file") under the given id.
    void resource(const QString &id, const QString &kind, const QString &filename);
    QString note(const FixtureNote &note);
    // A file of its own attached to the note, holding text as the job runner would extract it.
    void fileText(const QString &noteId, const QString &text);
    void task(const QString &noteId, const QString &title, bool trashed);

    static QJsonObject documentOf(const QString &body);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<store::Library> m_library;
};

// The same small library for list and query tests: two stacks' worth of notebooks, a tag tree
// Work > Meetings > Q1 plus Other, notes with files, a place, a pinned one, a trashed one, a paper
// note and links between them. Titles are unique, so tests name notes by title.
struct SampleLibrary : NoteFixture {
    SampleLibrary();

    QString company, office, plans, home; // stack, and notebooks: office and plans in company
    QString work, meetings, q1, other;    // tags
    QHash<QString, QString> ids;          // note ids by title

    // Titles of a list, in its order.
    static QStringList titles(const QList<store::NoteSummary> &notes);
};

} // namespace velm::testing
