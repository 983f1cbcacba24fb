// The notes the editor offers as link targets, read from the library at most every five seconds.
#include "notes/notelinking.h"

#include "store/core/library.h"
#include "store/search/notematch.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_notelinking {

using namespace velm;

namespace {

// Keeps the order of the candidates, because the ranking is part of what the tests compare.
QStringList titlesOf(const QList<editor::NoteLinkCandidate> &candidates)
{
    QStringList titles;
    for (const editor::NoteLinkCandidate &candidate : candidates)
        titles.append(candidate.title);
    return titles;
}

// The title serves as the id too, so a test can leave a note out by a name that is easy to read.
// The times are ISO texts of one fixed form.
store::NoteSummary summary(const QString &title, const QString &updatedAt, const QString &notebookId = {})
{
    store::NoteSummary note;
    note.id = title;
    note.title = title;
    note.updatedAt = updatedAt;
    note.notebookId = notebookId;
    return note;
}

} // namespace

// The directory is shared by the tests, so each one that opens a library uses a file name of its
// own.
class TestNoteLinking : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void ranking_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("blank: newest first, the open note left out")
            << "  " << QStringList{"Milk", "Café plans", "Old"};
        // "Planets" starts with the filter, "Café plans" has a word that does, and "Airplane"
        // merely contains it. "Planets" is also the oldest of the three, so sorting by time alone
        // would fail.
        QTest::newRow("start of a title before a word before anywhere")
            << "pla" << QStringList{"Planets", "Café plans", "Airplane"};
        QTest::newRow("case and accents folded") << "CAFE" << QStringList{"Café plans"};
        // "Homework" matches by its title and "Milk" just by its notebook "Work", so the title
        // wins although "Milk" is newer.
        QTest::newRow("notebook names after titles") << "work" << QStringList{"Homework", "Milk"};
        QTest::newRow("nothing") << "zebra" << QStringList{};
    }

    // Calls the matching function directly on made-up summaries, so neither a library nor a clock
    // plays a part.
    void ranking()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, titles);
        const QList<store::NoteSummary> notes{
            summary("Old", "2024-01-01T00:00:00.000Z"),
            summary("Milk", "2024-03-01T00:00:00.000Z", "nb-work"),
            summary("Café plans", "2024-02-01T00:00:00.000Z"),
            summary("Open", "2024-05-01T00:00:00.000Z"),
        };
        QList<store::NoteSummary> more = notes;
        // The three extra notes are added for real filters alone; otherwise the blank row would
        // have to list them too.
        if (filter.trimmed() != u"") {
            more.append(summary("Planets", "2023-01-01T00:00:00.000Z"));
            more.append(summary("Airplane", "2023-02-01T00:00:00.000Z"));
            more.append(summary("Homework", "2023-03-01T00:00:00.000Z"));
        }
        const QHash<QString, QString> notebooks{{"nb-work", "Work"}};
        QStringList found;
        for (const store::NoteSummary &note :
             store::matchNotes(more, filter, QStringLiteral("Open"), 50, notebooks))
            found.append(note.title);
        QCOMPARE(found, titles);
    }

    // Sixty notes one second apart with a limit of 50: the newest, "Note 59", comes first and
    // "Note 10" last. Cutting before sorting would keep the wrong ones.
    void limitKeepsTheFirst()
    {
        QList<store::NoteSummary> notes;
        for (int i = 0; i < 60; ++i)
            notes.append(summary(QStringLiteral("Note %1").arg(i, 2, 10, QLatin1Char('0')),
                                 QStringLiteral("2024-01-01T00:00:%1.000Z").arg(i, 2, 10, QLatin1Char('0'))));
        const QList<store::NoteSummary> found = store::matchNotes(notes, QString(), QString(), 50, {});
        QCOMPARE(found.size(), 50);
        QCOMPARE(found.first().title, QStringLiteral("Note 59"));
        QCOMPARE(found.last().title, QStringLiteral("Note 10"));
    }

    void readsTheLibraryAtMostEveryFiveSeconds()
    {
        auto library = store::Library::open(dir.filePath(QStringLiteral("links.sqlite3")));
        // The clock in milliseconds. The lambda reads it by reference, so adding to it moves time
        // for the linking object without any waiting.
        qint64 now = 1'000'000;
        app::LibraryNoteLinking linking(*library, [&] { return now; });
        const QString open = library->createNote(QString(), QStringLiteral("Open")).id;
        library->createNote(QString(), QString());
        linking.currentNoteId = open;
        // This first call reads the library at 1,000,000 and starts the five seconds. The blank
        // note is offered as "Untitled", and the open one is left out.
        QCOMPARE(titlesOf(linking.findNotes(QString())), QStringList{"Untitled"});
        QCOMPARE(linking.findNotes(QString()).first().notebookName, QStringLiteral("My Notebook"));

        library->createNote(QString(), QStringLiteral("Later"));
        // Exactly 5000 ms later the earlier list is still used, so the new note isn't found.
        now += 5000;
        QCOMPARE(titlesOf(linking.findNotes(QStringLiteral("later"))), QStringList{});
        // At 5001 ms the list has become too old and is read again, which brings in "Later".
        now += 1;
        QCOMPARE(titlesOf(linking.findNotes(QStringLiteral("later"))), QStringList{"Later"});
        // The open note is never offered, whatever the filter.
        QCOMPARE(titlesOf(linking.findNotes(QStringLiteral("open"))), QStringList{});
    }

    // A note with a blank title gives "Untitled", while an id that no note has gives no value, so
    // a caller can tell the two apart.
    void titlesOfLinkedNotes()
    {
        auto library = store::Library::open(dir.filePath(QStringLiteral("titles.sqlite3")));
        app::LibraryNoteLinking linking(*library);
        const QString named = library->createNote(QString(), QStringLiteral("Plans")).id;
        const QString blank = library->createNote(QString(), QString()).id;
        QCOMPARE(linking.noteTitle(named), std::optional<QString>(QStringLiteral("Plans")));
        QCOMPARE(linking.noteTitle(blank), std::optional<QString>(QStringLiteral("Untitled")));
        QCOMPARE(linking.noteTitle(QStringLiteral("018f0000-0000-7000-8000-00000000dead")), std::nullopt);
    }
};

VELM_TEST_MAIN(TestNoteLinking)

#include "tst_notelinking.moc"

} // namespace tst_notelinking
