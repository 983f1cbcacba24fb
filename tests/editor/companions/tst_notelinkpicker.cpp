/*
 * Tests the popup that searches notes and reports the one picked. The picker asks a NoteLinking
 * object for notes that fit its filter; here Notes answers from a short list and records each
 * filter it was asked for. Keys are sent to the picker's text field, and the outcome is read from
 * its two signals, chosen and cancelled.
 */
#include "editor/companions/notelinkpicker.h"
#include "tests/testmain.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

namespace tst_notelinkpicker {

using velm::editor::NoteLinkCandidate;
using velm::editor::NoteLinkPicker;

namespace {

// Notes whose titles contain the filter, in the order given; the filters asked are kept.
class Notes : public velm::editor::NoteLinking {
public:
    QList<NoteLinkCandidate> all;
    QStringList asked;

    QList<NoteLinkCandidate> findNotes(const QString &filter) override
    {
        asked.append(filter);
        QList<NoteLinkCandidate> found;
        for (const NoteLinkCandidate &note : all)
            if (note.title.contains(filter, Qt::CaseInsensitive))
                found.append(note);
        return found;
    }
    std::optional<QString> noteTitle(const QString &) override { return std::nullopt; }
};

// An empty filter finds all three, since contains() is true for an empty string; "alp" finds n1
// and n3 but not n2, which has no title.
Notes sampleNotes()
{
    Notes notes;
    notes.all = {{QStringLiteral("n1"), QStringLiteral("Alpha"), QStringLiteral("Work")},
                 {QStringLiteral("n2"), QString(), QString()},
                 {QStringLiteral("n3"), QStringLiteral("Alpine"), QString()}};
    return notes;
}

} // namespace

class TestNoteLinkPicker : public QObject {
    Q_OBJECT

private slots:
    void listsAndChooses_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("chosenId");

        QTest::newRow("first match") << "" << QList<int>{Qt::Key_Return} << "n1";
        QTest::newRow("down") << "" << QList<int>{Qt::Key_Down, Qt::Key_Return} << "n2";
        QTest::newRow("down past the end")
            << "alp" << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return} << "n3";
        QTest::newRow("up on the first row") << "" << QList<int>{Qt::Key_Up, Qt::Key_Return} << "n1";
        // With no row to choose, Return must not send chosen; after the Escape that follows,
        // cancelled has been sent exactly once.
        QTest::newRow("nothing matches") << "zzz" << QList<int>{Qt::Key_Return, Qt::Key_Escape} << "";
        QTest::newRow("escape") << "" << QList<int>{Qt::Key_Escape} << "";
    }

    void listsAndChooses()
    {
        QFETCH(QString, filter);
        QFETCH(QList<int>, keys);
        QFETCH(QString, chosenId);

        Notes notes = sampleNotes();
        QWidget parent;
        // The parent deletes the picker. notes is declared before the parent and so outlives both,
        // which the picker's pointer to it needs.
        auto *picker = new NoteLinkPicker(&notes, filter, &parent);
        QSignalSpy chosen(picker, &NoteLinkPicker::chosen);
        QSignalSpy cancelled(picker, &NoteLinkPicker::cancelled);
        picker->popup(QPoint(10, 10));
        QCOMPARE(notes.asked.last(), filter);
        auto *field = picker->findChild<QLineEdit *>();
        // The filter is filled in and fully selected, so typing replaces it.
        QCOMPARE(field->selectedText(), filter);
        for (int key : keys)
            QTest::keyClick(field, Qt::Key(key));
        QCOMPARE(chosen.size(), chosenId.isEmpty() ? 0 : 1);
        QCOMPARE(cancelled.size(), chosenId.isEmpty() ? 1 : 0);
        if (!chosenId.isEmpty())
            QCOMPARE(chosen.first().first().value<NoteLinkCandidate>().id, chosenId);
    }

    void untitledNotesShowAsUntitled()
    {
        Notes notes = sampleNotes();
        NoteLinkPicker picker(&notes, QString(), nullptr);
        auto *list = picker.findChild<QListWidget *>();
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), QStringLiteral("Alpha\nWork"));
        // The visible text puts Work on a second line; the text for screen readers joins the two
        // with a comma.
        QCOMPARE(list->item(0)->data(Qt::AccessibleTextRole).toString(), QStringLiteral("Alpha, Work"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("Untitled"));
    }

    // The picker accepts a null note source and treats it as one without results: the label shows
    // in place of the list.
    void withoutNotesShowsTheEmptyLabel()
    {
        NoteLinkPicker picker(nullptr, QStringLiteral("x"), nullptr);
        picker.show();
        QVERIFY(picker.findChild<QLabel *>()->isVisible());
        QVERIFY(!picker.findChild<QListWidget *>()->isVisible());
    }
};

VELM_TEST_MAIN(TestNoteLinkPicker)

#include "tst_notelinkpicker.moc"

} // namespace tst_notelinkpicker
