// Drops onto each kind of sidebar row, and what the main window makes of them in the library.
#include "apps/windows/mainwindow.h"
#include "notes/sidebartree.h"
#include "store/core/library.h"
#include "windowtestbed.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTreeWidgetItemIterator>
#include <QTest>

namespace velm::app {

// Plays whole drags against the sidebar of a real main window and reads the outcome back from the
// library, not from the tree. A test fills the library, builds and shows the window, then calls
// drop(), which finds the row by kind and id and sends it the enter, move and drop events. The
// window has to be exposed first, because the drop point comes from the row's place in the
// viewport. The library and window are shared with the base class, so the helpers work on whatever
// the running test has set up.
class TestSidebarDrops : public testbed::WindowTestCase {
    Q_OBJECT

    QTreeWidgetItem *row(SidebarTree *tree, const QString &kind, const QString &id)
    {
        // Goes through nested rows too and takes the first match. A row without an id, such as
        // Trash, is found with an empty string, since unset item data also reads as an empty
        // string.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->data(0, Qt::UserRole + 1).toString() == kind &&
                (*it)->data(0, Qt::UserRole + 2).toString() == id)
                return *it;
        return nullptr;
    }

    // Drops the data on the row as a user would at the end of a drag.
    void drop(const QString &kind, const QString &id, const QString &type, const QByteArray &payload)
    {
        // A failed check here returns from this helper alone; the test that called it is marked as
        // failed but runs on.
        auto *tree = window->findChild<SidebarTree *>(QStringLiteral("sidebar"));
        QVERIFY(tree);
        QTreeWidgetItem *target = row(tree, kind, id);
        QVERIFY2(target, qPrintable(kind + "/" + id));
        // Scrolling comes before the rectangle is read, because visualItemRect() gives viewport
        // coordinates that change with the scroll position.
        tree->scrollToItem(target);
        QMimeData data;
        data.setData(type, payload);
        const QPoint at = tree->visualItemRect(target).center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        // The enter event must come first: Qt passes drag moves on to a widget that accepted the
        // enter.
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &move);
        // The move is checked before the drop is sent. The message gives the point and the
        // viewport's size, which tells a row lying out of view from a payload the row refused.
        QVERIFY2(move.isAccepted(), qPrintable(QStringLiteral("over %1 at %2,%3 of %4x%5")
                                                   .arg(target->text(0))
                                                   .arg(at.x())
                                                   .arg(at.y())
                                                   .arg(tree->viewport()->width())
                                                   .arg(tree->viewport()->height())));
        QDropEvent event(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &event);
        QVERIFY(event.isAccepted());
    }

    // A tag at the top level has an empty parent, so a tag that no longer exists needs an answer
    // of its own: "(gone)" keeps a deleted tag from passing as a top-level one.
    QString tagParent(const QString &tagId)
    {
        for (const store::Tag &tag : library->tags())
            if (tag.id == tagId)
                return tag.parentId;
        return QStringLiteral("(gone)");
    }

private slots:
    void notes_data()
    {
        // The table holds the kind alone; the ids don't exist until the test has filled the
        // library.
        QTest::addColumn<QString>("kind");
        QTest::newRow("notebook") << "notebook";
        QTest::newRow("tag") << "tag";
        QTest::newRow("trash") << "trash";
    }

    void notes()
    {
        QFETCH(QString, kind);
        // The notebook and the tag are made for each kind, so the checks below can also show that
        // a drop on one left the other alone.
        const QString notebook = library->createNotebook(QStringLiteral("Trips"), QString()).id;
        const QString tag = library->tagNamed(QStringLiteral("travel")).id;
        const QString first = library->createNote(QString(), QStringLiteral("One")).id;
        const QString second = library->createNote(QString(), QStringLiteral("Two")).id;
        window = std::make_unique<MainWindow>(*library);
        window->resize(1200, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QString id = kind == QLatin1String("notebook") ? notebook
                           : kind == QLatin1String("tag")    ? tag
                                                             : QString();
        // The payload is a JSON array of note ids, so a single drop carries both notes.
        drop(kind, id, QStringLiteral("application/x-velmora-note-ids"),
             QStringLiteral(R"(["%1","%2"])").arg(first, second).toUtf8());
        for (const QString &note : {first, second}) {
            const store::NoteSummary summary = library->noteSummary(note);
            // Each line compares two truth values, so a run also proves what didn't happen. For
            // "tag" the notebook check expects false, the tag check true and the deleted check
            // false.
            QCOMPARE(summary.notebookId == notebook, kind == QLatin1String("notebook"));
            QCOMPARE(summary.tagIds.contains(tag), kind == QLatin1String("tag"));
            QCOMPARE(!summary.deletedAt.isEmpty(), kind == QLatin1String("trash"));
        }
    }

    void tags()
    {
        const QString work = library->tagNamed(QStringLiteral("work")).id;
        const QString meetings = library->tagNamed(QStringLiteral("meetings")).id;
        window = std::make_unique<MainWindow>(*library);
        window->resize(1200, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // A dragged tag travels as its bare id, not as an array like the notes.
        drop(QStringLiteral("tag"), work, QStringLiteral("application/x-velmora-tag"), meetings.toUtf8());
        QCOMPARE(tagParent(meetings), work);
        // The tree was rebuilt: the moved tag now sits under its parent, and goes back to the top.
        drop(QStringLiteral("tags"), QString(), QStringLiteral("application/x-velmora-tag"),
             meetings.toUtf8());
        QCOMPARE(tagParent(meetings), QString());
    }

    void shortcuts()
    {
        QStringList notes;
        for (const char *title : {"A", "B", "C"}) {
            notes << library->createNote(QString(), QString::fromLatin1(title)).id;
            library->addShortcut(store::ShortcutKind::note, notes.last());
        }
        // Joins the titles in shortcut order, so one-letter titles make the whole order readable
        // as "ABC".
        const auto order = [this] {
            QStringList out;
            for (const store::Shortcut &shortcut : library->shortcuts())
                out << library->noteSummary(shortcut.entityId).title;
            return out.join(QString());
        };
        // A shortcut has an id apart from its note's, and the drag carries the shortcut's id.
        const auto shortcutOf = [this](const QString &noteId) {
            for (const store::Shortcut &shortcut : library->shortcuts())
                if (shortcut.entityId == noteId)
                    return shortcut.id;
            return QString();
        };
        window = std::make_unique<MainWindow>(*library);
        window->resize(1200, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(order(), QStringLiteral("ABC"));
        // Dropping the third shortcut on the section's own row puts it first, and the other two
        // keep their order: ABC becomes CAB.
        drop(QStringLiteral("shortcuts"), QString(), QStringLiteral("application/x-velmora-shortcut"),
             shortcutOf(notes.at(2)).toUtf8());
        QCOMPARE(order(), QStringLiteral("CAB"));
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestSidebarDrops)
#include "tst_sidebardrops.moc"
