/*
 * Fills a library in a temporary folder with rows for tests of lists and searches. The helpers
 * insert rows directly with SQL and mostly return the new id, which later calls take as parent or
 * owner. note() first has the store prepare the document, then writes the rows drawn from it and
 * lets the store index the note. SampleLibrary calls these helpers in its constructor, in an order
 * that matters: a parent comes before its children, and a note before the one that links to it.
 */
#include "notefixture.h"

#include "store/notes/preparation.h"
#include "store/core/statements.h"

#include "document/ids.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace velm::testing {

namespace {
// The same moment as the library's clock in the constructor: 1704067200000 milliseconds after 1970
// is the start of 2024 in UTC.
const QString fixedTime = QStringLiteral("2024-01-01T00:00:00.000Z");
}

NoteFixture::NoteFixture()
{
    // A constructor can't return a test failure, so the program is ended here.
    if (!m_dir.isValid())
        qFatal("no temporary folder");
    // The clock stands still, so times that the store takes from it are the same in every run.
    m_library = store::Library::open(path(), [] { return qint64(1704067200000); });
}

// Members are destroyed in reverse order of declaration: the library goes before the temporary
// folder that holds its file. Keep m_dir declared first.
NoteFixture::~NoteFixture() = default;

QString NoteFixture::path() const
{
    return m_dir.filePath(QStringLiteral("velmora.sqlite3"));
}

QString NoteFixture::stack(const QString &name)
{
    const QString id = ids::newId();
    store::execute(
        m_library->database(),
        QStringLiteral("INSERT INTO stacks (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)"),
        {id, name, fixedTime, fixedTime});
    return id;
}

// An empty stackId is stored as NULL, which leaves the notebook outside any stack.
QString NoteFixture::notebook(const QString &name, const QString &stackId)
{
    const QString id = ids::newId();
    store::execute(
        m_library->database(),
        QStringLiteral("INSERT INTO notebooks (id, name, stack_id, created_at, updated_at) VALUES (?, ?, "
                       "?, ?, ?)"),
        {id, name, stackId.isEmpty() ? QVariant() : QVariant(stackId), fixedTime, fixedTime});
    return id;
}

// The name key is the lower-case name followed by the id, so two tags of the same name get
// different keys. An empty parentId is stored as NULL and makes a top-level tag.
QString NoteFixture::tag(const QString &name, const QString &parentId)
{
    const QString id = ids::newId();
    store::execute(
        m_library->database(),
        QStringLiteral("INSERT INTO tags (id, name, name_key, parent_id, created_at, updated_at) VALUES "
                       "(?, ?, ?, ?, ?, ?)"),
        {id, name, name.toLower() + id, parentId.isEmpty() ? QVariant() : QVariant(parentId), fixedTime,
         fixedTime});
    return id;
}

QString NoteFixture::savedSearch(const QString &name, const QString &query)
{
    const QString id = ids::newId();
    store::execute(
        m_library->database(),
        QStringLiteral("INSERT INTO saved_searches (id, name, query, created_at, updated_at) VALUES (?, "
                       "?, ?, ?, ?)"),
        {id, name, query, fixedTime, fixedTime});
    return id;
}

void NoteFixture::resource(const QString &id, const QString &kind, const QString &filename)
{
    // The hash has the right length, 63 letters and one digit, but is not computed from any
    // content. fileText makes a full hash of its own, because its text is found by hash.
    store::execute(
        m_library->database(),
        QStringLiteral("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, "
                       "created_at) VALUES (?, ?, ?, 'application/octet-stream', 1, ?, ?)"),
        {id, QString(u'a').repeated(63) + QString::number(qHash(id) % 10), filename, kind, fixedTime});
}

// Text "a\n\nb" gives three paragraphs, the middle one without content. An empty body still gives
// one paragraph, as splitting it yields one empty line.
QJsonObject NoteFixture::documentOf(const QString &body)
{
    QJsonArray content;
    for (const QString &line : body.split(u'\n')) {
        QJsonObject paragraph{{"type", "paragraph"}};
        // An empty line gets no content at all instead of a text node with an empty string.
        if (!line.isEmpty())
            paragraph["content"] = QJsonArray{QJsonObject{{"type", "text"}, {"text", line}}};
        content.append(paragraph);
    }
    return QJsonObject{{"type", "doc"}, {"content", content}};
}

QString NoteFixture::note(const FixtureNote &note)
{
    QString error;
    // A given document wins over the body. The snippet, cover, resource ids and links below come
    // from this result, so the rows agree with the document they belong to.
    const auto prepared =
        store::prepareNoteJson(note.document.isEmpty() ? documentOf(note.body) : note.document, &error);
    // A document that can't be prepared is a mistake in the fixture, so the program ends with the
    // reason instead of running tests on a missing note.
    if (!prepared)
        qFatal("fixture document refused: %s", qPrintable(error));
    const QString id = note.id.isEmpty() ? ids::newId() : note.id;
    const QSqlDatabase &db = m_library->database();
    m_library->transaction([&] {
        // The times come from the FixtureNote and not from the clock, so a test decides how notes
        // sort by date. An empty deletedAt, cover or location becomes NULL, and an empty
        // notebookId means the default notebook.
        store::execute(
            db,
            QStringLiteral(
                "INSERT INTO notes (id, notebook_id, title, snippet, document_schema_version, created_at, "
                "updated_at, deleted_at, is_pinned, cover_resource_id, body_kind, location) VALUES (?, ?, "
                "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {id, note.notebookId.isEmpty() ? m_library->defaultNotebookId() : note.notebookId, note.title,
             prepared->snippet, prepared->schemaVersion, note.createdAt, note.updatedAt,
             note.deletedAt.isEmpty() ? QVariant() : QVariant(note.deletedAt), note.pinned,
             prepared->coverResourceId.isEmpty() ? QVariant() : QVariant(prepared->coverResourceId),
             note.bodyKind, note.location.isEmpty() ? QVariant() : QVariant(note.location)});
        // Stores the prepared JSON, not the object that was passed in.
        store::execute(
            db,
            QStringLiteral("INSERT INTO note_documents (note_id, document_json, updated_at) VALUES (?, ?, "
                           "?)"),
            {id, QString::fromUtf8(prepared->documentJson), note.updatedAt});
        for (const QString &tagId : note.tagIds)
            store::execute(db, QStringLiteral("INSERT INTO note_tags (note_id, tag_id) VALUES (?, ?)"),
                           {id, tagId});
        // These ids are the ones found in the document, so a note gets its files by showing them.
        // SampleLibrary adds the resource rows before such notes.
        for (const QString &resourceId : prepared->resourceIds)
            store::execute(db,
                           QStringLiteral("INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)"),
                           {id, resourceId});
        for (const auto &link : prepared->noteLinks)
            store::execute(
                db,
                QStringLiteral("INSERT INTO note_links (source_id, target_id, anchor_id) VALUES (?, ?, ?)"),
                {id, link.noteId, link.blockId});
        // Comes last, so that the document, tags, files and links are in place when the search
        // rows are made.
        m_library->reindexNote(id);
    });
    return id;
}

void NoteFixture::fileText(const QString &noteId, const QString &text)
{
    const QString resourceId = ids::newId();
    // Extracted text belongs to a hash, not to a note: the note leads to the resource, the
    // resource to its sha256, and that to resource_text. Hashing the new id gives each call a hash
    // of its own, so two files don't share one text.
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(resourceId.toUtf8(), QCryptographicHash::Sha256).toHex());
    const QSqlDatabase &db = m_library->database();
    store::execute(db,
                   QStringLiteral("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, "
                                  "created_at) VALUES (?, ?, 'file.txt', 'text/plain', 1, 'file', ?)"),
                   {resourceId, sha256, fixedTime});
    store::execute(db, QStringLiteral("INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)"),
                   {noteId, resourceId});
    store::execute(db,
                   QStringLiteral("INSERT INTO resource_text (sha256, source, text, version, extracted_at) "
                                  "VALUES (?, 'text', ?, 1, ?)"),
                   {sha256, text, fixedTime});
}

void NoteFixture::task(const QString &noteId, const QString &title, bool trashed)
{
    // The block id is new and matches no block in the note's document. A trashed task has both
    // deleted_at and deleted_with set; otherwise both are NULL.
    store::execute(m_library->database(),
                   QStringLiteral("INSERT INTO tasks (id, note_id, block_id, title, created_at, updated_at, "
                                  "deleted_at, deleted_with) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {ids::newId(), noteId, ids::newId(), title, fixedTime, fixedTime,
                    trashed ? QVariant(fixedTime) : QVariant(),
                    trashed ? QVariant(QStringLiteral("user")) : QVariant()});
    // The note was indexed before this task existed, so its search rows are made again.
    m_library->reindexNote(noteId);
}

SampleLibrary::SampleLibrary()
{
    company = stack("Company");
    office = notebook("Office", company);
    plans = notebook("Plans", company);
    home = notebook("Home");
    // Each tag needs its parent's id, so the tree is made from the top: Work, then Meetings, then
    // Q1.
    work = tag("Work");
    meetings = tag("Meetings", work);
    q1 = tag("Q1", meetings);
    other = tag("Other");
    resource("img1", "image", "beach.png");
    resource("pdf1", "pdf", "recipe.pdf");

    // Notes are found by title afterwards, so a second note with the same title would take over
    // the first one's entry.
    auto add = [&](FixtureNote n) { ids.insert(n.title, note(n)); };
    FixtureNote n;

    // n is used for every note; without the reset, tags, the pin or a deletion time would carry
    // over to the next one.
    n = {};
    n.title = "Weekly report";
    n.body = "Sales figures for the quarter";
    n.notebookId = office;
    n.tagIds = {work};
    n.pinned = 1;
    n.createdAt = "2024-01-03T09:00:00.000Z";
    n.updatedAt = "2024-03-01T09:00:00.000Z";
    add(n);

    n = {};
    n.title = "Meeting notes";
    n.body = "Discussed the roadmap with Ann";
    n.notebookId = office;
    n.tagIds = {meetings};
    n.createdAt = "2024-02-10T09:00:00.000Z";
    n.updatedAt = "2024-02-10T09:00:00.000Z";
    add(n);

    n = {};
    n.title = "Q1 planning";
    // Quotes, brackets, a colon and a star have a meaning in full-text queries, and here they are
    // plain note text. The line break makes a second paragraph.
    n.body = "Budget: 5000 * 2; see \"plan\" (draft)\nOwner: Ann";
    n.notebookId = plans;
    n.tagIds = {q1, work};
    n.createdAt = "2024-01-20T09:00:00.000Z";
    n.updatedAt = "2024-04-01T09:00:00.000Z";
    add(n);

    n = {};
    n.title = "Holiday";
    // A heading and an image can't be written as body text, so the whole document is given. Its
    // resourceId has to match the "img1" row added above.
    n.document = QJsonDocument::fromJson(R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Packing list"}]},
        {"type":"paragraph","content":[{"type":"text","text":"Trip to the fjords"}]},
        {"type":"image","attrs":{"resourceId":"img1","alt":"Beach photo"}}]})")
                     .object();
    n.notebookId = home;
    n.location = R"({"place":"Oslo","latitude":59.91,"longitude":10.75})";
    n.createdAt = "2024-03-05T09:00:00.000Z";
    n.updatedAt = "2024-03-05T09:00:00.000Z";
    add(n);

    n = {};
    n.title = "Recipe";
    n.document = QJsonDocument::fromJson(R"({"type":"doc","content":[
        {"type":"paragraph","content":[{"type":"text","text":"Crème brûlée with vanilla"}]},
        {"type":"attachment","attrs":{"resourceId":"pdf1","filename":"recipe.pdf"}}]})")
                     .object();
    n.notebookId = home;
    n.tagIds = {other};
    n.createdAt = "2024-02-01T09:00:00.000Z";
    n.updatedAt = "2024-02-02T09:00:00.000Z";
    add(n);
    // Needs the note's id, so it follows add(). "Caramel" stands only in this extracted text, not
    // in the title or the document, so finding the note by it shows that file text is searched.
    fileText(ids.value("Recipe"), "Caramel instructions");

    n = {};
    n.title = "Trashed draft";
    // "roadmap" also stands in "Meeting notes", so a search for it has one live note and one
    // trashed note to tell apart.
    n.body = "draft secret roadmap";
    n.notebookId = office;
    n.tagIds = {work};
    n.createdAt = "2024-01-10T09:00:00.000Z";
    n.updatedAt = "2024-01-10T09:00:00.000Z";
    n.deletedAt = "2024-05-01T09:00:00.000Z";
    add(n);

    n = {};
    n.title = "Sketch";
    n.body = "ink";
    // No notebook is set, so this note goes to the default one, as does "Index".
    n.bodyKind = "paper";
    n.createdAt = "2024-02-20T09:00:00.000Z";
    n.updatedAt = "2024-02-20T09:00:00.000Z";
    add(n);

    n = {};
    n.title = "Index";
    n.body = "Links";
    // Made last because the links need the ids of two earlier notes. The first link points to a
    // whole note; the second names a block after the # and leads to a trashed note.
    n.document =
        QJsonDocument::fromJson(QStringLiteral(R"({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"report","marks":[{"type":"link","attrs":{"href":"velmora://note/%1"}}]},
        {"type":"text","text":" and "},
        {"type":"text","text":"trash","marks":[{"type":"link","attrs":{"href":"velmora://note/%2#018f0000-0000-7000-8000-0000000000b1"}}]}]}]})")
                                    .arg(ids.value("Weekly report"), ids.value("Trashed draft"))
                                    .toUtf8())
            .object();
    n.createdAt = "2024-01-15T09:00:00.000Z";
    n.updatedAt = "2024-01-15T09:00:00.000Z";
    add(n);
}

QStringList SampleLibrary::titles(const QList<store::NoteSummary> &notes)
{
    QStringList out;
    for (const auto &note : notes)
        out.append(note.title);
    return out;
}

} // namespace velm::testing
