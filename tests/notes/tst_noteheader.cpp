// The note view's header (notebook button, location chip, tag chips, tag field, shortcut star),
// its backlinks button and following links clicked in the note.
#include "notes/notelocation.h"
#include "notes/noteview.h"

#include "editor/core/noteeditor.h"
#include "platform/startfolders.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/core/statements.h"

#include "document/ids.h"
#include "platform/iconfont.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QCompleter>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QTest>

namespace tst_noteheader {

using namespace velm;

namespace {

// Builds a document of one paragraph whose single text run "see" carries a link mark to href. The
// backlinks test gives it to the source notes, so that each of them counts as a note linking to
// the target.
store::PreparedNote linkingTo(const QString &href)
{
    const QJsonObject text{
        {"type", "text"},
        {"text", "see"},
        {"marks", QJsonArray{QJsonObject{{"type", "link"}, {"attrs", QJsonObject{{"href", href}}}}}}};
    // Built from the inside out: the text run goes into the paragraph's content, and the paragraph
    // into the content of the doc node.
    const QJsonObject paragraph{{"type", "paragraph"}, {"content", QJsonArray{text}}};
    // The result is dereferenced without a test, so the document has to be one that
    // prepareNoteJson accepts. A change to the JSON above must keep to the node and attribute
    // names it knows.
    return *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", QJsonArray{paragraph}}});
}

// Forty filler paragraphs followed by a level 2 heading "End" that carries the given anchor id.
// The filler keeps the end of the note well away from position 0, so followLink can tell a cursor
// that jumped to the start from one that stayed where it was.
store::PreparedNote withHeading(const QString &anchor)
{
    QJsonArray content;
    for (int i = 0; i < 40; ++i)
        content.append(QJsonObject{{"type", "paragraph"},
                                   {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "line"}}}}});
    // The heading comes last, so a cursor moved to the end of the note stands in it.
    content.append(QJsonObject{{"type", "heading"},
                               {"attrs", QJsonObject{{"level", 2}, {"anchorId", anchor}}},
                               {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "End"}}}}});
    return *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", content}});
}

// Answers the message box the view opens, keeping its title and text.
struct BoxWatcher {
    // Title and text stay empty as long as no box was found, which is what the rows without a
    // message compare against.
    QString title;
    QString text;
    // A zero timer fires on the next pass of an event loop, and a modal box runs such a loop
    // itself. The watcher must therefore be made before the action that opens the box. It looks
    // once: a second box would find nobody to answer it.
    BoxWatcher()
    {
        QTimer::singleShot(0, [this] {
            // The application's top-level widgets include hidden ones, so the visibility test
            // keeps a box that was already closed from being taken for the open one.
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                    // The words are copied before accept(), which closes the box and lets the code
                    // waiting on it go on.
                    title = box->windowTitle();
                    text = box->text();
                    box->accept();
                }
        });
    }
};

// Catches what the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The addresses in the order they were handed over; an empty list means that nothing reached
    // the desktop.
    QStringList opened;
public slots:
    // QDesktopServices calls this by its name, so it has to be a slot taking a QUrl. The encoded
    // form keeps escapes such as %20, which the default toString() would show as a plain space.
    void open(const QUrl &url) { opened.append(QString::fromUtf8(url.toEncoded())); }
};

} // namespace

// Drives a real NoteView through its child widgets and checks both what they show and what the
// library then holds. Qt Test runs init() and cleanup() around each data row, so a row starts with
// a new library file and a new view and can't see the writes of another.
class TestNoteHeader : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared before the view, which is built on a reference to it: members are destroyed in
    // reverse order, so the view goes first here as well as in cleanup().
    std::unique_ptr<store::Library> library;
    std::unique_ptr<app::NoteView> view;
    // Counts the libraries opened so far. It lives as long as the test object, while the library
    // and view are replaced for each row.
    int opened = 0;
    // Kept so that outsideWrites() can open a second connection to the same file.
    QString libraryPath;

    // Finds a widget at any depth under the view by its object name and type, and gives null when
    // either doesn't match. The object names set in the view are therefore something these tests
    // rely on: renaming one there breaks the lookups here.
    template <typename T> T *child(const char *name)
    {
        return view->findChild<T *>(QString::fromLatin1(name));
    }
    // Reads the chips from the layout rather than with findChildren(), which would also return
    // chips waiting for deletion and would not promise the order on screen.
    QList<QToolButton *> chips()
    {
        // The chips in the row, in order; removed ones leave the row at once and are deleted later.
        // The notebook button shares the row.
        QList<QToolButton *> out;
        QLayout *row = child<QWidget>("tagChips")->layout();
        // widget() is null for a spacer or a nested layout; qobject_cast passes the null on and
        // the entry is skipped. The accessible name then tells a tag chip from the notebook
        // button, which is a QToolButton too.
        for (int i = 0; i < row->count(); ++i)
            if (auto *chip = qobject_cast<QToolButton *>(row->itemAt(i)->widget());
                chip && chip->accessibleName().startsWith(QStringLiteral("Tag ")))
                out.append(chip);
        return out;
    }
    // The texts as set on the buttons, so an ampersand is doubled and a chip that can be removed
    // ends in its cross.
    QStringList chipTexts()
    {
        QStringList out;
        for (QToolButton *chip : chips())
            out << chip->text();
        return out;
    }
    QString tagId(const QString &name)
    {
        for (const store::Tag &tag : library->tags())
            if (tag.name == name)
                return tag.id;
        return {};
    }
    // The tags as the library holds them, whatever the header shows. Ids are turned into names and
    // sorted, so the comparison doesn't depend on the order in which the note keeps them.
    QStringList tagsOf(const QString &noteId)
    {
        QStringList names;
        for (const QString &id : library->noteSummary(noteId).tagIds)
            for (const store::Tag &tag : library->tags())
                if (tag.id == id)
                    names << tag.name;
        names.sort();
        return names;
    }

private slots:
    // Opens the library before the view that needs it and shows the view, so that clicks and key
    // presses go to widgets that are on screen.
    void init()
    {
        // The counter goes up before it is used, so the first row opens lib1.sqlite3 and the next
        // lib2.sqlite3, all in the one temporary directory.
        libraryPath = dir.filePath(QStringLiteral("lib%1.sqlite3").arg(++opened));
        library = store::Library::open(libraryPath);
        view = std::make_unique<app::NoteView>(*library, nullptr);
        view->resize(900, 600);
        view->show();
    }
    // The view holds on to the library it was given, so it has to be gone before the library is
    // closed.
    void cleanup()
    {
        view.reset();
        library.reset();
    }

    // Live and trashed notes, each with and without a place. The Trash row without a place is the
    // one in which the location chip is expected to be hidden.
    void header_data()
    {
        QTest::addColumn<bool>("trashed");
        QTest::addColumn<bool>("shortcut");
        QTest::addColumn<bool>("withLocation");
        QTest::newRow("live note") << false << false << false;
        QTest::newRow("live shortcut with a place") << false << true << true;
        QTest::newRow("note in the Trash") << true << false << false;
        QTest::newRow("in the Trash with a place") << true << false << true;
    }

    // Header contents for a table of notes: names as plain text, chips sorted by name, colours,
    // and what a note in the Trash may no longer change.
    void header()
    {
        QFETCH(bool, trashed);
        QFETCH(bool, shortcut);
        QFETCH(bool, withLocation);

        // The name holds an ampersand and markup on purpose: the first would turn into a keyboard
        // mnemonic and the second into bold text if the button took them as they are.
        const QString notebook = library->createNotebook(QStringLiteral("R&D <b>lab</b>"), QString()).id;
        const QString note = library->createNote(notebook, QStringLiteral("Plan")).id;
        library->createNote(notebook, QStringLiteral("Other"));
        // "zeta" is made and attached before "Alpha & Co", so chips in the order of creation would
        // fail the sorted comparison below.
        const store::Tag zeta = library->tagNamed(QStringLiteral("zeta"));
        const store::Tag alpha = library->tagNamed(QStringLiteral("Alpha & Co"));
        // On no note, so it must get no chip, yet the tag field still has to offer it.
        library->tagNamed(QStringLiteral("unused"));
        // Given in capitals; the chip's style is expected to name the colour in small letters, as
        // #33aa55.
        library->setTagColor(alpha.id, QStringLiteral("#33AA55"));
        library->tagNotes(zeta.id, {note});
        library->tagNotes(alpha.id, {note});
        if (shortcut)
            library->addShortcut(store::ShortcutKind::note, note);
        if (withLocation)
            library->setNoteLocation(note, payload::makeLocation(48.8566, 2.3522, 30, 1'700'000'000'000,
                                                                 QStringLiteral("Paris"),
                                                                 QStringLiteral("windows")));
        if (trashed)
            library->trashNote(note);
        // The tags, shortcut, place and Trash state are all written before the note is shown, so
        // the header is checked as it is first filled.
        view->showNote(note);

        auto *header = child<QWidget>("noteHeader");
        // isHidden() tells whether the widget itself was hidden, whatever its parents' state,
        // which is why the tests use it rather than isVisible().
        QVERIFY(header && !header->isHidden());
        auto *button = child<QToolButton>("notebookButton");
        // In a button's text a single & marks a mnemonic and isn't drawn, so "R&D" has to be set
        // as "R&&D". The tags around "lab" stay as typed.
        QCOMPARE(button->text(), QStringLiteral("R&&D <b>lab</b>"));
        QCOMPARE(button->isEnabled(), !trashed);

        // Two spaces and a cross end the text of a chip that can be removed. In the Trash the text
        // is the bare name.
        const QString cross = QStringLiteral("  \u2715");
        QCOMPARE(chipTexts(), trashed ? (QStringList{"Alpha && Co", "zeta"})
                                      : (QStringList{"Alpha && Co" + cross, "zeta" + cross}));
        const QList<QToolButton *> shown = chips();
        // Tool tips and accessible names carry the tag with its single &; just the button text
        // needs the doubled one.
        QCOMPARE(shown.at(0)->toolTip(),
                 trashed ? QStringLiteral("Alpha & Co") : QStringLiteral("Remove the tag “Alpha & Co”"));
        QCOMPARE(shown.at(0)->accessibleName(), QStringLiteral("Tag Alpha & Co"));
        QCOMPARE(
            shown.at(0)->styleSheet(),
            QStringLiteral("QToolButton { background: #33aa55; border-radius: 9px; padding: 1px 7px; color: "
                           "#1f1f1f; }"));
        // A tag without a colour takes the palette's Mid and gets no text colour. That part of the
        // style is then empty, which leaves the two spaces before the closing brace.
        QCOMPARE(shown.at(1)->styleSheet(),
                 QStringLiteral("QToolButton { background: %1; border-radius: 9px; padding: 1px 7px;  }")
                     .arg(view->palette().color(QPalette::Mid).name()));

        auto *field = child<QLineEdit>("tagField");
        QCOMPARE(field->isHidden(), trashed);
        // The completer offers the library's tags by their real names, sorted, and goes on holding
        // them when the field is hidden for a note in the Trash.
        QStringList offered = qobject_cast<QStringListModel *>(field->completer()->model())->stringList();
        QCOMPARE(offered, (QStringList{"Alpha & Co", "unused", "zeta"}));

        auto *star = child<QToolButton>("shortcutStar");
        // The filled star stands for a note that is a shortcut, the outlined one for a note that
        // isn't; the tool tip names what a click would do, not the present state.
        QCOMPARE(star->text(), shortcut ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
        QCOMPARE(star->toolTip(),
                 shortcut ? QStringLiteral("Remove from Shortcuts") : QStringLiteral("Add to Shortcuts"));
        QCOMPARE(star->accessibleName(), star->toolTip());
        QCOMPARE(star->isEnabled(), !trashed);

        auto *chip = view->locationChip();
        QCOMPARE(chip->shownLocation().has_value(), withLocation);
        if (withLocation) {
            // Something precedes the place's name, so just the end is compared. The next check
            // makes sure that the chip's font can draw the whole text, that first part included.
            QVERIFY(chip->text().endsWith(QStringLiteral(" Paris")));
            QVERIFY2(platform::fontDraws(chip->font(), chip->text()), qPrintable(chip->text()));
        }
        // Without a place a note that can't change has no chip to offer.
        QCOMPARE(chip->isHidden(), trashed && !withLocation);

        // Clicking a chip removes its tag only while the note is live.
        QSignalSpy organized(view.get(), &app::NoteView::organized);
        // The second chip is "zeta". Clicking it on a live note leaves "Alpha & Co" and sends one
        // organized signal; in the Trash both tags stay and no signal is sent.
        shown.at(1)->click();
        QCOMPARE(tagsOf(note), trashed ? (QStringList{"Alpha & Co", "zeta"}) : (QStringList{"Alpha & Co"}));
        QCOMPARE(organized.count(), trashed ? 0 : 1);
    }

    // Each row names a write, then the notebook and tags that the header must come to show. The
    // tags are listed in sorted order because they are compared with sorted lists.
    void outsideWrites_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("notebook");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("notebook renamed") << "rename notebook" << "Archive 2024" << QStringList{"draft"};
        QTest::newRow("moved") << "move" << "Elsewhere" << QStringList{"draft"};
        QTest::newRow("tag added") << "add tag" << "Projects" << QStringList{"draft", "urgent"};
        QTest::newRow("tag removed") << "remove tag" << "Projects" << QStringList{};
        QTest::newRow("tag renamed") << "rename tag" << "Projects" << QStringList{"final"};
        // The test looks for "rename notebook" and "add tag" inside the text, so this row does
        // both writes. The other changes are matched as whole texts.
        QTest::newRow("renamed and retagged") << "rename notebook, add tag" << "Archive 2024"
                                              << QStringList{"draft", "urgent"};
    }

    // Another window or the sync worker writes through a connection of its own, which sends this
    // view no signal; the open note's header still comes to name the notebook and tags as they are.
    void outsideWrites()
    {
        QFETCH(QString, change);
        QFETCH(QString, notebook);
        QFETCH(QStringList, tags);
        const QString projects = library->createNotebook(QStringLiteral("Projects"), QString()).id;
        const QString note = library->createNote(projects, QStringLiteral("Plan")).id;
        const store::Tag draft = library->tagNamed(QStringLiteral("draft"));
        library->tagNotes(draft.id, {note});
        view->showNote(note);
        auto *button = child<QToolButton>("notebookButton");
        QCOMPARE(button->text(), QStringLiteral("Projects"));

        {
            // A second Library on the same file. The block closes it before the waiting starts, so
            // the header has to catch up from what is in the file.
            auto other = store::Library::open(libraryPath);
            if (change.contains(QLatin1String("rename notebook")))
                other->renameNotebook(projects, QStringLiteral("Archive 2024"));
            if (change == QLatin1String("move"))
                other->moveNote(note, other->createNotebook(QStringLiteral("Elsewhere"), QString()).id);
            // The tag is made and attached through the second connection, so the view's own
            // library meets its id for the first time when it reads again.
            if (change.contains(QLatin1String("add tag")))
                other->tagNotes(other->tagNamed(QStringLiteral("urgent")).id, {note});
            if (change == QLatin1String("remove tag"))
                other->untagNote(draft.id, {note});
            if (change == QLatin1String("rename tag"))
                other->renameTag(draft.id, QStringLiteral("final"));
        }

        // Runs the event loop and compares again until the text fits or the time is up. The button
        // was fetched before the write, so the same widget has to take the new name.
        QTRY_COMPARE(button->text(), notebook);
        QStringList expected;
        for (const QString &tag : std::as_const(tags))
            expected << tag + QStringLiteral("  \u2715");
        // chipTexts() is called anew on each try and so follows chips that are replaced in the
        // meantime. For "tag removed" the expected list is empty.
        QTRY_COMPARE(chipTexts(), expected);
        QCOMPARE(tagsOf(note), tags);
    }

    // An empty id means that no note is shown. The backlinks button is checked by itself, apart
    // from the header.
    void noNoteHidesTheHeader()
    {
        view->showNote(QString());
        QVERIFY(child<QWidget>("noteHeader")->isHidden());
        QVERIFY(child<QToolButton>("backlinksButton")->isHidden());
    }

    // Each row gives the keys typed, whether Return follows, the tags the note ends up with, and
    // the text of the message box, empty when none may open.
    void tagField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("pressReturn");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("message");

        QTest::newRow("comma") << "work," << false << QStringList{"work"} << "";
        QTest::newRow("return") << "work" << true << QStringList{"work"} << "";
        // The name is matched without regard to case: "OLD" must attach the tag "old" made at the
        // start of the test, not create a second one.
        QTest::newRow("existing tag, other case") << "OLD," << false << QStringList{"old"} << "";
        // Return on blanks adds nothing and brings up no message, unlike the refused name in the
        // last row.
        QTest::newRow("only spaces") << "   " << true << QStringList{} << "";
        // Typing alone adds nothing; a comma or Return is what ends a tag name.
        QTest::newRow("no comma, no return") << "work" << false << QStringList{} << "";
        QTest::newRow("refused name") << "a\"b" << true << QStringList{}
                                      << "A tag name has 1–100 characters and no commas or double quotes.";
    }

    void tagField()
    {
        QFETCH(QString, typed);
        QFETCH(bool, pressReturn);
        QFETCH(QStringList, tags);
        QFETCH(QString, message);

        // Present in each row but on no note, so it turns up in tagsOf() just where the typed text
        // attaches it.
        library->tagNamed(QStringLiteral("old"));
        const QString note = library->createNote(QString(), QStringLiteral("Plan")).id;
        view->showNote(note);
        auto *field = child<QLineEdit>("tagField");
        QSignalSpy organized(view.get(), &app::NoteView::organized);
        // Made before any key is sent, because the box opens while the key press is still being
        // handled.
        BoxWatcher box;
        QTest::keyClicks(field, typed);
        if (pressReturn)
            QTest::keyClick(field, Qt::Key_Return);
        // Waits for the watcher's copy of the text. With no message expected, both sides are empty
        // and this passes at once.
        QTRY_COMPARE(box.text, message);
        if (!message.isEmpty())
            QCOMPARE(box.title, QStringLiteral("Tags"));
        QCOMPARE(tagsOf(note), tags);
        // One signal for an accepted tag and none for blank, unfinished or refused input, so
        // listeners aren't told of a change that didn't happen.
        QCOMPARE(organized.count(), tags.isEmpty() ? 0 : 1);
        // An accepted name clears the field for the next one and appears as a chip at once,
        // without showing the note again.
        if (!tags.isEmpty()) {
            QCOMPARE(field->text(), QString());
            QCOMPARE(chips().size(), 1);
        }
    }

    // Clicks twice, on and then off. The library is read after each click, so a star that merely
    // changed its glyph would fail.
    void star()
    {
        const QString note = library->createNote(QString(), QStringLiteral("Plan")).id;
        view->showNote(note);
        auto *star = child<QToolButton>("shortcutStar");
        star->click();
        QCOMPARE(library->shortcuts().size(), 1);
        QCOMPARE(library->shortcuts().first().entityId, note);
        QCOMPARE(star->text(), QStringLiteral("\u2605"));
        star->click();
        QVERIFY(library->shortcuts().isEmpty());
        QCOMPARE(star->text(), QStringLiteral("\u2606"));
    }

    // Moves a note with the notebook button's menu and follows the change to the library, the
    // button's text and the signal.
    void notebookMenu()
    {
        const QString home = library->createNotebook(QStringLiteral("Home"), QString()).id;
        const QString work = library->createNotebook(QStringLiteral("Work"), QString()).id;
        const QString note = library->createNote(home, QStringLiteral("Plan")).id;
        view->showNote(note);
        auto *button = child<QToolButton>("notebookButton");
        QMenu *menu = button->menu();
        // Sends the signal by name without opening the menu, so that whatever prepares the actions
        // runs first and the test needn't deal with a popup.
        QMetaObject::invokeMethod(menu, "aboutToShow");
        QStringList checked;
        QAction *toWork = nullptr;
        // Collects the text of each ticked action, so the comparison with the one name "Home" also
        // proves that no second notebook is ticked.
        for (QAction *action : menu->actions()) {
            if (action->isChecked())
                checked << action->text();
            if (action->text() == QLatin1String("Work"))
                toWork = action;
        }
        QCOMPARE(checked, QStringList{"Home"});
        QSignalSpy organized(view.get(), &app::NoteView::organized);
        // The move is done by the time trigger() returns: the checks after it compare once and
        // don't wait.
        toWork->trigger();
        QCOMPARE(library->noteSummary(note).notebookId, work);
        QCOMPARE(button->text(), QStringLiteral("Work"));
        QCOMPARE(organized.count(), 1);
    }

    void backlinks_data()
    {
        QTest::addColumn<int>("linking");
        QTest::addColumn<QString>("text");
        // With no linking note the button is hidden and the text column isn't looked at.
        QTest::newRow("none") << 0 << "";
        QTest::newRow("one") << 1 << "1 backlink";
        QTest::newRow("two") << 2 << "2 backlinks";
    }

    // Makes notes that link to one target, shows the target and opens one source from the menu.
    // The sources exist before the target is shown, so its count is read with them in place.
    void backlinks()
    {
        QFETCH(int, linking);
        QFETCH(QString, text);
        const QString target = library->createNote(QString(), QStringLiteral("Target")).id;
        QStringList sources;
        // The first source has a blank title, so that the menu's "Untitled" can be checked; the
        // second is called "Source 1".
        for (int i = 0; i < linking; ++i)
            sources << library
                           ->createNote(QString(), i == 0 ? QString() : QStringLiteral("Source %1").arg(i),
                                        linkingTo(ids::noteLink(ids::NoteLink{target, QString()})))
                           .id;
        view->showNote(target);
        auto *button = child<QToolButton>("backlinksButton");
        QCOMPARE(button->isHidden(), linking == 0);
        if (linking == 0)
            return;
        QCOMPARE(button->text(), text);
        const QList<QAction *> actions = button->menu()->actions();
        QCOMPARE(actions.size(), linking);
        QStringList titles;
        for (QAction *action : actions)
            titles << action->text();
        // The place of "Untitled" is looked up rather than assumed, since the order of the menu
        // isn't part of what is tested.
        QVERIFY(titles.contains(QStringLiteral("Untitled")));
        QSignalSpy requested(view.get(), &app::NoteView::noteLinkRequested);
        const int untitled = int(titles.indexOf(QStringLiteral("Untitled")));
        actions.at(untitled)->trigger();
        QCOMPARE(requested.count(), 1);
        // sources.first() is the blank note, so the link must lead to it and not to the target.
        // The empty second field makes it a link without a heading.
        QCOMPARE(requested.first().first().toString(),
                 ids::noteLink(ids::NoteLink{sources.first(), QString()}));
    }

    void followLink_data()
    {
        QTest::addColumn<QString>("link"); // %1 the shown note, %2 another note
        // The link that noteLinkRequested must carry; empty means that the signal may not be sent.
        QTest::addColumn<QString>("requested");
        // The address that must reach the desktop, in encoded form; empty means none.
        QTest::addColumn<QString>("opened");
        // Whether the cursor, put at the end of the note beforehand, has to stand at position 0
        // afterwards.
        QTest::addColumn<bool>("cursorAtStart");

        QTest::newRow("another note") << "velmora://note/%2"
                                      << "velmora://note/%2"
                                      << "" << false;
        QTest::newRow("a task") << "velmora://task/018f0000-0000-7000-8000-000000000001"
                                << "velmora://task/018f0000-0000-7000-8000-000000000001"
                                << "" << false;
        // A link to the note already shown asks nobody to open it: the view goes to the note's
        // start instead.
        QTest::newRow("this note, no heading") << "velmora://note/%1"
                                               << ""
                                               << "" << true;
        // A heading that the note doesn't have leaves the cursor where it was, rather than falling
        // back to the start.
        QTest::newRow("this note, unknown heading")
            << "velmora://note/%1#018f0000-0000-7000-8000-0000000000ff"
            << ""
            << "" << false;
        QTest::newRow("web link") << "https://example.com/a"
                                  << ""
                                  << "https://example.com/a" << false;
        // The blanks around the address and the tab inside it are dropped, and the space within
        // the path becomes %20.
        QTest::newRow("web link opened clean") << "  https://exam\tple.com/a b  "
                                               << ""
                                               << "https://example.com/a%20b" << false;
        // Neither a request nor an opened address, and the cursor stays.
        QTest::newRow("script refused") << "javascript:alert(1)"
                                        << ""
                                        << "" << false;
    }

    void followLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, requested);
        QFETCH(QString, opened);
        QFETCH(bool, cursorAtStart);

        const QString other = library->createNote(QString(), QStringLiteral("Other")).id;
        // The heading gets a new id, which differs from the fixed one in the unknown heading row.
        const QString note =
            library->createNote(QString(), QStringLiteral("Plan"), withHeading(ids::newId())).id;
        view->showNote(note);
        editor::NoteEditor *editor = view->editor();
        // textCursor() gives a copy, so moving it does nothing to the editor until setTextCursor()
        // hands it back.
        QTextCursor cursor = editor->textCursor();
        cursor.movePosition(QTextCursor::End);
        editor->setTextCursor(cursor);

        UrlCatcher catcher;
        // Sends https addresses to the catcher while the link is followed, so no browser opens
        // during the test.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QSignalSpy requests(view.get(), &app::NoteView::noteLinkRequested);
        // Takes its text by value, so the row's own string stays as it was. replace() leaves a
        // text without %1 or %2 alone, where arg() would warn about a missing placeholder.
        const auto fill = [&](QString text) { return text.replace("%1", note).replace("%2", other); };
        // Sends the editor's signal itself, so what is tested is the view's answer to a link and
        // not how the editor finds one under the mouse.
        emit editor->linkActivated(fill(link));
        // Removed before the comparisons, because a failing one returns from the function at once
        // and would leave a handler pointing at a catcher that is gone.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

        QCOMPARE(requests.count(), requested.isEmpty() ? 0 : 1);
        if (!requested.isEmpty())
            QCOMPARE(requests.first().first().toString(), fill(requested));
        QCOMPARE(catcher.opened, opened.isEmpty() ? QStringList() : QStringList{opened});
        QCOMPARE(editor->textCursor().position() == 0, cursorAtStart);
    }

    void pdfPath_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("file");
        // Each character that can't be in a file name becomes a hyphen of its own, so "a/b:c"
        // gives "a-b-c".
        QTest::newRow("slash and colon") << "a/b:c"
                                         << "a-b-c.pdf";
        QTest::newRow("empty") << ""
                               << "Untitled.pdf";
        // The title is trimmed before it is tested for being empty, so blanks count as no title.
        QTest::newRow("spaces only") << "   "
                                     << "Untitled.pdf";
        // Nine refused characters in a row give nine hyphens; they aren't merged into one. The
        // blanks at both ends are dropped.
        QTest::newRow("all nine") << " x\\/:*?\"<>|y "
                                  << "x---------y.pdf";
        // The part after a dot isn't taken for a file extension: ".pdf" is added to the whole
        // title.
        QTest::newRow("dots kept") << "v1.2 notes"
                                   << "v1.2 notes.pdf";
    }

    void pdfPath()
    {
        QFETCH(QString, title);
        QFETCH(QString, file);
        const QString path = app::suggestedPdfPath(title);
        QCOMPARE(QFileInfo(path).fileName(), file);
        // Both sides are made absolute by QFileInfo, so they don't differ merely in how the same
        // folder is written.
        QCOMPARE(QFileInfo(path).absolutePath(),
                 QFileInfo(velm::platform::startFolder(QStandardPaths::DocumentsLocation)).absoluteFilePath());
    }

    void focus()
    {
        const QString note = library->createNote(QString(), QStringLiteral("Plan")).id;
        view->showNote(note);
        // A widget has the focus only in an active window. Without this the last check would pass
        // whatever focusTagField() did.
        QApplication::setActiveWindow(view.get());
        view->focusTitle();
        auto *title = view->findChild<QLineEdit *>(QStringLiteral("noteTitle"));
        // The selected text shows that focusTitle() also selects the title, so typing replaces it.
        QCOMPARE(title->selectedText(), QStringLiteral("Plan"));
        auto *field = child<QLineEdit>("tagField");
        // The field needs some text first, since an empty one would show no selection.
        field->setText(QStringLiteral("draft"));
        view->focusTagField();
        QCOMPARE(field->selectedText(), QStringLiteral("draft"));
        // The note is shown again after it is trashed, so that the header takes on its new state
        // and hides the field.
        library->trashNote(note);
        view->showNote(note);
        // Puts the focus at a known place; focusTagField() may then not move it to a field that is
        // hidden.
        title->setFocus();
        view->focusTagField();
        QVERIFY(!field->hasFocus());
    }

    // The banner's buttons: "Use the Other" hands over the conflict shown, and only while one is.
    void conflictButtons()
    {
        const QString id = library->createNote(QString(), QStringLiteral("Plan")).id;
        // Holds the conflict that counts as unsettled. The hook below reads it by reference, so a
        // reset() here is what the view finds the next time it asks.
        std::optional<store::SyncConflict> open;
        // Answers for the conflict's own note and gives nothing for another id. It is set before
        // showNote(), so the banner has its answer when the note comes up.
        view->conflictFor = [&](const QString &noteId) {
            return open && open->itemId == noteId ? open : std::nullopt;
        };
        // The values go by position: "c1" is the conflict's id and the third value is the id of
        // the note, which the hook compares.
        open = store::SyncConflict{QStringLiteral("c1"),
                                   sync::Kind::note,
                                   id,
                                   QStringLiteral("Laptop"),
                                   QStringLiteral("2026-01-02T03:04:05.000Z"),
                                   QStringLiteral("Plan")};
        view->showNote(id);
        QStringList used;
        // Writes down the conflict's id and its note's id, so the check below proves that the
        // whole conflict was handed over and not just that a button was clicked.
        connect(view.get(), &app::NoteView::useOtherVersionRequested, this,
                [&](const store::SyncConflict &conflict) { used << conflict.id + u' ' + conflict.itemId; });
        QSignalSpy kept(view.get(), &app::NoteView::keepThisVersionRequested);
        QSignalSpy compared(view.get(), &app::NoteView::compareVersionsRequested);

        QTest::mouseClick(child<QPushButton>("useOtherVersion"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("keepThisVersion"), Qt::LeftButton);
        QTest::mouseClick(child<QPushButton>("compareVersions"), Qt::LeftButton);
        QCOMPARE(used, QStringList{QStringLiteral("c1 ") + id});
        QCOMPARE(kept.count(), 1);
        QCOMPARE(kept.at(0).at(0).toString(), id);
        QCOMPARE(compared.count(), 1);

        // Settled elsewhere: the next refresh hides the banner and drops the conflict it held.
        open.reset();
        // The view doesn't watch the hook; it has to be told to ask again, and then finds no
        // conflict.
        view->updateConflictBanner();
        QVERIFY(child<QLabel>("conflictText")->parentWidget()->isHidden());
        // The signal is sent by hand because the button is hidden by now. With no conflict held,
        // nothing may be added to the one entry from before.
        emit child<QPushButton>("useOtherVersion")->clicked();
        QCOMPARE(used.size(), 1);
    }

    // The calls are listed without the note's id, which the test adds once the note exists. The
    // row without hooks checks that printing and exporting then simply do nothing.
    void paperHooks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("hooksSet");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("Paper Note") << "paper" << true << QStringList{"print", "pdf"};
        QTest::newRow("Paper Note, no hooks") << "paper" << false << QStringList{};
        QTest::newRow("no note shown") << "none" << true << QStringList{};
    }

    // Without a paper pane a Paper Note is printed and exported by the window's hooks, with its id.
    void paperHooks()
    {
        QFETCH(QString, kind);
        QFETCH(bool, hooksSet);
        QFETCH(QStringList, calls);
        // Not const, because the "none" row empties it after the note is made.
        QString id = library->createNote(QString(), QStringLiteral("Ink")).id;
        // The note is made as an ordinary one and turned into a Paper Note in the database. This
        // has to come before showNote(), which reads the kind.
        store::execute(library->database(),
                       QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"), {id});
        if (kind == u"none")
            id.clear();
        QStringList made;
        // When they aren't set, both hooks are empty functions, and calling one would throw;
        // print() and exportPdf() have to test for that.
        if (hooksSet) {
            view->printPaperNote = [&](const QString &noteId) { made << QStringLiteral("print ") + noteId; };
            view->exportPaperPdf = [&](const QString &noteId) { made << QStringLiteral("pdf ") + noteId; };
        }
        view->showNote(id);
        QCOMPARE(view->showsPaperNote(), kind == u"paper");
        view->print();
        view->exportPdf();
        // Turns "print" into "print" and the note's id, the form in which the hooks write their
        // calls down.
        for (QString &call : calls)
            call += u' ' + id;
        // Compares the order too: first the print, then the PDF, once each.
        QCOMPARE(made, calls);
    }
};

VELM_TEST_MAIN(TestNoteHeader)

#include "tst_noteheader.moc"

} // namespace tst_noteheader
