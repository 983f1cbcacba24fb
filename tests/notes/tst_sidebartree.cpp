/*
 * Sends made-up drag events to the viewport of a sidebar tree and checks what it answers, which
 * signals it emits and what it paints. Each test builds its own Sidebar, whose labels look up the
 * rows to aim at. For the table of drops, a payload is moved over a row and then dropped there,
 * and the signals caught by three spies are folded into one string. The feedback tests instead
 * grab the viewport and look for the highlight colour, which the fixture makes red.
 */
#include "notes/sidebartree.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

namespace velm::app {

namespace {

// Opens mimeData for the tests; the tree itself is unchanged.
class Tree : public SidebarTree {
public:
    using SidebarTree::mimeData;
};

// A sidebar as the main window builds it: kinds and ids under roles 257 and 258, labels double as
// the names the tests use.
struct Sidebar {
    Tree tree;
    // Points into rows that the tree owns, so a row deleted by a test has to be taken out of here
    // too.
    QHash<QString, QTreeWidgetItem *> byLabel;

    QTreeWidgetItem *add(QTreeWidgetItem *parent, const QString &label, const QString &kind,
                         const QString &id = {})
    {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&tree);
        item->setText(0, label);
        item->setData(0, Qt::UserRole + 1, kind);
        item->setData(0, Qt::UserRole + 2, id);
        byLabel.insert(label, item);
        return item;
    }

    // The rows are chosen for their relations: Q1 lies under Meetings under Work, which gives a
    // child and a grandchild to refuse, and Untagged hangs among the tags with a kind of its own
    // and no id.
    Sidebar()
    {
        tree.setColumnCount(2);
        tree.setHeaderHidden(true);
        tree.setIndentation(14);
        add(nullptr, "All Notes", "all");
        QTreeWidgetItem *shortcuts = add(nullptr, "Shortcuts", "shortcuts");
        add(shortcuts, "First", "shortcut", "s1");
        add(shortcuts, "Second", "shortcut", "s2");
        add(shortcuts, "Third", "shortcut", "s3");
        QTreeWidgetItem *notebooks = add(nullptr, "Notebooks", "notebooks");
        QTreeWidgetItem *stack = add(notebooks, "Travel", "stack", "st1");
        add(stack, "Trips", "notebook", "nb1");
        add(notebooks, "Inbox", "notebook", "nb2");
        QTreeWidgetItem *tags = add(nullptr, "Tags", "tags");
        QTreeWidgetItem *work = add(tags, "Work", "tag", "t1");
        QTreeWidgetItem *meetings = add(work, "Meetings", "tag", "t2");
        add(meetings, "Q1", "tag", "t3");
        add(tags, "Other", "tag", "t4");
        add(tags, "Untagged", "untagged");
        QTreeWidgetItem *searches = add(nullptr, "Saved Searches", "searches");
        add(searches, "Recent", "search", "ss1");
        add(nullptr, "Trash", "trash");
        // A row under a collapsed parent has an empty visual rectangle, so without this the events
        // aimed at nested rows such as Q1 would miss them.
        tree.expandAll();
        // A plain highlight so the feedback can be told from the rows by colour.
        QPalette palette = tree.palette();
        palette.setColor(QPalette::Highlight, QColor(255, 0, 0));
        palette.setColor(QPalette::Base, Qt::white);
        tree.setPalette(palette);
        tree.resize(300, 600);
        tree.show();
    }

    QPoint centre(const QString &label) const { return tree.visualItemRect(byLabel.value(label)).center(); }
    QRect rect(const QString &label) const { return tree.visualItemRect(byLabel.value(label)); }

    // Moves a drag carrying the data over the row; answers whether the tree took it and how.
    bool moveOver(QMimeData *data, const QString &label, Qt::DropAction *action = nullptr)
    {
        // An enter goes first, the order in which Qt delivers a real drag. Both copy and move are
        // offered, so the drop action read afterwards shows the tree's own choice.
        QDragEnterEvent enter(centre(label), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &enter);
        QDragMoveEvent move(centre(label), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                            Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &move);
        if (action)
            *action = move.dropAction();
        return move.isAccepted();
    }
    bool drop(QMimeData *data, const QString &label)
    {
        QDropEvent event(QPointF(centre(label)), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &event);
        return event.isAccepted();
    }
    void leave()
    {
        QDragLeaveEvent event;
        QApplication::sendEvent(tree.viewport(), &event);
    }
    // Pending events run first so that a queued relayout is settled before the grab. Callers use
    // row rectangles as pixel positions in the result, which needs one image pixel for each
    // viewport pixel.
    QImage picture()
    {
        QApplication::processEvents();
        return tree.viewport()->grab().toImage();
    }
};

// Recognises the red highlight even when painted half transparent over the white base: that mix is
// about (255, 127, 127) and passes, while white, grey and black fail because their three channels
// are equal.
bool isFeedback(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 170 && qBlue(pixel) < 170;
}

int feedbackPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += isFeedback(image.pixel(x, y));
    return count;
}

// The caller must keep the result alive while events carry it, since they hold a bare pointer.
std::unique_ptr<QMimeData> dragData(const QString &type, const QByteArray &payload)
{
    auto data = std::make_unique<QMimeData>();
    if (type == QLatin1String("text/plain"))
        data->setText(QString::fromUtf8(payload));
    else
        data->setData(type, payload);
    return data;
}

// Grouped by signal, not by the time of emission, and empty when none was emitted. Two notes on
// Inbox give 'notes n1,n2 notebook nb2'; the Trash has no id, so its text ends in a space: 'notes
// n1,n2 trash '.
QString describe(const QSignalSpy &notes, const QSignalSpy &tags, const QSignalSpy &shortcuts)
{
    QStringList out;
    for (const QList<QVariant> &args : notes)
        out << "notes " + args.at(0).toStringList().join(',') + " " + args.at(1).toString() + " " +
                   args.at(2).toString();
    for (const QList<QVariant> &args : tags)
        out << "tag " + args.at(0).toString() + " under '" + args.at(1).toString() + "'";
    for (const QList<QVariant> &args : shortcuts)
        out << "shortcut " + args.at(0).toString() + " before " + args.at(1).toString();
    return out.join(" | ");
}

const char noteIds[] = "application/x-velmora-note-ids";
const char tagType[] = "application/x-velmora-tag";
const char shortcutType[] = "application/x-velmora-shortcut";

} // namespace

class TestSidebarTree : public QObject {
    Q_OBJECT

private slots:
    // A refused row carries 0 as its action, which drops() doesn't compare.
    void drops_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("emitted");

        const QByteArray two = R"(["n1","n2"])";
        const int move = Qt::MoveAction;
        const int copy = Qt::CopyAction;
        QTest::newRow("notes on a notebook")
            << noteIds << two << "Inbox" << true << move << "notes n1,n2 notebook nb2";
        QTest::newRow("notes on a stacked notebook")
            << noteIds << two << "Trips" << true << move << "notes n1,n2 notebook nb1";
        QTest::newRow("notes on a tag") << noteIds << two << "Q1" << true << copy << "notes n1,n2 tag t3";
        QTest::newRow("notes on the Trash")
            << noteIds << two << "Trash" << true << move << "notes n1,n2 trash ";
        for (const char *refused : {"Travel", "Recent", "All Notes", "Untagged", "Tags", "First"})
            QTest::addRow("notes on %s", refused) << noteIds << two << refused << false << 0 << "";
        // Acceptance goes by drag type and target, not by the payload: this row and the two after
        // it are taken as moves, yet the drop emits nothing because no note id can be read from
        // them.
        QTest::newRow("empty note list") << noteIds << QByteArray("[]") << "Inbox" << true << move << "";
        QTest::newRow("numbers for ids") << noteIds << QByteArray("[1,2]") << "Inbox" << true << move << "";
        QTest::newRow("not an array")
            << noteIds << QByteArray(R"({"a":"n1"})") << "Inbox" << true << move << "";
        // Entries that are not strings are skipped and the order of the rest is kept: 7 and null
        // vanish, n1 and n2 remain.
        QTest::newRow("only the strings") << noteIds << QByteArray(R"(["n1",7,null,"n2"])") << "Trash" << true
                                          << move << "notes n1,n2 trash ";

        QTest::newRow("tag on the Tags header")
            << tagType << QByteArray("t3") << "Tags" << true << move << "tag t3 under ''";
        QTest::newRow("tag on another tag")
            << tagType << QByteArray("t4") << "Q1" << true << move << "tag t4 under 't3'";
        // t3 lies under t2, which lies under t1; going up to t1 makes no loop, so it is allowed.
        QTest::newRow("tag moved up to its grandparent")
            << tagType << QByteArray("t3") << "Work" << true << move << "tag t3 under 't1'";
        // This and the next two would put a tag inside itself: t1 holds t2, which holds t3, so t1
        // fits under neither of them.
        QTest::newRow("tag on itself") << tagType << QByteArray("t2") << "Meetings" << false << 0 << "";
        QTest::newRow("tag on its child") << tagType << QByteArray("t1") << "Meetings" << false << 0 << "";
        QTest::newRow("tag on its grandchild") << tagType << QByteArray("t1") << "Q1" << false << 0 << "";
        QTest::newRow("tag on a notebook") << tagType << QByteArray("t4") << "Inbox" << false << 0 << "";
        QTest::newRow("tag on the Trash") << tagType << QByteArray("t4") << "Trash" << false << 0 << "";

        // The signal names the dragged shortcut and the one it goes in front of; the header means
        // in front of the first, s1.
        QTest::newRow("shortcut on a shortcut")
            << shortcutType << QByteArray("s3") << "First" << true << move << "shortcut s3 before s1";
        QTest::newRow("shortcut on the header")
            << shortcutType << QByteArray("s2") << "Shortcuts" << true << move << "shortcut s2 before s1";
        // Accepted like the others, but no signal follows since nothing would move.
        QTest::newRow("shortcut on itself")
            << shortcutType << QByteArray("s2") << "Second" << true << move << "";
        QTest::newRow("shortcut on a tag") << shortcutType << QByteArray("s2") << "Work" << false << 0 << "";

        QTest::newRow("plain text") << "text/plain" << QByteArray("hello") << "Inbox" << false << 0 << "";
    }

    // The spies are connected before the first event, so a signal emitted by a mere move would
    // show up in the final text. The drop is sent even where the move was refused, and has to be
    // refused again.
    void drops()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, payload);
        QFETCH(QString, target);
        QFETCH(bool, accepted);
        QFETCH(int, action);
        QFETCH(QString, emitted);

        Sidebar sidebar;
        QSignalSpy notes(&sidebar.tree, &SidebarTree::notesDropped);
        QSignalSpy tags(&sidebar.tree, &SidebarTree::tagDropped);
        QSignalSpy shortcuts(&sidebar.tree, &SidebarTree::shortcutDropped);
        const auto data = dragData(type, payload);

        Qt::DropAction proposed = Qt::IgnoreAction;
        QCOMPARE(sidebar.moveOver(data.get(), target, &proposed), accepted);
        if (accepted)
            QCOMPARE(int(proposed), action);
        QCOMPARE(sidebar.drop(data.get(), target), accepted);
        QCOMPARE(describe(notes, tags, shortcuts), emitted);
    }

    // A refused drag draws nothing; a note drag over a nested tag draws the box across the
    // whole row, starting near the viewport's left edge rather than at the tag's indentation.
    void boxFeedback()
    {
        Sidebar sidebar;
        const QImage before = sidebar.picture();
        QCOMPARE(feedbackPixels(before), 0);

        const auto data = dragData(noteIds, R"(["n1"])");
        QVERIFY(!sidebar.moveOver(data.get(), "Travel"));
        QCOMPARE(feedbackPixels(sidebar.picture()), 0);

        QVERIFY(sidebar.moveOver(data.get(), "Q1"));
        const QImage image = sidebar.picture();
        const QRect row = sidebar.rect("Q1");
        // Three ancestors at 14 pixels of indentation put Q1 at least 42 pixels in, so the pixel
        // at x = 5 lies outside the row's own rectangle and is red just because the box spans the
        // viewport.
        QVERIFY2(row.left() > 20, "the tag is indented");
        QVERIFY(isFeedback(image.pixel(5, row.center().y())));
        // Pixel 2 stays clear while pixel 5 is red, which puts the left edge of the box between 3
        // and 5.
        QVERIFY(!isFeedback(image.pixel(2, row.center().y())));
        QVERIFY(isFeedback(image.pixel(image.width() - 6, row.center().y())));
        // Nothing is drawn outside the row.
        QVERIFY(!isFeedback(image.pixel(5, row.top() - 3)));
        QVERIFY(!isFeedback(image.pixel(5, row.bottom() + 3)));

        sidebar.leave();
        QCOMPARE(feedbackPixels(sidebar.picture()), 0);
    }

    // A shortcut over the Shortcuts header draws the insertion line at the top of the first one.
    void lineFeedback()
    {
        Sidebar sidebar;
        const auto data = dragData(shortcutType, "s3");
        QVERIFY(sidebar.moveOver(data.get(), "Shortcuts"));
        const QImage image = sidebar.picture();
        const QRect first = sidebar.rect("First");
        const int x = first.left() + 40;
        QVERIFY(isFeedback(image.pixel(x, first.top() + 1)));
        // A red top edge with a clear centre tells a line from the box used for note drags, and
        // the header that is the real target stays unmarked.
        QVERIFY(!isFeedback(image.pixel(x, first.center().y())));
        QVERIFY(!isFeedback(image.pixel(x, sidebar.rect("Shortcuts").center().y())));

        // Dropping ends the feedback.
        sidebar.drop(data.get(), "Shortcuts");
        QCOMPARE(feedbackPixels(sidebar.picture()), 0);
    }

    // A target removed while the drag is over it is no longer drawn.
    void rebuiltTargetIsNotDrawn()
    {
        Sidebar sidebar;
        const auto data = dragData(noteIds, R"(["n1"])");
        QVERIFY(sidebar.moveOver(data.get(), "Inbox"));
        QVERIFY(feedbackPixels(sidebar.picture()) > 0);
        // Removes the row with no leave or drop event, so the tree gets no cue from the drag
        // itself and must not touch the deleted item when it next paints.
        delete sidebar.byLabel.take("Inbox");
        QCOMPARE(feedbackPixels(sidebar.picture()), 0);
    }

    // An empty type means that no drag data is made. Just a single tag or a single shortcut yields
    // some; the pair of tags yields none.
    void dragsStart_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("payload");

        QTest::newRow("tag") << QStringList{"Meetings"} << tagType << QByteArray("t2");
        QTest::newRow("shortcut") << QStringList{"Second"} << shortcutType << QByteArray("s2");
        for (const char *label : {"Inbox", "Travel", "Recent", "All Notes", "Tags", "Shortcuts", "Trash"})
            QTest::addRow("%s", label) << QStringList{label} << QString() << QByteArray();
        QTest::newRow("two tags") << QStringList{"Work", "Other"} << QString() << QByteArray();
    }

    void dragsStart()
    {
        QFETCH(QStringList, labels);
        QFETCH(QString, type);
        QFETCH(QByteArray, payload);

        Sidebar sidebar;
        QList<QTreeWidgetItem *> items;
        for (const QString &label : labels)
            items.append(sidebar.byLabel.value(label));
        // mimeData hands over ownership, so the result is held here; a null one is Qt's sign that
        // no drag starts.
        std::unique_ptr<QMimeData> data(sidebar.tree.mimeData(items));
        if (type.isEmpty()) {
            QVERIFY(!data);
            return;
        }
        QVERIFY(data);
        QCOMPARE(data->formats(), (QStringList{type, "text/plain"}));
        QCOMPARE(data->data(type), payload);
        QCOMPARE(data->text(), labels.first());
    }

    void setup()
    {
        Sidebar sidebar;
        QCOMPARE(sidebar.tree.mimeTypes(), (QStringList{noteIds, tagType, shortcutType}));
        QVERIFY(sidebar.tree.dragEnabled());
        QVERIFY(sidebar.tree.acceptDrops());
        // Qt's own indicator stays off because the tree paints the box and the line itself.
        QVERIFY(!sidebar.tree.showDropIndicator());
        QCOMPARE(sidebar.tree.dragDropMode(), QAbstractItemView::DragDrop);
        QCOMPARE(sidebar.tree.defaultDropAction(), Qt::MoveAction);
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestSidebarTree)
#include "tst_sidebartree.moc"
