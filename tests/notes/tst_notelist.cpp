/*
 * Tests the note list's model and the painting of its rows against a real library and a paint
 * device that records what is drawn. One Fixture of 700 notes is built before the first test and
 * shared by the others, so a note saved or deleted in one test stays that way for the next. For
 * that reason the tests read the rows they expect from the library instead of fixing them in the
 * code. The model is filled either from the library, page by page, or with finished rows, and
 * signal spies tell a reset from a change in place.
 */
#include "notes/notelist.h"

#include "document/timecodec.h"
#include "platform/clocktime.h"
#include "platform/iconfont.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QListView>
#include <QMimeData>
#include <QPaintEngine>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextItem>
#include <QTest>

namespace velm::app {

namespace {

using Kind = store::Scope::Kind;

// Records what a painter draws: every text with where it went, and every image.
class RecordingEngine : public QPaintEngine {
public:
    // Claims all features, so that QPainter passes its calls on as they are instead of emulating
    // some of them by other means, which would hide texts from the record.
    RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    // Must be true, or the painter counts as not started and draws nothing.
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        // The state holds a valid transform just when its flag is set, so the last one is kept
        // until a new one comes.
        if (state.state() & QPaintEngine::DirtyTransform)
            transform = state.transform();
    }
    // Pixmaps and paths, such as the shapes behind chips, aren't part of what the tests check.
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPath(const QPainterPath &) override {}
    void drawImage(const QRectF &rect, const QImage &, const QRectF &, Qt::ImageConversionFlags) override
    {
        // The target rectangle in device coordinates, without regard to clipping: an image larger
        // than its box is recorded at full size.
        images.append(transform.mapRect(rect));
    }
    // Adds to three lists at once, so that the same index gives a text, its font and its position.
    // The position is mapped to device coordinates, so a painter that was moved still gives
    // comparable numbers.
    void drawTextItem(const QPointF &point, const QTextItem &item) override
    {
        texts.append(item.text());
        fonts.append(item.font());
        positions.append(transform.map(point));
    }
    Type type() const override { return QPaintEngine::User; }

    QTransform transform;
    QStringList texts;
    QList<QFont> fonts;
    QList<QPointF> positions;
    QList<QRectF> images;
};

// A paint device without pixels: it gives the painter a size and a resolution and sends the
// drawing to its RecordingEngine, which is read afterwards.
class RecordingDevice : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : size(size) {}
    QPaintEngine *paintEngine() const override { return &engine; }
    // Reports 96 dots per inch and a pixel ratio of 1 whatever the screen, so the measures in the
    // tests hold on each machine.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return size.width();
        case PdmHeight:
            return size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt asks for the ratio here as a whole number multiplied by this scale, so the plain
            // scale means a ratio of 1.
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }
    QSize size;
    // Mutable because paintEngine() is const but has to hand out an engine that can be written to.
    mutable RecordingEngine engine;
};

// The ISO text for a number of days after 1 January 2024, at nine o'clock UTC unless an hour is
// given: at(0) is that day, at(200) is 19 July.
QString at(int day, int hour = 9)
{
    return time::isoUtc(
        QDateTime(QDate(2024, 1, 1).addDays(day), QTime(hour, 0), Qt::UTC).toMSecsSinceEpoch());
}

// Makes a note body of one paragraph. Stops the whole run with the reason if the document is
// refused, since the fixture would be of no use without its notes.
store::PreparedNote prepared(const QString &text)
{
    const QJsonObject document{
        {"type", "doc"},
        {"content",
         QJsonArray{QJsonObject{{"type", "paragraph"},
                                {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}}}};
    QString error;
    auto note = store::prepareNoteJson(document, &error);
    if (!note)
        qFatal("fixture document refused: %s", qPrintable(error));
    return *note;
}

// Enough notes for several pages: two notebooks, nested tags, pinned and trashed notes, titles that
// differ only in case and notes that share their times, so that every tie-break counts.
struct Fixture {
    // Notebooks and tags are made first, because the notes refer to them by id. What a note gets
    // follows from its number i alone, so each run has the same data.
    Fixture()
    {
        library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
        first = library->defaultNotebookId();
        second = library->createNotebook(QStringLiteral("Second"), {}).id;
        work = library->createTag(QStringLiteral("Work"), {}).id;
        meetings = library->createTag(QStringLiteral("Meetings"), work).id;
        other = library->createTag(QStringLiteral("Other"), {}).id;
        // scopeOf() takes the first saved search, which is this one.
        library->createSavedSearch(QStringLiteral("Pinned"), QStringLiteral("is:pinned"));
        // The notes are all written inside one transaction.
        library->transaction([&] {
            for (int i = 0; i < kNotes; ++i) {
                // The number in the title repeats after 97 notes, while the capital depends on i %
                // 3. Note 0 is "note 0" and note 97 is "Note 0", alike but for case; notes 1 and
                // 98 are both "Note 1".
                const QString title =
                    (i % 3 == 0 ? QStringLiteral("note %1") : QStringLiteral("Note %1")).arg(i % 97);
                // Fifty creation days for 700 notes, so fourteen notes share each time and sorting
                // by it has ties to break.
                const qint64 created = *time::parseIsoUtc(at(i % 50));
                // Day and hour together repeat every 90 notes, so notes 5 and 95 have the same
                // update time. Multiplying by 7 keeps this order apart from that of creation.
                const qint64 updated = *time::parseIsoUtc(at((i * 7) % 90, i % 5));
                // Every 41st note goes to the Trash, which makes 18 of them: 0, 41 and so on up to
                // 697. The time of deletion is the time of the last update.
                const std::optional<qint64> deleted =
                    i % 41 == 0 ? std::optional<qint64>(updated) : std::nullopt;
                const store::NoteSummary note = library->importNote(
                    i % 4 == 0 ? second : first, title, prepared(QStringLiteral("body %1").arg(i)), created,
                    updated, i % 29 == 0, QJsonValue(), QString(), deleted);
                QStringList tags;
                // Notes get the child tag "Meetings" and none gets its parent "Work" directly, so
                // a list for "Work" has rows only if it takes in the tags below it. Every 35th
                // note has both tags.
                if (i % 5 == 0)
                    tags.append(meetings);
                if (i % 7 == 0)
                    tags.append(other);
                if (!tags.isEmpty())
                    library->setNoteTags(note.id, tags);
                ids.append(note.id);
            }
        });
    }

    static constexpr int kNotes = 700;
    // Declared before the library, so it is destroyed after it: the file is closed before its
    // directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    QString first, second, work, meetings, other;
    QStringList ids;
};

// Set by initTestCase() and used by scopeOf() and the tests, so neither may run outside the time
// between it and cleanupTestCase().
Fixture *fixture = nullptr;

// Pairs a kind with the fixture's own notebook, tag or saved search. The notebook is "Second" with
// a quarter of the notes. Other kinds need no id.
store::Scope scopeOf(Kind kind)
{
    switch (kind) {
    case Kind::notebook:
        return {kind, fixture->second};
    case Kind::tag:
        return {kind, fixture->work};
    case Kind::savedSearch:
        return {kind, fixture->library->savedSearches().value(0).id};
    default:
        return {kind, {}};
    }
}

// Asks for each row in turn, which makes a model filled from the library read its pages one after
// the other.
QList<store::NoteSummary> rowsOf(const NoteListModel &model)
{
    QList<store::NoteSummary> rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(model.summaryAt(row));
    return rows;
}

// A plain text note with fixed snippet, notebook and time. The tests change just the fields they
// are about.
store::NoteSummary summary(const QString &id, const QString &title)
{
    store::NoteSummary note;
    note.id = id;
    note.title = title;
    note.snippet = QStringLiteral("stored words");
    note.notebookId = QStringLiteral("nb");
    note.updatedAt = QStringLiteral("2024-03-01T10:00:00.000Z");
    note.bodyKind = QStringLiteral("text");
    return note;
}

} // namespace

class tst_NoteList : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { fixture = new Fixture; }
    // Deleting the fixture closes its library and removes the temporary directory with it.
    void cleanupTestCase()
    {
        delete fixture;
        fixture = nullptr;
    }

    // The rows read a page at a time are exactly those of one whole read, in its order.
    void pagedRowsEqualWholeRead_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("sort");
        QTest::addColumn<bool>("ascending");
        QTest::newRow("all, updated newest") << int(Kind::all) << QString() << 0 << false;
        QTest::newRow("all, updated oldest") << int(Kind::all) << QString() << 0 << true;
        QTest::newRow("all, created newest") << int(Kind::all) << QString() << 1 << false;
        QTest::newRow("all, title a to z") << int(Kind::all) << QString() << 2 << true;
        QTest::newRow("all, title z to a") << int(Kind::all) << QString() << 2 << false;
        QTest::newRow("notebook") << int(Kind::notebook) << QString() << 0 << false;
        // The scope is "Work", which no note carries itself: the rows come from its child tag.
        QTest::newRow("tag with its children") << int(Kind::tag) << QString() << 2 << true;
        QTest::newRow("untagged") << int(Kind::untagged) << QString() << 1 << true;
        QTest::newRow("saved search") << int(Kind::savedSearch) << QString() << 0 << false;
        QTest::newRow("trash") << int(Kind::trash) << QString() << 0 << false;
        QTest::newRow("filter query") << int(Kind::all) << QStringLiteral("tag:Other") << 0 << false;
        // An empty result has to work as well: no rows, and nothing for the loops to visit.
        QTest::newRow("nothing matches") << int(Kind::all) << QStringLiteral("tag:Nowhere") << 0 << false;
    }

    void pagedRowsEqualWholeRead()
    {
        QFETCH(int, kind);
        QFETCH(QString, query);
        QFETCH(int, sort);
        QFETCH(bool, ascending);
        const store::Scope scope = scopeOf(Kind(kind));
        const QList<store::NoteSummary> whole =
            fixture->library->notes(scope, query, store::NoteSort(sort), ascending);

        // Filled from the library with the same scope, query and sort as the whole read above.
        NoteListModel paged;
        paged.setNotes(*fixture->library, scope, query, store::NoteSort(sort), ascending);
        // The number of rows is known from the order alone, before any page has been read.
        QCOMPARE(paged.rowCount(), int(whole.size()));
        // Rows found before their page is read, then after.
        for (int row = 0; row < whole.size(); row += 37)
            QCOMPARE(paged.rowOf(whole.at(row).id), row);
        // Goes through all the rows and so loads every page. The second look at rowOf() below then
        // runs with the pages in place.
        QCOMPARE(rowsOf(paged), whole);
        QCOMPARE(paged.summaries(), whole);
        for (int row = 0; row < whole.size(); ++row)
            QCOMPARE(paged.rowOf(whole.at(row).id), row);

        // A model given finished rows must answer the roles just like the paged one. Every
        // eleventh row is compared, which touches many pages without asking for each row.
        NoteListModel plain;
        plain.setNotes(whole);
        for (int row = 0; row < whole.size(); row += 11) {
            for (int role : {int(Qt::DisplayRole), int(Qt::AccessibleTextRole), int(NoteListModel::IdRole),
                             int(NoteListModel::TagIdsRole), int(NoteListModel::TrashedRole)})
                QCOMPARE(paged.index(row).data(role), plain.index(row).data(role));
        }
    }

    // A list that reads its first rows' order first shows exactly the whole list's start, and the
    // rest of the order adds the remaining rows after them without a reset; rowOf and summaries read
    // the rest themselves when they need it.
    void firstRowsThenTheRest_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("sort");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<int>("firstRows");
        QTest::newRow("all, updated newest") << int(Kind::all) << 0 << false << NoteListModel::kPageSize;
        // The shortest possible start: one row is shown and all the others come with the rest.
        QTest::newRow("all, title a to z, one row") << int(Kind::all) << 2 << true << 1;
        QTest::newRow("notebook") << int(Kind::notebook) << 1 << true << NoteListModel::kPageSize;
        // The fixture has 18 trashed notes, fewer than the 100 asked for, so the order is complete
        // at once and nothing is left to add.
        QTest::newRow("trash, shorter than the first rows") << int(Kind::trash) << 0 << false << 100;
    }

    void firstRowsThenTheRest()
    {
        QFETCH(int, kind);
        QFETCH(int, sort);
        QFETCH(bool, ascending);
        QFETCH(int, firstRows);
        const store::Scope scope = scopeOf(Kind(kind));
        const QList<store::NoteSummary> whole =
            fixture->library->notes(scope, {}, store::NoteSort(sort), ascending);
        // Whether anything is left after the first rows; the counts expected below depend on it.
        const bool longer = whole.size() > firstRows;

        NoteListModel model;
        model.setFirstNotes(*fixture->library, scope, {}, store::NoteSort(sort), ascending, firstRows);
        // The model has to know by itself whether it holds the whole order, also when the list is
        // shorter than the start asked for.
        QCOMPARE(model.orderComplete(), !longer);
        QCOMPARE(model.rowCount(), int(std::min<qsizetype>(whole.size(), firstRows)));
        QCOMPARE(rowsOf(model), whole.mid(0, model.rowCount()));

        // The spies are attached after the first fill, so its own reset isn't counted.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.readRestOfOrder();
        QVERIFY(model.orderComplete());
        QCOMPARE(resets.size(), 0);
        // The remaining rows come in one insertion, or none if there was nothing left. Its
        // arguments are the parent, the first new row and the last one.
        QCOMPARE(inserted.size(), longer ? 1 : 0);
        if (longer) {
            QCOMPARE(inserted.at(0).at(1).toInt(), firstRows);
            QCOMPARE(inserted.at(0).at(2).toInt(), int(whole.size()) - 1);
        }
        QCOMPARE(rowsOf(model), whole);

        // The same through the model's own readers.
        NoteListModel asked;
        // The last note lies past the first rows, so rowOf() can't find it without reading the
        // rest of the order, which the next check confirms.
        asked.setFirstNotes(*fixture->library, scope, {}, store::NoteSort(sort), ascending, firstRows);
        QCOMPARE(asked.rowOf(whole.constLast().id), int(whole.size()) - 1);
        QVERIFY(asked.orderComplete());
        NoteListModel all;
        // A third model, since the one before has read its rest already. summaries() has to give
        // the whole list and not just the start.
        all.setFirstNotes(*fixture->library, scope, {}, store::NoteSort(sort), ascending, firstRows);
        QCOMPARE(all.summaries(), whole);
    }

    // A write between the first rows and the rest that changes the list's start resets the model
    // onto the new order rather than appending to the old start.
    void restOfOrderAfterAWrite()
    {
        const store::Scope all;
        // The order before the write; the size of the start and the note to move are both taken
        // from it.
        const QList<store::NoteSummary> before =
            fixture->library->notes(all, {}, store::NoteSort::updated, false);
        // Past the pinned notes, so that the start holds the note moved up.
        const int firstRows = int(std::count_if(before.begin(), before.end(),
                                                [](const store::NoteSummary &note) { return note.pinned; })) +
                              5;
        NoteListModel model;
        model.setFirstNotes(*fixture->library, all, {}, store::NoteSort::updated, false, firstRows);
        // The oldest unpinned note becomes the newest.
        const QString moved = before.constLast().id;
        // Makes sure that the last note is unpinned. Pinned notes have a place of their own at the
        // top, so moving one would not test the start's change.
        QVERIFY(!before.constLast().pinned);
        // Saving sets the update time to now, which is later than the fixture's dates in 2024. The
        // note goes from the last place to the first one after the pinned notes.
        fixture->library->saveNote(moved, QStringLiteral("Moved up"), std::nullopt);
        const QList<store::NoteSummary> after = fixture->library->notes(all, {}, store::NoteSort::updated, false);
        // Proves that the write did change the first rows. Without that the model would be right
        // to append, and the test would show nothing.
        QVERIFY(after.mid(0, firstRows) != before.mid(0, firstRows));

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.readRestOfOrder();
        // One reset and then the whole new order. Appending would have left the old start in place
        // and shown the moved note wrongly.
        QCOMPARE(resets.size(), 1);
        QCOMPARE(rowsOf(model), after);

        // A refill replaces what is left to read.
        model.setFirstNotes(*fixture->library, all, {}, store::NoteSort::updated, false, 10);
        // The rest of the order is still unread here. Rows handed over must drop it, or it would
        // later be added after these three.
        model.setNotes(after.mid(0, 3));
        QVERIFY(model.orderComplete());
        QCOMPARE(model.rowCount(), 3);
    }

    // A refill that lists the same notes in the same order keeps the view's selection without a
    // reset and shows what changed; another order resets, and the note is found at its new row.
    void selectionKeptAcrossRefill()
    {
        // A real view is used, because the selection and scroll position that must survive belong
        // to it and not to the model.
        QListView view;
        NoteListModel model;
        view.setModel(&model);
        view.setUniformItemSizes(true);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.resize(300, 400);
        view.show();
        const store::Scope all;
        // Sorted by creation, which a later save of the title can't change.
        model.setNotes(*fixture->library, all, {}, store::NoteSort::created, false);
        const int row = 600; // on the third page
        QVERIFY(model.rowCount() > row);
        const QString id = model.index(row).data(NoteListModel::IdRole).toString();
        view.setCurrentIndex(model.index(row));
        view.scrollTo(model.index(row));
        // Read after scrollTo(), so it is the position that the refill has to leave alone.
        const int scrolled = view.verticalScrollBar()->value();

        // A title change moves nothing in creation order.
        fixture->library->saveNote(id, QStringLiteral("Renamed"), std::nullopt);
        // Attached after the first fill, so the counts concern the refills below.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setNotes(*fixture->library, all, {}, store::NoteSort::created, false);
        QCOMPARE(resets.size(), 0);
        // One signal covers the whole refill. It tells the view to draw again, but keeps its
        // indexes, which a reset would have thrown away.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(view.currentIndex().row(), row);
        QVERIFY(view.selectionModel()->isSelected(model.index(row)));
        QCOMPARE(view.verticalScrollBar()->value(), scrolled);
        // The page held before the refill has the old title, so this shows that it was dropped and
        // read again.
        QCOMPARE(model.index(row).data().toString(), QStringLiteral("Renamed"));

        // Sorting by title gives another order, and old row numbers would point at other notes:
        // here the reset is needed.
        model.setNotes(*fixture->library, all, {}, store::NoteSort::title, true);
        QCOMPARE(resets.size(), 1);
        const QList<store::NoteSummary> whole =
            fixture->library->notes(all, {}, store::NoteSort::title, true);
        const auto found = std::find_if(whole.begin(), whole.end(),
                                        [&](const store::NoteSummary &note) { return note.id == id; });
        // The expected row comes from a whole read, so the check doesn't depend on where "Renamed"
        // falls among the titles.
        QCOMPARE(model.rowOf(id), int(found - whole.begin()));

        // Rows handed over reset the model too.
        model.setNotes(whole.mid(0, 3));
        QCOMPARE(resets.size(), 2);
        QCOMPARE(model.rowCount(), 3);
        // An id that isn't among the rows gives -1, also when the model knew it a moment ago.
        QCOMPARE(model.rowOf(id), -1);
    }

    // The rows differ in where the model's notes come from, whether the row was read before the
    // save, and whether it shows a snippet from a search.
    void saveUpdatesRowInPlace_data()
    {
        QTest::addColumn<bool>("fromLibrary");
        QTest::addColumn<bool>("readFirst");
        QTest::addColumn<bool>("searchSnippet");
        QTest::newRow("rows, stored snippet") << false << true << false;
        QTest::newRow("rows, search snippet kept") << false << true << true;
        QTest::newRow("library, page read") << true << true << false;
        QTest::newRow("library, page not read yet") << true << false << false;
    }

    void saveUpdatesRowInPlace()
    {
        QFETCH(bool, fromLibrary);
        QFETCH(bool, readFirst);
        QFETCH(bool, searchSnippet);
        NoteListModel model;
        const store::Scope all;
        const QList<store::NoteSummary> whole =
            fixture->library->notes(all, {}, store::NoteSort::created, true);
        QList<store::NoteSummary> rows = whole;
        const int row = 300;
        // The two control characters stand around the matching word, as in a search result. Such a
        // snippet has to outlive a save, or the row would lose the words it was found by.
        const QString searched = QStringLiteral("the \u0002body\u0003 words");
        if (searchSnippet)
            rows[row].snippet = searched;
        if (fromLibrary)
            model.setNotes(*fixture->library, all, {}, store::NoteSort::created, true);
        else
            model.setNotes(rows);
        // Reading the row loads its page. The last data row skips this, so the model then knows
        // the note's place but holds nothing of it.
        if (readFirst)
            QCOMPARE(model.summaryAt(row).id, whole.at(row).id);

        // Changed in memory and not written to the library. A row read from the library afterwards
        // therefore still shows the old values, which tells the two cases below apart.
        store::NoteSummary saved = whole.at(row);
        saved.title = QStringLiteral("Saved title");
        saved.snippet = QStringLiteral("saved words");
        saved.updatedAt = at(200);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.updateNote(saved);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changed.size(), 1);
        // The first and last changed rows are the same, so the view draws just this one again.
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), row);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), row);
        // In Qt an empty list of roles means that all of them may have changed.
        QVERIFY(changed.at(0).at(2).value<QList<int>>().isEmpty());
        if (fromLibrary && !readFirst) {
            // Nothing was held for the row: it is read as stored when shown.
            QCOMPARE(model.summaryAt(row), whole.at(row));
        } else {
            QCOMPARE(model.index(row).data().toString(), QStringLiteral("Saved title"));
            QCOMPARE(model.index(row).data(NoteListModel::UpdatedAtRole).toString(), at(200));
            // The title and time follow the save in either case; just the snippet depends on
            // whether it came from a search.
            QCOMPARE(model.index(row).data(NoteListModel::SnippetRole).toString(),
                     searchSnippet ? searched : QStringLiteral("saved words"));
        }
        // The row after it still holds its own note.
        QCOMPARE(model.index(row + 1).data(NoteListModel::IdRole).toString(), whole.at(row + 1).id);

        // A note that is not listed changes nothing.
        changed.clear();
        // With an id that has no row, the same call must send no signal.
        saved.id = QStringLiteral("not-listed");
        model.updateNote(saved);
        QCOMPARE(changed.size(), 0);
    }

    // A note deleted after the order was read leaves an empty row until the next refill; the rows
    // around it are read as they are.
    void noteGoneBeforeItsPageIsRead()
    {
        // Deletes a note between reading the order and reading its page, as another writer might
        // do.
        NoteListModel model;
        const store::Scope all;
        model.setNotes(*fixture->library, all, {}, store::NoteSort::created, true);
        const QList<store::NoteSummary> before =
            fixture->library->notes(all, {}, store::NoteSort::created, true);
        // On the second page. No row has been asked for yet, so the note is gone by the time that
        // page is read.
        const int row = NoteListModel::kPageSize + 5;
        // The note goes to the Trash first and is deleted for good from there.
        fixture->library->trashNote(before.at(row).id);
        fixture->library->deleteNoteForever(before.at(row).id);
        // The count comes from the order already read, so it stays. Taking the row out while a
        // page is being read would shift the rows below it.
        QCOMPARE(model.rowCount(), int(before.size()));
        // The missing note gives an empty summary, and its blank title is shown as "Untitled".
        QCOMPARE(model.summaryAt(row), store::NoteSummary());
        QCOMPARE(model.index(row).data().toString(), QStringLiteral("Untitled"));
        // The neighbours on both sides are compared whole: a page matched by position instead of
        // id would be off by one after the gap.
        QCOMPARE(model.summaryAt(row - 1), before.at(row - 1));
        QCOMPARE(model.summaryAt(row + 1), before.at(row + 1));
        QCOMPARE(model.rowOf(before.at(row).id), -1);
    }

    void roles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QString>("bodyKind");
        QTest::addColumn<bool>("trashed");
        QTest::addColumn<QString>("matchFile");
        const QString text = QStringLiteral("text");
        QTest::newRow("plain") << QStringLiteral("Plans") << false << text << false << QString();
        QTest::newRow("untitled") << QString() << false << text << false << QString();
        QTest::newRow("pinned paper")
            << QStringLiteral("Sketch") << true << QStringLiteral("paper") << false << QString();
        QTest::newRow("in the Trash") << QStringLiteral("Gone") << false << text << true << QString();
        QTest::newRow("matched in a file")
            << QStringLiteral("Report") << false << text << false << QStringLiteral("scan.pdf");
    }

    void roles()
    {
        QFETCH(QString, title);
        QFETCH(bool, pinned);
        QFETCH(QString, bodyKind);
        QFETCH(bool, trashed);
        QFETCH(QString, matchFile);
        store::NoteSummary note = summary(QStringLiteral("n1"), title);
        note.pinned = pinned;
        note.bodyKind = bodyKind;
        // A note counts as trashed when its time of deletion isn't empty.
        note.deletedAt = trashed ? note.updatedAt : QString();
        note.tagIds = {QStringLiteral("t1"), QStringLiteral("t2")};
        note.coverResourceId = QStringLiteral("r9");
        NoteListModel model;
        // Both are keyed by the note's id: the name of the file in which a search matched, and the
        // id of that resource.
        QHash<QString, QString> files, resources;
        if (!matchFile.isEmpty()) {
            files.insert(note.id, matchFile);
            resources.insert(note.id, QStringLiteral("r1"));
        }
        model.setNotes({note}, files, resources);
        const QModelIndex index = model.index(0);
        const QString shown = title.isEmpty() ? QStringLiteral("Untitled") : title;
        QCOMPARE(index.data().toString(), shown);
        // Read out as one phrase, for example "Pinned, Sketch, " and then the date as the list
        // shows it.
        QCOMPARE(index.data(Qt::AccessibleTextRole).toString(),
                 (pinned ? QStringLiteral("Pinned, ") : QString()) + shown + QStringLiteral(", ") +
                     listDateText(note.updatedAt));
        QCOMPARE(index.data(NoteListModel::IdRole).toString(), note.id);
        QCOMPARE(index.data(NoteListModel::SnippetRole).toString(), note.snippet);
        QCOMPARE(index.data(NoteListModel::UpdatedAtRole).toString(), note.updatedAt);
        QCOMPARE(index.data(NoteListModel::PinnedRole).toBool(), pinned);
        QCOMPARE(index.data(NoteListModel::PaperRole).toBool(), bodyKind == QLatin1String("paper"));
        QCOMPARE(index.data(NoteListModel::TrashedRole).toBool(), trashed);
        QCOMPARE(index.data(NoteListModel::NotebookIdRole).toString(), note.notebookId);
        QCOMPARE(index.data(NoteListModel::TagIdsRole).toStringList(), note.tagIds);
        QCOMPARE(index.data(NoteListModel::CoverRole).toString(), note.coverResourceId);
        QCOMPARE(index.data(NoteListModel::MatchFileRole).toString(), matchFile);
        QCOMPARE(index.data(NoteListModel::MatchResourceRole).toString(),
                 matchFile.isEmpty() ? QString() : QStringLiteral("r1"));
        // A note in the Trash can't be dragged.
        QCOMPARE(bool(model.flags(index) & Qt::ItemIsDragEnabled), !trashed);
        QVERIFY(!index.data(Qt::ToolTipRole).isValid());
        // One past the last role used here: an unknown role must give an invalid value.
        QVERIFY(!index.data(NoteListModel::MatchResourceRole + 1).isValid());
        // Row 1 doesn't exist in a model of one note, so the sibling is an invalid index and has
        // no data.
        QVERIFY(!model.index(0).sibling(1, 0).data().isValid());
        QVERIFY(!(model.flags(QModelIndex()) & Qt::ItemIsDragEnabled));
    }

    void dragData_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        // The order is that of the drag, not of the list: rows 2, 0 and 1 give c, a and b. The
        // text has the titles line by line, with "Untitled" for the blank one.
        QTest::newRow("three in the order dragged")
            << QList<int>{2, 0, 1} << QStringLiteral(R"(["c","a","b"])")
            << QStringLiteral("Third\nUntitled\nSecond");
        QTest::newRow("none") << QList<int>{} << QStringLiteral("[]") << QString();
    }

    void dragData()
    {
        QFETCH(QList<int>, rows);
        QFETCH(QString, json);
        QFETCH(QString, text);
        NoteListModel model;
        model.setNotes({summary("a", {}), summary("b", "Second"), summary("c", "Third")});
        QModelIndexList indexes;
        for (int row : rows)
            indexes.append(model.index(row));
        // An invalid index at the end must be passed over, so the data is the same as without it.
        // In the "none" row it is the only index.
        indexes.append(QModelIndex());
        QCOMPARE(model.mimeTypes(), QStringList{"application/x-velmora-note-ids"});
        // mimeData() gives a new object to its caller, so the test has to own and delete it.
        std::unique_ptr<QMimeData> data(model.mimeData(indexes));
        QCOMPARE(QString::fromUtf8(data->data("application/x-velmora-note-ids")), json);
        QCOMPARE(data->text(), text);
    }

    void listDates_data()
    {
        QTest::addColumn<int>("daysAgo");
        QTest::addColumn<bool>("timeOnly");
        QTest::newRow("today") << 0 << true;
        QTest::newRow("yesterday") << 1 << false;
        QTest::newRow("last year") << 400 << false;
    }

    void listDates()
    {
        QFETCH(int, daysAgo);
        QFETCH(bool, timeOnly);
        // Half past midnight in local time. Two hours ahead of UTC that is 22:30 of the day before
        // in the stored text, so a comparison of UTC days would take today for yesterday.
        const QDateTime local(QDate::currentDate().addDays(-daysAgo), QTime(0, 30));
        const QString text = listDateText(time::isoUtc(local.toMSecsSinceEpoch()));
        QCOMPARE(text, timeOnly ? velm::platform::shortTime(local.time())
                                : QLocale().toString(local.date(), QLocale::ShortFormat));
        // A text that isn't a time gives an empty string, so a row simply shows no date.
        QVERIFY(listDateText(QStringLiteral("not a time")).isEmpty());
    }

    // What each style draws of one row: Compact the title and date on one line, List and Cards
    // the marks, snippet with its matches, the meta line with at most three chips, Cards the cover.
    void rowStyles_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<bool>("coverFile");
        QTest::newRow("list") << 0 << true;
        QTest::newRow("compact") << 1 << true;
        QTest::newRow("cards") << 2 << true;
        QTest::newRow("cards, cover missing") << 2 << false;
    }

    void rowStyles()
    {
        QFETCH(int, style);
        QFETCH(bool, coverFile);
        QTemporaryDir dir;
        const QString coverPath = dir.filePath(QStringLiteral("cover.png"));
        // Twice as wide as it is high, so that fitting it into a square box shows whether it is
        // scaled to cover or to fit inside.
        QImage cover(400, 200, QImage::Format_RGB32);
        cover.fill(Qt::red);
        QVERIFY(cover.save(coverPath));
        int reads = 0;
        // Finds the file for a cover's id and counts the calls. An empty path stands for a cover
        // that has no file.
        NoteListDelegate delegate([&](const QString &id) {
            ++reads;
            return id == QLatin1String("cover") && coverFile ? coverPath : QString();
        });
        delegate.style = style;
        QHash<QString, store::Tag> tags;
        // The tags' ids are "t" and the name, which lets the test recognise chips among the drawn
        // texts later on.
        for (const char *name : {"Eel", "Ant", "Dog", "Cat", "Bee"})
            tags.insert(QLatin1String("t") + QLatin1String(name),
                        store::Tag{QLatin1String("t") + QLatin1String(name), QLatin1String(name), {}, {}});
        delegate.setLookups({{QStringLiteral("nb"), QStringLiteral("Travel")}}, tags);

        store::NoteSummary note = summary(QStringLiteral("n1"), QStringLiteral("Trip"));
        note.pinned = true;
        note.bodyKind = QStringLiteral("paper");
        note.snippet = QStringLiteral("pack the \u0002tent\u0003 early");
        // Six ids, of which "tUnknown" isn't among the tags given. Five are left: three chips and
        // "+2". Counting the unknown one would give "+3".
        note.tagIds = {"tAnt", "tBee", "tCat", "tDog", "tEel", "tUnknown"};
        note.coverResourceId = QStringLiteral("cover");
        NoteListModel model;
        model.setNotes({note});

        QStyleOptionViewItem option;
        // No view fills in the option here, so font and palette are set by hand.
        option.font = QApplication::font();
        option.palette = QApplication::palette();
        const int h = QFontMetrics(option.font).height();
        const QSize hint = delegate.sizeHint(option, model.index(0));
        // The hint's width doesn't depend on the text. The heights follow the font: four lines and
        // 26 pixels for List, one line and 14 for Compact, at least 84 pixels for Cards.
        QCOMPARE(hint.width(), 200);
        if (style == 0)
            QCOMPARE(hint.height(), 4 * h + 26);
        if (style == 1)
            QCOMPARE(hint.height(), h + 14);
        if (style == 2)
            QVERIFY(hint.height() >= 84);
        // High enough for the four lines of List in each style, and 900 wide, so that texts and
        // chips have room and none is cut short.
        option.rect = QRect(0, 0, 900, std::max(hint.height(), 4 * h + 26));

        RecordingDevice device(option.rect.size());
        {
            // The painter has a block of its own, so it has ended before the record is read.
            QPainter painter(&device);
            delegate.paint(&painter, option, model.index(0));
        }
        const RecordingEngine &drawn = device.engine;
        const QString joined = drawn.texts.join(u'|');
        QVERIFY2(drawn.texts.contains(QStringLiteral("Trip")), qPrintable(joined));
        // The marks come first: the pin, then the Paper Note mark, each a glyph that the font it is
        // drawn in has (the icon font's own, or its stand-in where the icon font is missing).
        const int pin = 0;
        const int paper = 1;
        // The title must be the third text, which fixes the order: two marks and then the title.
        QVERIFY2(drawn.texts.size() > 2 && drawn.texts.at(2) == QStringLiteral("Trip"), qPrintable(joined));
        for (const int mark : {pin, paper}) {
            const QString text = drawn.texts.at(mark);
            QVERIFY2(velm::platform::fontDraws(drawn.fonts.at(mark), text), qPrintable(text));
            // U+E000 to U+F8FF is a private range in which icon fonts keep their glyphs. Without
            // the icon font a mark has to be an ordinary character, or an empty box would be
            // drawn.
            if (!velm::platform::iconFontInstalled())
                QVERIFY2(text.at(0).unicode() < 0xE000 || text.at(0).unicode() > 0xF8FF, qPrintable(text));
        }
        QCOMPARE_NE(drawn.texts.at(pin), drawn.texts.at(paper));
        // The marks stand 18 pixels apart, and the first one starts at 18, which is 6 and 12 from
        // the row's left edge.
        QCOMPARE(drawn.positions.at(paper).x() - drawn.positions.at(pin).x(), 18.0);
        QCOMPARE(drawn.positions.at(pin).x(), 6.0 + 12.0);
        const QString date = listDateText(note.updatedAt);
        if (style == 1) {
            // Two marks, the title and the date, and nothing else: no snippet, chips or cover. The
            // cover's file isn't even asked for.
            QCOMPARE(drawn.texts.size(), 4);
            QVERIFY(drawn.texts.contains(date));
            QVERIFY(drawn.images.isEmpty());
            QCOMPARE(reads, 0);
            return;
        }
        // The match is its own run in bold, between the plain words.
        QVERIFY2(drawn.texts.contains(QStringLiteral("tent")), qPrintable(joined));
        // The date and the notebook's name are drawn as one text with a dot between them.
        QVERIFY2(drawn.texts.contains(date + QStringLiteral(" \u00B7 Travel")), qPrintable(joined));
        // Keeps those texts that give a known tag id when "t" is put before them, in the order
        // drawn. "Ant" leads to "tAnt", while "tent" would need "ttent".
        QStringList chips;
        for (const QString &text : drawn.texts)
            if (tags.contains(QLatin1String("t") + text))
                chips.append(text);
        QCOMPARE(chips, (QStringList{"Ant", "Bee", "Cat"}));
        QVERIFY2(drawn.texts.contains(QStringLiteral("+2")), qPrintable(joined));
        // Just Cards with an existing file draws an image; a missing cover leaves the row without
        // one.
        QCOMPARE(drawn.images.size(), style == 2 && coverFile ? 1 : 0);
        if (style == 2 && coverFile) {
            // Scaled to cover the 64-pixel box at the right, centred on it.
            const QRectF image = drawn.images.first();
            // The 400 by 200 cover is scaled until its shorter side fills the 64 pixels, which
            // makes it 128 wide. Fitted inside the box it would be 64 by 32.
            QCOMPARE(image.height(), 64.0);
            QCOMPARE(image.width(), 128.0);
            // right() is 899, so the row ends at 900. Less 6 and 10, the box ends at 884 and its
            // middle is at 852. The image reaches from 788 to 916, past the box on both sides.
            QCOMPARE(image.center().x(), option.rect.right() + 1 - 6 - 10 - 32.0);
        }
        if (style == 2) {
            // The thumbnail, failures included, is read once per key.
            QPainter again(&device);
            // Paints the same row again with the same delegate. One call in all means that the
            // result is kept, also when there was no file to read.
            delegate.paint(&again, option, model.index(0));
            QCOMPARE(reads, 1);
        }
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::tst_NoteList)
#include "tst_notelist.moc"
