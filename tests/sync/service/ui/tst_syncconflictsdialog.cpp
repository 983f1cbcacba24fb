// The conflicts dialog over a real sync service: its rows, their texts from outside shown as they
// stand, the choices settling conflicts in the library, and a change that alters nothing.

#include "sync/service/ui/syncconflictsdialog.h"

#include "document/timecodec.h"
#include "platform/clocktime.h"
#include "store/core/library.h"
#include "sync/service/syncservice.h"
#include "tests/testmain.h"
#include "storagefixture.h"

#include <QDateTime>
#include <QBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

namespace tst_syncconflictsdialog {

using namespace velm;
using namespace velm::app;

namespace {

// Gathers the texts in the order findChildren walks the widget tree, at any depth, so the expected
// lists in the tests also pin the order in which the labels were made. Labels without text are
// left out and never show up as an empty entry.
QStringList labelTexts(QWidget *widget)
{
    QStringList texts;
    for (QLabel *label : widget->findChildren<QLabel *>()) {
        // isVisibleTo() asks whether the label would show once the widget is shown. It therefore
        // works on a dialog that was never shown, as in conflictRows, and still leaves out labels
        // hidden on their own account.
        if (!label->text().isEmpty() && label->isVisibleTo(widget))
            texts.append(label->text());
    }
    return texts;
}

// Works like labelTexts but keeps a button with an empty text, so an unlabelled button would fail
// a comparison instead of going unnoticed.
QStringList buttonTexts(QWidget *widget)
{
    QStringList texts;
    for (QPushButton *button : widget->findChildren<QPushButton *>()) {
        if (button->isVisibleTo(widget))
            texts.append(button->text());
    }
    return texts;
}

// Matches the whole text and returns the buttons in tree order, so front() is taken as the topmost
// row's. Two results compare by pointer and position, which is how sameConflictsKeepTheirRows
// tells kept buttons from rebuilt ones. A rebuild can replace the buttons, so callers ask again
// after each change rather than hold on to old results.
QList<QPushButton *> visibleButtons(QWidget *widget, const QString &text)
{
    QList<QPushButton *> found;
    for (QPushButton *button : widget->findChildren<QPushButton *>()) {
        if (button->isVisibleTo(widget) && button->text() == text)
            found.append(button);
    }
    return found;
}

// Needs the dialog to have a scroll area, and takes the first one found. Several tests keep this
// pointer across changed(), so the dialog has to refill this same widget and not swap in another.
QWidget *rowsOf(SyncConflictsDialog &dialog)
{
    return dialog.findChild<QScrollArea *>()->widget();
}

} // namespace

// Most tests put a lambda in the service's conflictSource that returns a local list or conflict,
// then edit that list and emit changed() by hand. Only settlingThroughTheService goes through a
// library. The service is declared before the dialog in each test, so the dialog is destroyed
// first and never outlives the service it was given.
class TestSyncConflictsDialog : public QObject {
    Q_OBJECT

private slots:
    void frame()
    {
        // No conflictSource is set here, so the dialog also has to open on a service without one.
        storage::SyncService service(std::nullopt);
        SyncConflictsDialog dialog(&service, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Sync Conflicts"));
        QCOMPARE(dialog.minimumSize(), QSize(640, 340));
        QCOMPARE(dialog.layout()->contentsMargins(), QMargins(24, 20, 24, 16));
        // value(0) gives null when there is no label, and the check below then ends the test. The
        // heading has to come before every other label in the tree.
        auto *heading = dialog.findChildren<QLabel *>().value(0);
        QVERIFY(heading);
        QCOMPARE(heading->text(), QStringLiteral("Sync Conflicts"));
        QCOMPARE(heading->font().pixelSize(), 20);
        QCOMPARE(heading->textFormat(), Qt::PlainText);
        // Done closes the dialog as accepted.
        dialog.show();
        QPushButton *done = visibleButtons(&dialog, QStringLiteral("Done")).value(0);
        QVERIFY(done);
        // A dialog's result starts as Rejected, so reading Accepted afterwards shows that the
        // button set it.
        done->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // The kind travels as an int so that -1 can stand for an empty list. The labels column holds
    // the title, or the kind's name when there is none, followed by the detail line.
    void conflictRows_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("detected");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("buttons");
        const QString at = QStringLiteral("2026-03-09T08:30:00Z");
        // The expected time goes through the same formatter and the local zone, so the rows pass
        // in any zone: one hour ahead of UTC, both sides show 09:30 for this 08:30.
        const QString shownAt =
            velm::platform::shortDateTime(QDateTime(QDate(2026, 3, 9), QTime(8, 30), Qt::UTC).toLocalTime());
        QTest::newRow("note with a title")
            << int(sync::Kind::note) << "Plans"
            << "Laptop" << at << QStringList{"Plans", "Note · also changed on Laptop · " + shownAt}
            << QStringList{"Open Note", "Use Other Version", "Keep This Version"};
        // A time that can't be read leaves its part empty, and the detail line then ends in the
        // separator and a space. A series isn't a note, so there is no Open Note button.
        QTest::newRow("untitled series, no device, bad time")
            << int(sync::Kind::series) << ""
            << ""
            << "yesterday"
            << QStringList{"Repeating task", "Repeating task · also changed on another device · "}
            << QStringList{"Use Other Version", "Keep This Version"};
        QTest::newRow("untitled resource")
            << int(sync::Kind::resource) << "" << "Phone" << at
            << QStringList{"Attachment", "Attachment · also changed on Phone · " + shownAt}
            << QStringList{"Use Other Version", "Keep This Version"};
        QTest::newRow("untitled event link")
            << int(sync::Kind::eventLink) << "" << "" << at
            << QStringList{"Event link", "Event link · also changed on another device · " + shownAt}
            << QStringList{"Use Other Version", "Keep This Version"};
        // Without the closing Z the time counts as unreadable, and the line ends after the
        // separator just as it does for "yesterday".
        QTest::newRow("time without its zone") << int(sync::Kind::tag) << "Work" << "Phone" << "2026-03-09T08:30:00"
                                               << QStringList{"Work", "Tag · also changed on Phone · "}
                                               << QStringList{"Use Other Version", "Keep This Version"};
        QTest::newRow("markup in the title and device")
            << int(sync::Kind::note) << "<b>x</b>" << "<i>Pad</i>" << at
            << QStringList{"<b>x</b>", "Note · also changed on <i>Pad</i> · " + shownAt}
            << QStringList{"Open Note", "Use Other Version", "Keep This Version"};
        QTest::newRow("no conflicts") << -1 << "" << "" << "" << QStringList{"No conflicts."} << QStringList{};
    }

    void conflictRows()
    {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, device);
        QFETCH(QString, detected);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, buttons);
        storage::SyncService service(std::nullopt);
        QList<store::SyncConflict> conflicts;
        if (kind >= 0) {
            store::SyncConflict conflict;
            conflict.id = QStringLiteral("c1");
            conflict.kind = sync::Kind(kind);
            conflict.itemId = QStringLiteral("item");
            // An empty column leaves the optional unset, so the fallback wordings are reached
            // through a missing device or title.
            if (!device.isEmpty())
                conflict.device = device;
            conflict.detectedAt = detected;
            if (!title.isEmpty())
                conflict.title = title;
            conflicts.append(conflict);
        }
        // Has to be set before the dialog is built, because the rows are checked below without any
        // changed() in between. The list is captured by reference, so clearing it later changes
        // what the next read returns.
        service.conflictSource = [&] { return conflicts; };
        SyncConflictsDialog dialog(&service, nullptr);
        QWidget *rows = rowsOf(dialog);
        QCOMPARE(labelTexts(rows), labels);
        QCOMPARE(buttonTexts(rows), buttons);
        // Texts from other devices are never read as markup.
        for (QLabel *label : rows->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        // The tooltip says "the other device" where the detail line says "another device". With no
        // conflicts there is no such button and the loop does nothing.
        for (QPushButton *button : visibleButtons(rows, QStringLiteral("Use Other Version"))) {
            const QString expected = QStringLiteral("Replace this PC's version with the one from %1")
                                         .arg(device.isEmpty() ? QStringLiteral("the other device") : device);
            QTextDocument shown;
            shown.setHtml(button->toolTip());
            // A tooltip that Qt would take for rich text is compared as the reader sees it, after
            // rendering. An unescaped <i>Pad</i> would lose its tags there and read "from Pad",
            // which fails; an escaped one comes back whole.
            QCOMPARE(Qt::mightBeRichText(button->toolTip()) ? shown.toPlainText() : button->toolTip(), expected);
        }
        if (kind < 0) {
            auto *none = rows->findChild<QLabel *>();
            QCOMPARE(none->alignment(), Qt::AlignCenter);
            QVERIFY(none->isEnabled() && none->property("secondary").toBool());
            // The message takes the spare height, which together with its centred alignment keeps
            // it in the middle of the area. The cast relies on the rows lying in a box layout.
            QCOMPARE(static_cast<QBoxLayout *>(rows->layout())->stretch(0), 1);
        }
        // A resolved conflict leaves the list; the next change rebuilds it.
        conflicts.clear();
        // The check follows without running the event loop, so the rebuild has to happen inside
        // the signal. Old rows may still await deletion, but they must already be hidden or out of
        // this widget.
        emit service.changed();
        QCOMPARE(labelTexts(rows), QStringList{"No conflicts."});
    }

    // Two conflicts on one note and one on another, in the library: three rows; taking the other
    // version of the first note settles both of its conflicts and leaves one row, keeping this
    // version of the other settles the last, and the list says there are none.
    void settlingThroughTheService()
    {
        testing::StorageRig rig(std::nullopt);
        const QString noteId = rig.library->createNote({}, QStringLiteral("Mine")).id;
        const QString otherId = rig.library->createNote({}, QStringLiteral("Other")).id;
        // The other version is the note's own payload with only the title changed, so it is a
        // complete item that can take the note's place.
        store::SyncItem theirs = rig.library->itemPayload(sync::Kind::note, noteId);
        QJsonObject payload = theirs.payload.toObject();
        payload[QStringLiteral("title")] = QStringLiteral("Theirs");
        theirs.payload = payload;
        rig.library->recordConflict(theirs, QStringLiteral("Laptop"));
        // The second conflict on the same note carries the unchanged title "Mine" and no device.
        // Settling the first has to clear this one too.
        rig.library->recordConflict(rig.library->itemPayload(sync::Kind::note, noteId), std::nullopt);
        rig.library->recordConflict(rig.library->itemPayload(sync::Kind::note, otherId), QStringLiteral("Phone"));
        rig.start();
        // The service may take up the recorded conflicts only after the event loop has run, hence
        // the waiting comparison.
        QTRY_COMPARE(rig.service->conflicts().size(), 3);

        SyncConflictsDialog dialog(rig.service.get(), nullptr);
        QWidget *rows = rowsOf(dialog);
        QCOMPARE(visibleButtons(rows, QStringLiteral("Use Other Version")).size(), 3);
        QCOMPARE(visibleButtons(rows, QStringLiteral("Open Note")).size(), 3);

        // The top row has to be the first conflict recorded, the one from Laptop. Taking the
        // version of the second would leave the title at "Mine" and fail the title check below.
        QTest::mouseClick(visibleButtons(rows, QStringLiteral("Use Other Version")).front(), Qt::LeftButton);
        // Three rows become one: both conflicts on the first note go, and the one on the other
        // note stays.
        QTRY_COMPARE(visibleButtons(rows, QStringLiteral("Use Other Version")).size(), 1);
        QCOMPARE(rig.library->conflicts().size(), size_t(1));
        QCOMPARE(rig.library->note(noteId).summary.title, QStringLiteral("Theirs"));
        // The library stamps the detection time while the test runs, so the expected text is built
        // from the stored value. The size check above makes front() valid here.
        QVERIFY(labelTexts(rows).contains(QStringLiteral("Note · also changed on Phone · ") +
                                          velm::platform::shortDateTime(
                                              QDateTime::fromMSecsSinceEpoch(
                                                  *time::parseIsoUtc(rig.library->conflicts().front().detectedAt))
                                                  .toLocalTime())));

        QTest::mouseClick(visibleButtons(rows, QStringLiteral("Keep This Version")).front(), Qt::LeftButton);
        QTRY_COMPARE(labelTexts(rows), QStringList{"No conflicts."});
        // The library is checked apart from the rows, since an empty list on screen alone wouldn't
        // prove that the conflict was settled in storage.
        QVERIFY(rig.library->conflicts().empty());
        QCOMPARE(rig.library->note(otherId).summary.title, QStringLiteral("Other"));
        QVERIFY(rig.host.warnings.isEmpty());
    }

    // Open Note asks for the note and closes the dialog; only notes have it.
    void openNoteAsksAndCloses()
    {
        storage::SyncService service(std::nullopt);
        // The kind is left at its default, which has to be a note: otherwise there would be no
        // Open Note button and front() would be called on an empty list.
        store::SyncConflict conflict;
        conflict.id = QStringLiteral("c1");
        conflict.itemId = QStringLiteral("n1");
        service.conflictSource = [&] { return QList<store::SyncConflict>{conflict}; };
        SyncConflictsDialog dialog(&service, nullptr);
        QSignalSpy asked(&dialog, &SyncConflictsDialog::openNote);
        // Shown first, so that being invisible at the end means the dialog closed and not that it
        // never opened.
        dialog.show();
        QTest::mouseClick(visibleButtons(rowsOf(dialog), QStringLiteral("Open Note")).front(), Qt::LeftButton);
        QCOMPARE(asked.size(), 1);
        // The outer front() is the first emission and the inner one its first argument. The signal
        // carries the item's id, "n1", and not the conflict's, "c1".
        QCOMPARE(asked.front().front().toString(), QStringLiteral("n1"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }

    // The service says changed after every pass: the same conflicts keep the rows as they are, so a
    // button under the pointer or with the focus stays; another list rebuilds them.
    void sameConflictsKeepTheirRows()
    {
        storage::SyncService service(std::nullopt);
        QList<store::SyncConflict> conflicts;
        // The two conflicts differ in nothing but their id, so their rows read exactly alike.
        for (const char *id : {"c1", "c2"}) {
            store::SyncConflict conflict;
            conflict.id = QString::fromLatin1(id);
            conflict.itemId = QStringLiteral("n1");
            conflicts.append(conflict);
        }
        service.conflictSource = [&] { return conflicts; };
        SyncConflictsDialog dialog(&service, nullptr);
        const QList<QPushButton *> before = visibleButtons(rowsOf(dialog), QStringLiteral("Keep This Version"));
        QCOMPARE(before.size(), 2);
        emit service.changed();
        // Lets a rebuild that was put off to the event loop happen before the buttons are
        // compared.
        QCoreApplication::processEvents();
        QCOMPARE(visibleButtons(rowsOf(dialog), QStringLiteral("Keep This Version")), before);
        // The same conflicts read again into a list of their own.
        conflicts = QList<store::SyncConflict>(conflicts.cbegin(), conflicts.cend());
        emit service.changed();
        QCOMPARE(visibleButtons(rowsOf(dialog), QStringLiteral("Keep This Version")), before);

        // Only the order of the ids changes, and no visible text does. The dialog has to notice it
        // all the same, because each row's buttons act on one particular conflict.
        std::swap(conflicts[0], conflicts[1]);
        emit service.changed();
        QVERIFY(visibleButtons(rowsOf(dialog), QStringLiteral("Keep This Version")) != before);
    }

    // A long list makes its rows as it is read. Scrolled, and tabbed, to its end, it shows every
    // conflict as a row of widgets for each did: the same texts, buttons and tooltips, in order.
    void longListReadsLikeEveryRow()
    {
        storage::SyncService service(std::nullopt);
        const sync::Kind kinds[] = {sync::Kind::note, sync::Kind::task, sync::Kind::series, sync::Kind::resource};
        QList<store::SyncConflict> conflicts;
        // The remainders mix the cases: every third conflict has no device and every fifth no
        // readable time, while even ones have a title, which here means the notes and series.
        // Conflict 7 is a resource from "Device <7>" with a good time and no title, so its row
        // starts with "Attachment". The angle brackets have to come through labels and tooltips
        // unchanged.
        for (int i = 0; i < 130; ++i) {
            store::SyncConflict conflict;
            conflict.id = QStringLiteral("c%1").arg(i);
            conflict.kind = kinds[i % 4];
            conflict.itemId = QStringLiteral("item%1").arg(i);
            if (i % 3 != 0)
                conflict.device = QStringLiteral("Device <%1>").arg(i);
            conflict.detectedAt = i % 5 == 0 ? QStringLiteral("not a time") : QStringLiteral("2026-03-09T08:30:00Z");
            if (i % 2 == 0)
                conflict.title = QStringLiteral("Title %1").arg(i);
            conflicts.append(conflict);
        }
        service.conflictSource = [&] { return conflicts; };
        // What one row of the list showed for a conflict: its labels, then its buttons with their tooltips.
        const QString shownAt =
            velm::platform::shortDateTime(QDateTime(QDate(2026, 3, 9), QTime(8, 30), Qt::UTC).toLocalTime());
        // Builds the texts expected of one row, with the tooltip straight after its button, in the
        // same order shownRows collects them. The kind's name comes from the functions that
        // kindNames and capitalizing check on their own.
        const auto rowOf = [&](const store::SyncConflict &conflict) {
            const QString kind = capitalizedFirst(itemKindName(conflict.kind));
            const QString device = conflict.device.value_or(QString());
            QStringList row{conflict.title.value_or(kind),
                            QStringLiteral("%1 · also changed on %2 · %3")
                                .arg(kind, device.isEmpty() ? QStringLiteral("another device") : device,
                                     conflict.detectedAt == QStringLiteral("not a time") ? QString() : shownAt)};
            if (conflict.kind == sync::Kind::note)
                row << QStringLiteral("Open Note");
            row << QStringLiteral("Use Other Version")
                << QStringLiteral("Replace this PC's version with the one from %1")
                       .arg(device.isEmpty() ? QStringLiteral("the other device") : device)
                << QStringLiteral("Keep This Version");
            return row;
        };
        // Walks the layout and not the widget tree, so each row gives one list and the rows come
        // in layout order. Unlike labelTexts it doesn't ask about visibility, and so counts every
        // row made so far, scrolled out of view or not.
        const auto shownRows = [](QWidget *rows) {
            QList<QStringList> shown;
            auto *layout = static_cast<QBoxLayout *>(rows->layout());
            for (int i = 0; i < layout->count(); ++i) {
                QWidget *row = layout->itemAt(i)->widget();
                // Layout items such as stretches and spacers hold no widget and aren't rows.
                if (!row)
                    continue;
                QStringList texts;
                for (QLabel *label : row->findChildren<QLabel *>()) {
                    if (!label->text().isEmpty()) {
                        texts << label->text();
                        // No expected row contains this marker, so a label that isn't plain text
                        // fails the comparison and is named in the output.
                        if (label->textFormat() != Qt::PlainText)
                            texts << QStringLiteral("(rich text)");
                    }
                }
                for (QPushButton *button : row->findChildren<QPushButton *>()) {
                    texts << button->text();
                    if (!button->toolTip().isEmpty()) {
                        QTextDocument tip;
                        tip.setHtml(button->toolTip());
                        texts << (Qt::mightBeRichText(button->toolTip()) ? tip.toPlainText() : button->toolTip());
                    }
                }
                shown.append(texts);
            }
            return shown;
        };

        SyncConflictsDialog dialog(&service, nullptr);
        dialog.resize(700, 400);
        dialog.show();
        // How many rows are made depends on how much of the list is on view, so the count below
        // only means something once the window is up at its size.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QWidget *rows = rowsOf(dialog);
        QCoreApplication::processEvents();
        const qsizetype opened = shownRows(rows).size();
        // Some rows but not all 130 may exist at this point. If all did, the tabbing below would
        // no longer show that rows are made on the way. The message gives the count on failure.
        QVERIFY2(opened > 0 && opened < conflicts.size(), qPrintable(QString::number(opened)));

        // The keyboard reaches the last conflict's last button.
        QPushButton *first = visibleButtons(rows, QStringLiteral("Open Note")).front();
        first->setFocus();
        QPushButton *last = nullptr;
        // The 33 notes have three buttons each and the other 97 conflicts two, 293 in all. If only
        // those take the focus, the last is 292 presses from the first, so 600 leaves room for
        // other stops and still ends the loop when the focus goes round in circles.
        for (int press = 0; press < 600 && !last; ++press) {
            // The key goes to whatever has the focus now, and the events are run after each press
            // so that rows added in answer to it exist before the next one.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCoreApplication::processEvents();
            auto *focused = qobject_cast<QPushButton *>(QApplication::focusWidget());
            // The order of the conditions matters: itemAt(129) gives null while the layout is
            // shorter, so the row count is checked before its widget is read. The index also
            // relies on the rows filling the layout from the front, with any spacer after them.
            if (focused && focused->parentWidget() && focused->text() == QStringLiteral("Keep This Version") &&
                shownRows(rows).size() == conflicts.size() &&
                focused->parentWidget() == static_cast<QBoxLayout *>(rows->layout())->itemAt(129)->widget())
                last = focused;
        }
        QVERIFY(last);

        QList<QStringList> expected;
        for (const store::SyncConflict &conflict : conflicts)
            expected.append(rowOf(conflict));
        QCOMPARE(shownRows(rows), expected);

        // Settling one rebuilds the list with every row read so far, keeping its place.
        conflicts.removeAt(64);
        // Both lists drop the same place, leaving 129 rows. They are compared straight after the
        // signal, so the rebuild has to make them all at once and not start again with only the
        // first few.
        expected.removeAt(64);
        emit service.changed();
        QCOMPARE(shownRows(rows), expected);
    }

    // The names are lower case, ready for the middle of a sentence; a row passes them through
    // capitalizedFirst. Some differ from the enumerator: a resource is an "attachment" and a local
    // event just an "event".
    void kindNames_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("stack") << int(sync::Kind::stack) << "stack";
        QTest::newRow("notebook") << int(sync::Kind::notebook) << "notebook";
        QTest::newRow("tag") << int(sync::Kind::tag) << "tag";
        QTest::newRow("resource") << int(sync::Kind::resource) << "attachment";
        QTest::newRow("signature") << int(sync::Kind::signature) << "signature";
        QTest::newRow("series") << int(sync::Kind::series) << "repeating task";
        QTest::newRow("task") << int(sync::Kind::task) << "task";
        QTest::newRow("reminder") << int(sync::Kind::reminder) << "reminder";
        QTest::newRow("local event") << int(sync::Kind::localEvent) << "event";
        QTest::newRow("note") << int(sync::Kind::note) << "note";
        QTest::newRow("event link") << int(sync::Kind::eventLink) << "event link";
        // A value without a name of its own still has to give a readable word, not an empty text.
        QTest::newRow("unknown") << 99 << "item";
    }

    void kindNames()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QCOMPARE(itemKindName(sync::Kind(kind)), name);
    }

    // Only the first character is raised and the rest stays as it was, so "eVENT" becomes "EVENT"
    // and not "Event". The empty text has no first character and must come back empty, and the
    // accented row shows that letters outside ASCII are raised too.
    void capitalizing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("word") << "repeating task" << "Repeating task";
        QTest::newRow("rest kept") << "eVENT" << "EVENT";
        QTest::newRow("accented") << "été" << "Été";
    }

    void capitalizing()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(capitalizedFirst(text), expected);
    }
};

} // namespace tst_syncconflictsdialog

VELM_TEST_MAIN(tst_syncconflictsdialog::TestSyncConflictsDialog)
#include "tst_syncconflictsdialog.moc"
