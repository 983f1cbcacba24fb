// The paper canvas as a screen reader on Linux meets it: over AT-SPI, on a bus and an X server of
// the test's own, walked by paper_atspi_walk.py through pyatspi while the canvas's event loop
// runs. What the script reads and does is compared with what the editor holds.
#include "paper/ui/canvas.h"
#include "paper/ui/editor.h"
#include "paperreopen.h"
#include "paperuifixture.h"
#include "tests/accessibilitybus.h"
#include "tests/testmain.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <memory>

#include <unistd.h>

namespace tst_paperatspi {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;

namespace {

// The same name goes to the runner in paperatspiMain and to each walk, so the script is told the
// name the application really runs under.
const QString applicationName = QStringLiteral("velmora-paper-atspi");

// A value that isn't an array gives an empty list, and an entry that isn't a string gives an empty
// string, so a key the script left out shows up as a failed comparison.
QStringList strings(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &each : value.toArray())
        out.append(each.toString());
    return out;
}

} // namespace

// Each test builds the window anew with open(), has the script read it or run an action through
// walk(), then compares the JSON that came back with the note and the editor. A test therefore
// doesn't depend on the page, selection or bookmark an earlier one left.
class TestPaperAtspi : public QObject {
    Q_OBJECT

    PaperToolState tools{false};
    // The declaration order matters: the editor works on the note's session and the canvas on the
    // editor, and members are destroyed from the last to the first.
    std::unique_ptr<OpenNote> note;
    std::unique_ptr<PaperEditor> editor;
    std::unique_ptr<QWidget> window;
    // Owned by window as its child widget, so it is valid only as long as that window is.
    PaperCanvas *canvas = nullptr;

    // A window holding the canvas over a note of two pages: three strokes, a text box above a
    // picture on the first.
    void open(bool editable)
    {
        // The old window and editor go before the note is replaced below. The other way round,
        // they would for a moment refer to a session already destroyed.
        window.reset();
        editor.reset();
        note = std::make_unique<OpenNote>(2);
        // The strokes come first in the list though they lie lowest on the page, at y 300 to 400,
        // so the names expected in pagesAndElementsReadInOrder tell the order of the list from the
        // order down the page.
        note->put({stroke(idOf(1), {{300, 300}, {340, 320}}), stroke(idOf(2), {{300, 340}, {340, 360}}),
                   stroke(idOf(3), {{300, 380}, {340, 400}}), textBox(idOf(4), 60, 60, QStringLiteral("Milk")),
                   picture(idOf(5), idOf(99), QRectF(60, 200, 100, 80))});
        editor = std::make_unique<PaperEditor>(*note->session, tools, editable, nullptr);
        // Next Page is later run from here, so the starting page has to be known.
        editor->setCurrentPage(note->pageId(0));
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        canvas = new PaperCanvas(*editor, window.get());
        layout->addWidget(canvas);
        window->setWindowTitle(QStringLiteral("Paper"));
        window->resize(800, 700);
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }

    // Runs the script with the event loop turning, since the bridge answers on this thread.
    bool walk(const QStringList &arguments, QJsonObject &out, QString &error)
    {
        // The arguments are either "read", or "action" followed by a page index, a child index and
        // the action's name. A child index of -1 means the page itself.
        return velm::testing::walkOverAtspi(QStringLiteral(VELMORA_PAPER_ATSPI_WALK), applicationName, arguments, out, error);
    }

private slots:
    void initTestCase()
    {
        // The bridge is checked with a window already showing. A failure here makes Qt Test skip
        // the test functions, so they don't each fail for want of a bridge.
        open(true);
        QVERIFY2(QAccessible::isActive(), "the AT-SPI bridge did not come up");
    }

    void cleanupTestCase()
    {
        // Taken down in the reverse of the order open() builds them, for the same reason.
        window.reset();
        editor.reset();
        note.reset();
    }

    void pagesAndElementsReadInOrder()
    {
        open(true);
        QJsonObject out;
        QString error;
        QVERIFY2(walk({QStringLiteral("read")}, out, error), qPrintable(error));
        const QJsonArray pages = out.value(QLatin1String("pages")).toArray();
        QCOMPARE(pages.size(), 2);
        // The expected names come from the editor's own describePage over the pages held, so this
        // loop shows that the text reaches the reader unchanged, not that the text is right.
        const auto &held = note->document().paper().pages;
        for (int i = 0; i < 2; ++i) {
            const QJsonObject page = pages.at(i).toObject();
            QCOMPARE(page.value(QLatin1String("name")).toString(),
                     PaperEditor::describePage(held[std::size_t(i)], i, 2));
            QCOMPARE(page.value(QLatin1String("role")).toString(), QStringLiteral("panel"));
        }
        // These literal beginnings pin the wording and the numbering from one, which the
        // comparison with describePage can't do.
        QVERIFY(pages.at(0).toObject().value(QLatin1String("name")).toString().startsWith("Page 1 of 2"));
        QVERIFY(pages.at(1).toObject().value(QLatin1String("name")).toString().startsWith("Page 2 of 2"));

        const QJsonArray elements = pages.at(0).toObject().value(QLatin1String("children")).toArray();
        QStringList names;
        QStringList roles;
        for (const QJsonValue &each : elements) {
            names.append(each.toObject().value(QLatin1String("name")).toString());
            roles.append(each.toObject().value(QLatin1String("role")).toString());
            QCOMPARE(strings(each.toObject().value(QLatin1String("actions"))), QStringList{"Select"});
            QVERIFY(strings(each.toObject().value(QLatin1String("states"))).contains("selectable"));
        }
        // Five objects make three children: the strokes are read together as one piece of
        // handwriting with their count.
        QCOMPARE(names, (QStringList{"Handwriting, 3 strokes", "Text box: Milk", "Picture"}));
        QCOMPARE(roles, (QStringList{"image", "label", "image"}));
        QVERIFY(pages.at(1).toObject().value(QLatin1String("children")).toArray().isEmpty());
    }

    void pageActionsOnEditableAndReadOnly_data()
    {
        QTest::addColumn<bool>("editable");
        QTest::addColumn<int>("count");
        // Five is the four actions named in the test plus one that is only counted. Read-only
        // drops Add Page and Bookmark, which leaves three.
        QTest::newRow("editable") << true << 5;
        QTest::newRow("read-only") << false << 3;
    }

    void pageActionsOnEditableAndReadOnly()
    {
        QFETCH(bool, editable);
        QFETCH(int, count);
        open(editable);
        QJsonObject out;
        QString error;
        QVERIFY2(walk({QStringLiteral("read")}, out, error), qPrintable(error));
        const QJsonArray pages = out.value(QLatin1String("pages")).toArray();
        QCOMPARE(pages.size(), 2);
        const QStringList actions = strings(pages.at(0).toObject().value(QLatin1String("actions")));
        QCOMPARE(actions.size(), count);
        QCOMPARE(actions.mid(0, 2), (QStringList{"Next Page", "Previous Page"}));
        if (editable)
            QCOMPARE(actions.mid(2, 2), (QStringList{"Add Page", "Bookmark"}));

        // Next Page from the first page makes the second current.
        QVERIFY2(walk({QStringLiteral("action"), QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("Next Page")},
                      out, error),
                 qPrintable(error));
        QVERIFY(out.value(QLatin1String("done")).toBool());
        QCOMPARE(editor->currentPageId(), note->pageId(1));

        // Bookmark, where offered, bookmarks the page it is run on and the note keeps it.
        const paper::Paper before = note->document().paper();
        // The second page is current by now, so running this on page 0 tells the page acted on
        // from the current page.
        QVERIFY2(walk({QStringLiteral("action"), QStringLiteral("0"), QStringLiteral("-1"), QStringLiteral("Bookmark")},
                      out, error),
                 qPrintable(error));
        // On a read-only note the walk itself still succeeds; it is "done" that reports the action
        // as not carried out.
        QCOMPARE(out.value(QLatin1String("done")).toBool(), editable);
        QCOMPARE(editor->page(note->pageId(0))->bookmark, editable);
        if (!editable)
            QVERIFY(note->document().paper() == before);
        QString why;
        QVERIFY2(reopensAsHeld(*note, &why), qPrintable(why));
    }

    void selectSelects_data()
    {
        QTest::addColumn<int>("child");
        QTest::addColumn<QStringList>("ids");
        // The child index counts what the reader sees, not the note's objects: child 0 stands for
        // three strokes, so the text box, the fourth object, is child 1.
        QTest::newRow("handwriting") << 0 << QStringList{idOf(1), idOf(2), idOf(3)};
        QTest::newRow("text box") << 1 << QStringList{idOf(4)};
        QTest::newRow("picture") << 2 << QStringList{idOf(5)};
    }

    void selectSelects()
    {
        QFETCH(int, child);
        QFETCH(QStringList, ids);
        open(true);
        QJsonObject out;
        QString error;
        QVERIFY2(walk({QStringLiteral("action"), QStringLiteral("0"), QString::number(child), QStringLiteral("Select")},
                      out, error),
                 qPrintable(error));
        QVERIFY(out.value(QLatin1String("done")).toBool());
        // The lists are compared in order, so selecting the handwriting has to give its strokes in
        // the order the page holds them.
        QCOMPARE(editor->selection(), ids);
        QCOMPARE(editor->selectionPage(), note->pageId(0));
        // The reader now finds that element, and only it, selected.
        QVERIFY2(walk({QStringLiteral("read")}, out, error), qPrintable(error));
        const QJsonArray elements =
            out.value(QLatin1String("pages")).toArray().at(0).toObject().value(QLatin1String("children")).toArray();
        for (int i = 0; i < elements.size(); ++i)
            QCOMPARE(strings(elements.at(i).toObject().value(QLatin1String("states"))).contains("selected"),
                     i == child);
    }
};

static int paperatspiMain(int argc, char **argv)
{
    return velm::testing::runOnOwnAccessibilityBus<TestPaperAtspi>(argc, argv, applicationName);
}
VELM_TEST_OWN_MAIN(paperatspiMain)

#include "tst_paperatspi.moc"

} // namespace tst_paperatspi
