/*
 * Fills SQLite libraries with seeded random notes and keeps them open for reuse. The node builders
 * turn draws from Words into document JSON. generateLibrary writes stacks, notebooks and tags
 * first, since later rows refer to their ids, and then the notes in batches. cachedLibrary hands
 * out a library already open, reopens its file or generates it, and addTasks can then add task
 * rows. References from cachedLibrary end with releaseCachedLibraries, so copy what is needed
 * before calling that.
 */
#include "librarygenerator.h"

#include "store/notes/preparation.h"
#include "store/core/statements.h"

#include "document/ids.h"
#include "document/timecodec.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

namespace velm::bench {

namespace {

// word() favours the front of this list, so the order decides how often a word turns up. Moving or
// adding entries changes the text that a seed yields.
const char *const vocabulary[] = {
    "the",      "of",          "and",       "to",       "in",        "project",   "meeting",    "notes",
    "review",   "budget",      "plan",      "design",   "team",      "client",    "report",     "weekly",
    "quarter",  "sales",       "customer",  "feedback", "release",   "roadmap",   "sprint",     "backlog",
    "deadline", "invoice",     "contract",  "draft",    "summary",   "agenda",    "follow",     "up",
    "call",     "email",       "schedule",  "travel",   "flight",    "hotel",     "recipe",     "garden",
    "book",     "reading",     "list",      "ideas",    "research",  "paper",     "analysis",   "data",
    "model",    "results",     "figure",    "table",    "chapter",   "outline",   "question",   "answer",
    "problem",  "solution",    "approach",  "method",   "test",      "bug",       "fix",        "feature",
    "user",     "interface",   "server",    "database", "query",     "index",     "search",     "cache",
    "memory",   "thread",      "network",   "security", "password",  "account",   "payment",    "order",
    "shipping", "warehouse",   "inventory", "supplier", "price",     "discount",  "market",     "strategy",
    "goal",     "metric",      "growth",    "hiring",   "interview", "candidate", "onboarding", "training",
    "workshop", "conference",  "talk",      "slides",   "deck",      "photo",     "video",      "music",
    "playlist", "movie",       "weekend",   "holiday",  "birthday",  "gift",      "party",      "dinner",
    "lunch",    "breakfast",   "coffee",    "tea",      "walk",      "run",       "gym",        "health",
    "doctor",   "appointment", "insurance", "tax",      "bank",      "loan",      "mortgage",   "rent",
    "house",    "kitchen",     "repair",    "paint",    "window",    "door",      "car",        "bicycle",
    "train",    "bus",         "map",       "route",    "city",      "river",     "mountain",   "lake",
    "café",     "naïve",       "résumé",    "Zürich",   "Oslo",      "Kraków",    "São",        "Paulo",
    "Ann",      "Bob",         "Chen",      "Dana",     "Eva",       "Farid",     "Grace",      "Hiro",
    "Ines",     "Jonas",
};
constexpr int vocabularySize = int(sizeof(vocabulary) / sizeof(vocabulary[0]));

// One seeded generator behind text, structure, dates and choices. Each draw moves it on, so
// adding, dropping or reordering a draw changes what is generated after it.
class Words {
public:
    explicit Words(quint32 seed) : random(seed) {}

    // Roughly Zipf-distributed, as words in real notes are.
    QString word()
    {
        // The power pulls the index towards the front: u = 0.5 gives 0.218 * 162, cut to 35, so
        // about half the draws come from the first 36 words. The cap keeps the index inside the
        // array.
        const double u = random.generateDouble();
        const int index = std::min(vocabularySize - 1, int(std::pow(u, 2.2) * vocabularySize));
        return QString::fromUtf8(vocabulary[index]);
    }

    QString sentence(int minWords, int maxWords)
    {
        // The upper end of bounded is excluded, hence the + 1 that lets maxWords itself occur.
        // minWords must be at least 1, because the capital is set on the first word.
        const int count = int(random.bounded(minWords, maxWords + 1));
        QStringList words;
        for (int i = 0; i < count; ++i)
            words.append(word());
        words.first()[0] = words.first()[0].toUpper();
        return words.join(u' ') + u'.';
    }

    // high is excluded: bounded(1, 6) gives 1 to 5.
    int bounded(int low, int high) { return int(random.bounded(low, high)); }
    double uniform() { return random.generateDouble(); }

    QRandomGenerator random;
};

QJsonObject textNode(const QString &text)
{
    return QJsonObject{{"type", "text"}, {"text", text}};
}

QJsonObject paragraph(Words &words)
{
    const int sentences = words.bounded(1, 6);
    QStringList parts;
    for (int i = 0; i < sentences; ++i)
        parts.append(words.sentence(4, 18));
    QJsonArray content{textNode(parts.join(u' '))};
    // A quarter of the paragraphs get a second text node, which carries a mark. Its leading space
    // parts it from the full stop before it.
    if (words.uniform() < 0.25) {
        QJsonObject bold = textNode(QStringLiteral(" ") + words.word());
        bold["marks"] = QJsonArray{QJsonObject{{"type", "bold"}}};
        content.append(bold);
    }
    return QJsonObject{{"type", "paragraph"}, {"content", content}};
}

QJsonObject listOf(Words &words, bool checklist)
{
    QJsonArray items;
    const int count = words.bounded(2, 9);
    for (int i = 0; i < count; ++i) {
        QJsonObject item{
            {"type", checklist ? "taskItem" : "listItem"},
            {"content", QJsonArray{QJsonObject{{"type", "paragraph"},
                                               {"content", QJsonArray{textNode(words.sentence(2, 8))}}}}}};
        // Only checklists draw here, so a bullet list uses one draw fewer per item.
        if (checklist)
            item["attrs"] = QJsonObject{{"checked", words.uniform() < 0.4}};
        items.append(item);
    }
    return QJsonObject{{"type", checklist ? "taskList" : "bulletList"}, {"content", items}};
}

QJsonObject documentOf(Words &words, int blocks)
{
    QJsonArray content;
    for (int i = 0; i < blocks; ++i) {
        // One draw picks the block against running totals: 12% headings, 10% bullet lists, 8%
        // checklists and 70% paragraphs. A pick of 0.25 fails the first two tests and gives a
        // checklist.
        const double pick = words.uniform();
        if (pick < 0.12) {
            content.append(QJsonObject{{"type", "heading"},
                                       {"attrs", QJsonObject{{"level", words.bounded(1, 4)}}},
                                       {"content", QJsonArray{textNode(words.sentence(1, 5))}}});
        } else if (pick < 0.22) {
            content.append(listOf(words, false));
        } else if (pick < 0.30) {
            content.append(listOf(words, true));
        } else {
            content.append(paragraph(words));
        }
    }
    return QJsonObject{{"type", "doc"}, {"content", content}};
}

// Most notes are short, a few are long.
int blockCount(Words &words)
{
    // Squaring u favours small notes: 0.5 gives exp(1.05) = 2.86, cut to 2 blocks, while 0.8 gives
    // exp(2.688) = 14.7, cut to 14.
    const double u = words.uniform();
    return std::max(1, int(std::exp(u * u * 4.2))); // 1 to about 66 blocks
}

QString titleOf(Words &words)
{
    QString title = words.sentence(1, 6);
    // Drops the full stop that sentence() adds.
    title.chop(1);
    return title;
}

} // namespace

// The seed and the count alone decide the result, as no ids or times go into it. paragraphs counts
// blocks of any kind, headings and lists among them.
QJsonObject generateDocument(quint32 seed, int paragraphs)
{
    Words words(seed);
    return documentOf(words, paragraphs);
}

GeneratedLibrary generateLibrary(const QString &path, const GeneratorOptions &options)
{
    GeneratedLibrary out;
    out.path = path;
    const qint64 start = 1640995200000; // 2022-01-01
    // The clock outlives this function with the library, so it lives on the heap.
    auto clockValue = std::make_shared<qint64>(start);
    // Writing through this reference changes the time the library's clock callback returns, as
    // both reach the same shared value.
    qint64 &clock = *clockValue;
    out.library = store::Library::open(path, [clockValue] { return *clockValue; });
    store::Library &library = *out.library;
    const QSqlDatabase &db = library.database();
    Words words(options.seed);

    library.transaction([&] {
        const QString now = library.now();
        for (int i = 0; i < options.stacks; ++i) {
            const QString id = ids::newId();
            store::execute(
                db,
                QStringLiteral("INSERT INTO stacks (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)"),
                {id, QStringLiteral("Stack %1 ").arg(i) + words.word(), now, now});
            out.stackIds.append(id);
        }
        out.notebookIds.append(library.defaultNotebookId());
        // Starts at 1 because the default notebook already holds place 0.
        for (int i = 1; i < options.notebooks; ++i) {
            const QString id = ids::newId();
            // Testing for an empty stack list first also keeps the modulo from dividing by zero.
            // With four stacks, notebook 5 goes to stack 1 and notebook 8 to none.
            const QVariant stack = (i % 4 == 0 || out.stackIds.isEmpty())
                                       ? QVariant()
                                       : QVariant(out.stackIds.at(i % out.stackIds.size()));
            store::execute(
                db,
                QStringLiteral("INSERT INTO notebooks (id, name, stack_id, created_at, updated_at) VALUES "
                               "(?, ?, ?, ?, ?)"),
                {id, QStringLiteral("Notebook %1 ").arg(i) + words.word(), stack, now, now});
            out.notebookIds.append(id);
        }
        // A third of the tags are top level, the rest hang below earlier ones.
        for (int i = 0; i < options.tags; ++i) {
            const QString id = ids::newId();
            // max keeps the first tag at top level even when tags / 3 is 0, so a later one has a
            // parent to draw from. With 80 tags the first 26 are top level. A parent may itself be
            // a child, and its row is written before its children's.
            const QVariant parent = i < std::max(1, options.tags / 3)
                                        ? QVariant()
                                        : QVariant(out.tagIds.at(words.bounded(0, int(out.tagIds.size()))));
            // The number keeps names distinct when the same word is drawn again.
            const QString name = QStringLiteral("tag%1-").arg(i) + words.word();
            store::execute(
                db,
                QStringLiteral("INSERT INTO tags (id, name, name_key, parent_id, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?, ?)"),
                {id, name, name.toLower(), parent, now, now});
            out.tagIds.append(id);
        }
    });

    QHash<QString, int> notebookUse, tagUse;
    const int batch = 500;
    // One transaction per batch spares a commit for each note. 1,200 notes run as 500, 500 and
    // 200.
    for (int first = 0; first < options.notes; first += batch) {
        library.transaction([&] {
            for (int i = first; i < std::min(options.notes, first + batch); ++i) {
                const auto prepared = store::prepareNoteJson(documentOf(words, blockCount(words)));
                // A refused document ends the whole generation with an exception, so noteIds never
                // silently falls short of options.notes.
                if (!prepared)
                    throw std::runtime_error("generated document refused");
                const qint64 created = start + qint64(words.uniform() * 3 * 365 * 86400000.0);
                // The product of two draws averages a quarter, so updates gather soon after
                // creation: about 22 days later on average, less than 90, and never earlier than
                // created.
                const qint64 updated = created + qint64(words.uniform() * words.uniform() * 90 * 86400000.0);
                // Notebooks are used unevenly, like real ones.
                const int notebook = std::min(int(out.notebookIds.size()) - 1,
                                              int(std::pow(words.uniform(), 1.8) * out.notebookIds.size()));
                const QString id = ids::newId();
                // Set before the inserts and the reindexing, so that a time the library asks for
                // while this note is written is the note's own update time.
                clock = updated;
                // Braced values are evaluated left to right, so the title, the Trash draw and the
                // pin draw come in a fixed order, and moving a column would move the draws. A
                // trashed note is deleted one day after its last update.
                store::execute(
                    db,
                    QStringLiteral(
                        "INSERT INTO notes (id, notebook_id, title, snippet, document_schema_version, "
                        "created_at, updated_at, deleted_at, is_pinned, cover_resource_id, body_kind) VALUES "
                        "(?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)"),
                    {id, out.notebookIds.at(notebook), titleOf(words), prepared->snippet,
                     prepared->schemaVersion, time::isoUtc(created), time::isoUtc(updated),
                     words.uniform() < 0.03 ? QVariant(time::isoUtc(updated + 86400000)) : QVariant(),
                     words.uniform() < 0.02 ? 1 : 0, prepared->bodyKind});
                store::execute(
                    db,
                    QStringLiteral("INSERT INTO note_documents (note_id, document_json, updated_at) VALUES "
                                   "(?, ?, ?)"),
                    {id, QString::fromUtf8(prepared->documentJson), time::isoUtc(updated)});
                // Three notes in ten get no tags, the others one to four draws. A tag drawn twice
                // is skipped, so a note can end up with fewer, and the pair is neither inserted
                // nor counted again.
                const int tagCount = words.uniform() < 0.3 ? 0 : words.bounded(1, 5);
                QSet<int> chosen;
                for (int t = 0; t < tagCount && !out.tagIds.isEmpty(); ++t) {
                    // Early tags are favoured: with 80 tags, u = 0.5 gives 0.33 * 80, cut to 26.
                    const int tag = std::min(int(out.tagIds.size()) - 1,
                                             int(std::pow(words.uniform(), 1.6) * out.tagIds.size()));
                    if (chosen.contains(tag))
                        continue;
                    chosen.insert(tag);
                    ++tagUse[out.tagIds.at(tag)];
                    store::execute(db,
                                   QStringLiteral("INSERT INTO note_tags (note_id, tag_id) VALUES (?, ?)"),
                                   {id, out.tagIds.at(tag)});
                }
                // Comes after the note, its document and its tag links are written, so that they
                // are there to be indexed.
                library.reindexNote(id);
                ++notebookUse[out.notebookIds.at(notebook)];
                out.noteIds.append(id);
            }
        });
    }
    // QHash has no fixed order, so a tie goes to the smaller id, the rule the queries in reopen
    // follow too. Starting at -1 lets the first entry win whatever its count; an empty hash gives
    // an empty id.
    auto busiest = [](const QHash<QString, int> &use) {
        QString best;
        int most = -1;
        for (auto it = use.begin(); it != use.end(); ++it) {
            if (it.value() > most || (it.value() == most && it.key() < best)) {
                best = it.key();
                most = it.value();
            }
        }
        return best;
    };
    out.busiestNotebookId = busiest(notebookUse);
    out.busiestTagId = busiest(tagUse);
    // The rows above are written as plain statements, which leave every note for the repairs at
    // open to look at; the program's own writes leave nothing, so settle them here once.
    library.repairTaskBlocks();
    library.repairCalendarBlocks();
    // Later statements read the clock; leave it at a fixed point after the last note.
    clock = start + qint64(4) * 365 * 86400000;
    return out;
}

namespace {

// Created on first use and removed with its contents when the process exits normally, so files
// placed here don't outlast the run.
QTemporaryDir &scratchFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// Keyed by the requested note count. A std::map doesn't move its entries on insertion, so a
// reference from cachedLibrary survives the adding of other sizes.
std::map<int, GeneratedLibrary> &cache()
{
    static std::map<int, GeneratedLibrary> libraries;
    return libraries;
}

// Reads back from the file what generateLibrary collected while writing: the note ids and the two
// busiest ids. The lists of stacks, notebooks and tags stay empty here.
GeneratedLibrary reopen(const QString &path)
{
    GeneratedLibrary library;
    library.path = path;
    // A constant clock, one day past the point where generateLibrary leaves its own, so it too is
    // later than the generated notes' times.
    library.library = store::Library::open(path, [] { return qint64(1767225600000); });
    const auto &db = library.library->database();
    for (const QList<QVariant> &row :
         store::queryRows(db, QStringLiteral("SELECT id FROM notes ORDER BY seq")))
        library.noteIds.append(row[0].toString());
    library.busiestNotebookId =
        store::queryValue(db, QStringLiteral("SELECT notebook_id FROM notes GROUP BY notebook_id ORDER BY "
                                             "count(*) DESC, notebook_id LIMIT 1"))
            .toString();
    library.busiestTagId =
        store::queryValue(db, QStringLiteral("SELECT tag_id FROM note_tags GROUP BY tag_id ORDER "
                                             "BY count(*) DESC, tag_id LIMIT 1"))
            .toString();
    return library;
}

} // namespace

QString benchFilePath(const QString &name)
{
    // An empty variable counts as unset.
    const QString kept = qEnvironmentVariable("VELMORA_BENCH_DIR");
    return kept.isEmpty() ? scratchFolder().filePath(name) : QDir(kept).filePath(name);
}

void addTasks(GeneratedLibrary &generated)
{
    store::Library &library = *generated.library;
    // Asks the table and not a flag in memory, so tasks in a file kept from an earlier run count
    // as well.
    if (store::queryValue(library.database(), QStringLiteral("SELECT count(*) FROM tasks")).toInt() >=
        benchTaskCount)
        return;
    // Times hang on the real clock, not the library's. Due times lie an hour apart around it: task
    // 0 was due 10,000 hours ago, task 10,000 is due now.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString stamp = time::isoUtc(now);
    library.transaction([&] {
        for (int i = 0; i < benchTaskCount; ++i) {
            const QString taskId = ids::newId();
            const QString blockId = ids::newId();
            // Needs at least one note, as the size is the divisor. With 10,000 notes the stride of
            // 5 reaches 2,000 of them, ten tasks each.
            const QString noteId = generated.noteIds.at((i * 5) % generated.noteIds.size());
            // These indexes are odd and the completed ones multiples of 4, so a trashed task is
            // always open. Tasks without a block, at multiples of 20, are all completed.
            const bool deleted = i % 10 == 9;
            store::execute(
                library.database(),
                QStringLiteral("INSERT INTO tasks (id, note_id, block_id, title, status, due_kind, due_at, "
                               "due_zone, deleted_at, deleted_with, created_at, updated_at) VALUES (?, ?, "
                               "?, ?, ?, 'instant', ?, 'Europe/Berlin', ?, ?, ?, ?)"),
                {taskId, noteId, blockId, QStringLiteral("Task %1").arg(i),
                 i % 4 == 0 ? QStringLiteral("completed") : QStringLiteral("open"),
                 time::isoUtc(now + qint64(i - benchTaskCount / 2) * 3600000),
                 deleted ? QVariant(stamp) : QVariant(), deleted ? QVariant("user") : QVariant(), stamp,
                 stamp});
            if (i % 20 != 0) // one in twenty has lost its block
                store::execute(
                    library.database(),
                    QStringLiteral("INSERT OR IGNORE INTO task_blocks (note_id, block_id, task_id, "
                                   "position) VALUES (?, ?, ?, 0)"),
                    {noteId, blockId, taskId});
            // Reminders lie one minute apart from now on; the last comes after 19,999 minutes,
            // almost 14 days.
            const QString reminderId = ids::newId();
            store::execute(
                library.database(),
                QStringLiteral("INSERT INTO reminders (id, task_id, kind, absolute_at, generation, "
                               "created_at, updated_at) VALUES (?, ?, 'absolute', ?, 3, ?, ?)"),
                {reminderId, taskId, time::isoUtc(now + qint64(i) * 60000), stamp, stamp});
            // Generation 3 matches the one stored in the reminder. The 131-day step spreads a
            // reminder's deliveries: for task 0 they lie 131, 262 and 393 days back.
            for (int generation = 1; generation <= 3; ++generation)
                store::execute(
                    library.database(),
                    QStringLiteral("INSERT INTO reminder_deliveries (reminder_id, generation, fire_at, "
                                   "state, updated_at) VALUES (?, ?, ?, ?, ?)"),
                    {reminderId, generation,
                     time::isoUtc(now - qint64((i * 7 + generation * 131) % 400) * 86400000),
                     generation == 3 ? QStringLiteral("scheduled") : QStringLiteral("delivered"), stamp});
        }
    });
}

GeneratedLibrary &cachedLibrary(int notes)
{
    auto &libraries = cache();
    auto it = libraries.find(notes);
    if (it != libraries.end())
        return it->second;
    // The name carries only the note count, so an existing file is reused whatever the other
    // options are now.
    const QString path = benchFilePath(QStringLiteral("library-%1.sqlite3").arg(notes));
    if (QFile::exists(path))
        return libraries.emplace(notes, reopen(path)).first->second;
    GeneratorOptions options;
    options.notes = notes;
    // generateLibrary runs before the entry is made, so if it throws, nothing is cached for this
    // size.
    return libraries.emplace(notes, generateLibrary(path, options)).first->second;
}

QString cachedLibraryWithTasks(int notes)
{
    GeneratedLibrary &generated = cachedLibrary(notes);
    addTasks(generated);
    // Copied before the release, which destroys the entry that generated refers to.
    const QString path = generated.path;
    releaseCachedLibraries();
    return path;
}

void releaseCachedLibraries()
{
    // Destroys the Library objects but leaves their files, so a later cachedLibrary call can
    // reopen them.
    cache().clear();
}

void copyFolder(const QString &from, const QString &to)
{
    const QDir source(from);
    // Lists files only, so an empty folder isn't recreated below to.
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = QDir(to).filePath(source.relativeFilePath(path));
        // QFile::copy doesn't create folders, so the parent has to exist first. It also refuses to
        // overwrite, so a file already at the target ends in the exception below.
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(path, target))
            throw std::runtime_error("copy failed");
    }
}

} // namespace velm::bench
