/*
 * Drives real main windows over SQLite libraries in temporary folders and checks what reaches the
 * widgets, the stored settings and the library. The helpers at the top read message boxes, icon
 * colours and sidebar rows, and a slot ending in _data supplies the rows for the test it is named
 * after. Most tests use one library that stays open for the whole run, so notes made by one test
 * are still there for the next, while the settings are cleared before each. Tests that depend on
 * exact contents or on an encrypted folder open a library of their own.
 */
#include "apps/windows/mainwindow.h"
#include "apps/windows/appearance.h"
#include "apps/windows/sidebarrows.h"
#include "document/ids.h"
#include "preferences/preferences.h"
#include "editor/core/noteeditor.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "notes/sidebartree.h"
#include "store/core/library.h"
#include "tasks/center/taskswindow.h"
#include "tasks/taskcommand.h"
#include "jobs/runner/jobperformer.h"
#include "jobs/runner/jobservice.h"
#include "store/content/filetexts.h"
#include "store/notes/preparation.h"
#include "tests/pixelcount.h"
#include "tests/vault/vaultfixture.h"
#include "vault/session/lockscreen.h"
#include "vault/session/vaultsession.h"
#include "vault/migration.h"
#include "windowtestbed.h"
#include "tests/testmain.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyleOptionViewItem>
#include <QTreeWidgetItemIterator>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

#include <stdexcept>

using velm::app::MainWindow;
using velm::app::Preferences;

namespace {

// Filled in by catchNextBox(). The defaults stay when no box came up, so an empty text means that
// nothing was shown.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QAbstractButton *>::size_type buttonCount = 0;
};

// Reads and dismisses the next message box as soon as it is up.
void catchNextBox(ShownBox &box)
{
    // A modal box blocks its caller, so this has to be scheduled before the code that opens it;
    // the zero timer then fires inside the box's own event loop. The struct is captured by
    // reference and must still exist when the timer fires.
    QTimer::singleShot(0, [&box] {
        auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!shown)
            return;
        box.title = shown->windowTitle();
        box.text = shown->text();
        box.icon = shown->icon();
        box.buttonCount = shown->buttons().size();
        // Closing the box ends its event loop, and the code that opened it carries on.
        shown->done(QMessageBox::Ok);
    });
}

// The colour of the most opaque pixel of the icon's 16-pixel image.
QColor iconColour(const QIcon &icon)
{
    // On a scaled screen the pixmap can have more than 16 pixels a side, which is why the loops go
    // by the image's own size.
    const QImage image = icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The comparison is strict, so the first of several equally opaque pixels wins. An
            // icon with nothing drawn gives back the transparent start value, which sameColour()
            // turns down because of its alpha.
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
        }
    }
    return best;
}

// What the sidebar's rows show: the names listed, and each name the row cuts short with what it
// shows instead.
struct SidebarText {
    QStringList listed;
    QStringList cut;
};

// Works out what the delegate has room to paint instead of reading pixels: it compares the width
// the row asks for with the width the tree gives it, then elides the name to what is left.
SidebarText sidebarText(QTreeWidget *tree)
{
    SidebarText text;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem *item = *it;
        // Top-level rows have no parent and are passed over, so the result holds visible, named
        // rows below a heading.
        if (item->isHidden() || item->text(0).isEmpty() || !item->parent())
            continue;
        const QModelIndex index = tree->indexFromItem(item);
        QStyleOptionViewItem option;
        option.initFrom(tree);
        option.font = tree->font();
        option.fontMetrics = tree->fontMetrics();
        const int needed = tree->itemDelegate()->sizeHint(option, index).width();
        const int room = tree->visualRect(index).width();
        // The shortfall of the row is taken off the text alone. With a name 60 pixels wide, a row
        // that needs 100 and gets 90 leaves 60 - (100 - 90) = 50, and the name is cut. A row with
        // room to spare gives a figure above 60 and the name stays whole.
        const int textRoom = tree->fontMetrics().horizontalAdvance(item->text(0)) - (needed - room);
        const QString shown = tree->fontMetrics().elidedText(item->text(0), Qt::ElideRight, textRoom);
        if (shown != item->text(0))
            text.cut << QStringLiteral("\"%1\" shows \"%2\"").arg(item->text(0), shown);
        text.listed << item->text(0);
    }
    return text;
}

// The two arguments aren't interchangeable: the measured colour goes first, since its alpha alone
// is tested. Against a red of 200 a measured 197 passes and 196 doesn't.
bool sameColour(const QColor &a, const QColor &b)
{
    // Antialiased edges lose a little in premultiplication.
    return a.alpha() > 100 && qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 &&
           qAbs(a.blue() - b.blue()) <= 3;
}

} // namespace

namespace velm::app {

namespace vt = velm::vault::testing;

// Holds the library shared by the windows from makeWindow(). A window keeps working on that
// library, so each test lets its window go before cleanupTestCase() closes it.
class TestMainWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;

    std::unique_ptr<MainWindow> makeWindow() { return std::make_unique<MainWindow>(*library); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Qt Test runs initTestCase() ahead of the first init(), so this comes before the first
        // call that clears the settings.
        testbed::keepSettingsIn(dir);
        library = store::Library::open(dir.filePath("velmora.sqlite3"));
        QVERIFY(library);
    }

    // Qt Test calls this before each data row as well as each plain test, so a "panelLayout" or
    // "list/style" stored for one row isn't found by the next.
    void init() { QSettings().clear(); }

    // The folder is removed when dir is destroyed with the test object. The database is closed
    // before that, because Windows doesn't delete a file that is still open.
    void cleanupTestCase() { library.reset(); }

    // Turning encryption off, by the vault's own path, leaves the library without the previews it
    // had; the window started on it afterwards shows a PDF attachment's card with its preview
    // again, with no step of the user's.
    void pdfPreviewComesBackAfterEncryptionIsTurnedOff()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        const QString folder = data.path();
        // The build passes the helper's place relative to the test program. It is checked at once,
        // so a missing helper fails here with its path and not after a minute of waiting for a
        // preview.
        const QString helper =
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(VELMORA_PDF_FROM_TESTS));
        QVERIFY2(QFileInfo(helper).isExecutable(), qPrintable(helper));
        const QColor green(0, 170, 0);
        const QString pdf = data.filePath(QStringLiteral("Green.pdf"));
        {
            // The inner scope ends the painter and then the writer, which completes the PDF before
            // it is added to the library.
            QPdfWriter writer(pdf);
            QPainter painter(&writer);
            painter.fillRect(QRect(QPoint(0, 0), QSize(writer.width(), writer.height())), green);
        }
        const auto greenPixels = [&green](const QImage &shot) { return velm::testing::pixelsLike(shot, green, 40); };
        // The window with its jobs over the library in the data folder, as the program starts it.
        const auto startWindow = [&](store::Library &opened, const QString &noteId) {
            // Both halves of the test start their window through this function, so the second
            // start does nothing extra that could bring the preview back.
            auto window = std::make_unique<MainWindow>(opened);
            window->libraryFile = vault::libraryFile(folder);
            window->jobService = new jobs::JobService(
                window->libraryFile, [helper] { return std::make_unique<jobs::LocalPerformer>(helper); }, window.get());
            // Connected before start(), so a preview finished early still reaches the window.
            connect(window->jobService, &jobs::JobService::thumbnailMade, window.get(), &MainWindow::thumbnailMade);
            window->selectNote(noteId);
            window->show();
            window->jobService->start();
            return window;
        };

        QString noteId;
        QString sha;
        {
            // This scope closes the window first and the library after it, so neither has the data
            // folder open when it is encrypted.
            auto plain = store::Library::open(vault::libraryFile(folder));
            QVERIFY(plain);
            const store::Resource resource = plain->addFile(pdf);
            // Kept beyond the scope because previews are looked up by the file's hash, and the
            // same hash serves to look again after the decryption.
            sha = resource.sha256;
            // The note's body is a single attachment block that refers to the file by its resource
            // id, so the green seen in the editor can come from its card.
            const auto prepared = store::prepareNoteJson(QJsonObject{
                {"type", "doc"},
                {"content", QJsonArray{QJsonObject{{"type", "attachment"},
                                                   {"attrs", QJsonObject{{"resourceId", resource.id},
                                                                         {"filename", "Green.pdf"}}}}}}});
            QVERIFY(prepared);
            noteId = plain->createNote({}, QStringLiteral("Tickets"), *prepared).id;
            auto window = startWindow(*plain, noteId);
            // The preview file comes first, then the painted card. Two waits tell a helper that
            // made nothing apart from a window that didn't redraw.
            QTRY_VERIFY_WITH_TIMEOUT(store::hasThumbnail(plain->thumbnailsFolder(), sha), 60000);
            QTRY_VERIFY_WITH_TIMEOUT(greenPixels(window->noteView->editor()->viewport()->grab().toImage()) > 200, 10000);
            window->jobService->stop();
        }

        const crypto::keymanager::Created &created = vt::vaultWithSlots();
        vt::encryptDataFolder(folder, created.manifest, created.keys);
        {
            // The opened vault and its pins go at the end of this scope, before recoverMigration()
            // works on the same folder.
            vault::VaultPins pins(nullptr);
            vault::OpenedVault opened = vt::openDataVault(folder, created.keys, pins);
            // Comes before disableEncryption(), which still uses the working copy and the store
            // held by opened.
            vt::releaseForChange(opened);
            vault::disableEncryption(folder, *opened.workingCopy, *opened.store);
        }
        // Turning encryption off is completed in this second step, and the outcome confirms that
        // there was a decryption to finish.
        QCOMPARE(vault::recoverMigration(folder), vault::MigrationOutcome::decryptionFinished);

        auto plain = store::Library::open(vault::libraryFile(folder));
        QVERIFY(plain);
        // Shows that the old preview really is gone. Without this check the green pixels below
        // could come from a file that survived the change.
        QVERIFY(!store::hasThumbnail(plain->thumbnailsFolder(), sha));
        auto window = startWindow(*plain, noteId);
        QCOMPARE(window->noteView->shownNoteId(), noteId);
        // Allows 60 seconds where the first half allowed 10, because this wait covers making the
        // preview as well as painting it.
        QTRY_VERIFY_WITH_TIMEOUT(greenPixels(window->noteView->editor()->viewport()->grab().toImage()) > 200, 60000);
        QVERIFY(store::hasThumbnail(plain->thumbnailsFolder(), sha));
        window->jobService->stop();
    }

    // With init() having cleared the settings, the values here are the window's own defaults.
    // Several other tests store a setting and compare with what differs from them.
    void emptySettingsGiveTheDefaultWindow()
    {
        auto window = makeWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("Velmora"));
        QCOMPARE(window->minimumSize(), QSize(760, 480));
        QCOMPARE(window->size(), QSize(1280, 800));

        QCOMPARE(window->centralWidget(), window->splitter);
        QCOMPARE(window->splitter->count(), 3);
        QCOMPARE(window->splitter->widget(0)->objectName(), QStringLiteral("sidebarPane"));
        QCOMPARE(window->splitter->widget(1)->objectName(), QStringLiteral("listPane"));
        QCOMPARE(window->splitter->widget(2)->objectName(), QStringLiteral("noteSide"));
        QVERIFY(!window->splitter->childrenCollapsible());
        QCOMPARE(window->splitter->handleWidth(), 1);

        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QList<QWidget *> panes{window->sidebarPane, window->listPane, window->noteSide, window->sidebar,
                                     window->sidebarFooter};
        for (QWidget *pane : panes)
            QVERIFY2(pane->isVisible(), qPrintable(pane->objectName()));
        // The right-hand pane is a stack of pages, and the note view is the one in front at the
        // start.
        QCOMPARE(window->noteSide->currentWidget(), static_cast<QWidget *>(window->noteView));
        QVERIFY(!window->chipBar->isVisible());
        QVERIFY(!window->newPaperNoteButton->isVisible());

        // Style 0 is the plain list and sort field 0 is the update time, as the rows for those two
        // settings further down show.
        QCOMPARE(window->listStyle, 0);
        QVERIFY(window->noteList->uniformItemSizes());
        QCOMPARE(window->sortField, 0);
        QCOMPARE(window->sortAscending, false);
        QVERIFY(window->showSidebarAction->isChecked());
        QVERIFY(!window->focusNoteAction->isChecked());
    }

    // At the narrowest the window goes, the sidebar shows its names whole: the note's side, and
    // no hidden page of it, gives its room first.
    void narrowWindowShowsSidebarNamesWhole()
    {
        // A library of its own keeps the sidebar to the names created here, free of what other
        // tests left in the shared one.
        QTemporaryDir own;
        std::unique_ptr<store::Library> names = store::Library::open(own.filePath("velmora.sqlite3"));
        names->createNotebook(QStringLiteral("Recipes"), QString());
        const store::Notebook personal = names->createNotebook(QStringLiteral("Personal"), QString());
        const store::Tag family = names->createTag(QStringLiteral("family"), QString());
        names->createSavedSearch(QStringLiteral("Open tasks"), QStringLiteral("todo:false"));
        const QString note = names->createNote(personal.id, QStringLiteral("Weekend"), {}).id;
        names->setNoteTags(note, {family.id});
        MainWindow window(*names);
        window.resize(window.minimumSize().width(), 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Lets pending layout work run, so the widths measured next are final.
        QApplication::processEvents();
        QTreeWidget *tree = window.sidebar;
        // Returns an empty string when all is well and otherwise a description of the first
        // problem found, so that a failed comparison prints which name was cut or missing.
        const auto namesWhole = [&] {
            const SidebarText shown = sidebarText(tree);
            if (!shown.cut.isEmpty())
                return shown.cut.join(QStringLiteral(", "));
            const QStringList &seen = shown.listed;
            // A row that isn't there can't be cut short, so the four names are also looked for in
            // the list of rows seen.
            for (const char *name : {"Personal", "Recipes", "family", "Open tasks"})
                if (!seen.contains(QString::fromUtf8(name)))
                    return QStringLiteral("%1 not listed").arg(QString::fromUtf8(name));
            return QString();
        };
        QCOMPARE(namesWhole(), QString());
        window.selectNote(note);
        QApplication::processEvents();
        QCOMPARE(window.noteView->shownNoteId(), note);
        // The note's tag chip and the tag field's "Add tag" are whole as well.
        QToolButton *chip = nullptr;
        // Matched by the start of the text, so anything the chip shows after the tag's name
        // doesn't matter.
        for (QToolButton *button : window.noteView->findChildren<QToolButton *>())
            if (button->isVisible() && button->text().startsWith(QStringLiteral("family")))
                chip = button;
        QVERIFY(chip);
        QVERIFY(chip->width() >= chip->sizeHint().width());
        auto *tagField = window.noteView->findChild<QLineEdit *>(QStringLiteral("tagField"));
        QVERIFY(tagField && tagField->isVisible());
        // Asks for 8 pixels beyond the placeholder's own width, so the text doesn't merely fit
        // edge to edge.
        QVERIFY2(tagField->width() >= tagField->fontMetrics().horizontalAdvance(tagField->placeholderText()) + 8,
                 qPrintable(QString::number(tagField->width())));
        QCOMPARE(namesWhole(), QString());
        // The page for a multi-selection takes the room it needs while it is shown, and gives it
        // back when the note is shown again.
        window.noteSide->setCurrentWidget(window.selectionPanel);
        // Index 2 is the note's side in the splitter. Its real width has to settle at the size the
        // splitter assigns to it; the layout may need some turns of the event loop, hence the
        // retry.
        QTRY_COMPARE(window.noteSide->width(), window.splitter->sizes().value(2));
        window.noteSide->setCurrentWidget(window.noteView);
        QTRY_COMPARE(namesWhole(), QString());
    }

    // Two widths with two tag lists make four rows. The single tag is the case that needs no
    // second line.
    void tagsWrapBesideAWholeSidebar_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("tags");
        const QStringList one{QStringLiteral("family")};
        const QStringList many{QStringLiteral("family"), QStringLiteral("groceries"),
                               QStringLiteral("school trips"), QStringLiteral("weekend plans"),
                               QStringLiteral("to read later")};
        for (const int width : {695, 760}) {
            QTest::addRow("%d px, one tag", width) << width << one;
            QTest::addRow("%d px, five tags", width) << width << many;
        }
    }

    // A note with tags, shown in the window at its narrowest in the look the program starts in:
    // the sidebar's names show as they are written, every chip and the tag field's "Add tag" show
    // whole inside the note's side, and the tags take further lines rather than the sidebar's room.
    void tagsWrapBesideAWholeSidebar()
    {
        QFETCH(int, width);
        QFETCH(QStringList, tags);
        QTemporaryDir own;
        std::unique_ptr<store::Library> names = store::Library::open(own.filePath("velmora.sqlite3"));
        names->createNotebook(QStringLiteral("Recipes and menus"), QString());
        names->createSavedSearch(QStringLiteral("Open tasks"), QStringLiteral("todo:false"));
        QString first;
        // This notebook isn't created here: a newly opened library brings it along, so its id is
        // looked up by name.
        for (const store::Notebook &notebook : names->notebooks())
            if (notebook.name == QStringLiteral("My Notebook"))
                first = notebook.id;
        QVERIFY(!first.isEmpty());
        QList<QString> tagIds;
        for (const QString &tag : tags)
            tagIds << names->createTag(tag, QString()).id;
        const QString note = names->createNote(first, QStringLiteral("Weekend"), {}).id;
        names->setNoteTags(note, tagIds);
        MainWindow window(*names);
        // Applied before the window is shown and measured, because the look can change fonts and
        // padding and with them the widths compared below.
        applyLook(&window);
        window.resize(width, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.selectNote(note);
        QApplication::processEvents();
        QCOMPARE(window.noteView->shownNoteId(), note);

        // What each of the sidebar's rows shows against the name it stands for.
        QTreeWidget *tree = window.sidebar;
        const SidebarText shown = sidebarText(tree);
        const QStringList &seen = shown.listed;
        const QStringList &cut = shown.cut;
        // Presence is checked before the cuts, since a name missing from the sidebar would
        // otherwise count as not cut.
        for (const QString &name : QStringList{"My Notebook", "Recipes and menus", "Open tasks"} + tags)
            QVERIFY2(seen.contains(name), qPrintable(name));
        QVERIFY2(cut.isEmpty(),
                 qPrintable(QStringLiteral("sidebar %1 px: ").arg(window.splitter->sizes().value(0)) +
                            cut.join(QStringLiteral(", "))));

        // Each chip whole, and inside what the note's side shows.
        const QRect side = window.noteView->rect();
        // Counts the chips found, to be compared with the number of tags: a chip that is hidden
        // would fail no check inside the loop.
        int chips = 0;
        int lowest = 0;
        for (QToolButton *button : window.noteView->findChildren<QToolButton *>()) {
            const QString text = button->text();
            // Chips are told from the note view's other buttons by an accessible name that begins
            // with "Tag ".
            if (!button->isVisible() || !button->accessibleName().startsWith(QStringLiteral("Tag ")))
                continue;
            ++chips;
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(text));
            // The chip's position is relative to its own parent, so it is mapped to the note view
            // before it is compared with that view's rectangle.
            const QRect at(button->mapTo(window.noteView, QPoint(0, 0)), button->size());
            QVERIFY2(side.contains(at), qPrintable(text));
            // Vertical positions grow downwards, so the largest top belongs to the chip on the
            // lowest line.
            lowest = std::max(lowest, at.top());
        }
        QCOMPARE(chips, tags.size());
        auto *tagField = window.noteView->findChild<QLineEdit *>(QStringLiteral("tagField"));
        QVERIFY(tagField && tagField->isVisible());
        QVERIFY2(tagField->width() >=
                     tagField->fontMetrics().horizontalAdvance(tagField->placeholderText()) + 8,
                 qPrintable(QString::number(tagField->width())));
        const QRect field(tagField->mapTo(window.noteView, QPoint(0, 0)), tagField->size());
        QVERIFY(side.contains(field));
        // Five tags can't share one line at this width: they went onto more.
        if (tags.size() > 1)
            QVERIFY2(std::max(lowest, field.top()) > field.height(), qPrintable(QString::number(lowest)));
        // The title stays below the header, however many lines the tags take.
        auto *title = window.noteView->findChild<QLineEdit *>(QStringLiteral("noteTitle"));
        QVERIFY(title);
        // Both positions are in the note view's coordinates, so the title has to start at or below
        // the tag field's last line of pixels.
        QVERIFY(title->mapTo(window.noteView, QPoint(0, 0)).y() >= field.bottom());
    }

    // Buttons are identified by accessible name, so a row fails as well when that name is changed
    // for screen readers.
    void toolbarButtons_data()
    {
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<bool>("instantMenu");
        QTest::newRow("new note") << "New Note"
                                  << "New Note (Ctrl+N)" << false;
        QTest::newRow("save search") << "Save Search"
                                     << "Save Search" << false;
        QTest::newRow("view") << "View: List, Compact or Cards"
                              << "View: List, Compact or Cards" << true;
        QTest::newRow("filter") << "Filter Notes"
                                << "Filter Notes" << true;
        QTest::newRow("sort") << "Sort Notes"
                              << "Sort Notes" << true;
        QTest::newRow("settings") << "Settings"
                                  << "Settings (Ctrl+,)" << false;
        QTest::newRow("new item") << "New"
                                  << "New notebook, stack or tag" << true;
    }

    void toolbarButtons()
    {
        QFETCH(QString, accessibleName);
        QFETCH(QString, toolTip);
        QFETCH(bool, instantMenu);
        auto window = makeWindow();
        QToolButton *found = nullptr;
        // Goes through the buttons anywhere in the window, whichever pane they sit in; if two
        // share a name, the later one is compared.
        for (QToolButton *button : window->findChildren<QToolButton *>()) {
            if (button->accessibleName() == accessibleName)
                found = button;
        }
        QVERIFY(found);
        QCOMPARE(found->toolTip(), toolTip);
        // True only when the button opens its menu on a plain click and has a menu at all, so a
        // menu button without a menu fails its row.
        QCOMPARE(found->popupMode() == QToolButton::InstantPopup && found->menu(), instantMenu);
        // Every button carries an icon or, for "+ New", its text.
        QVERIFY(!found->icon().isNull() || found->text() == QStringLiteral("+ New"));
    }

    void geometryAndSplitterComeBackAfterARestart()
    {
        QList<int> sizes;
        {
            auto window = makeWindow();
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            window->resize(1000, 640);
            window->splitter->setSizes({200, 290, 500});
            // Read back instead of taken from the request: 200 + 290 + 500 plus two one-pixel
            // handles is 992, so in a window 1000 wide the splitter has 8 more pixels to share
            // out.
            sizes = window->splitter->sizes();
            // Closing is the step after which the settings are expected to hold the geometry. The
            // scope then destroys the window, so the second one has just the settings to go by.
            QVERIFY(window->close());
        }
        QSettings settings;
        QVERIFY(settings.contains("window/geometry"));
        QVERIFY(settings.contains("window/splitter"));

        auto again = makeWindow();
        again->show();
        QVERIFY(QTest::qWaitForWindowExposed(again.get()));
        QCOMPARE(again->size(), QSize(1000, 640));
        QCOMPARE(again->splitter->sizes(), sizes);
    }

    // An invalid QVariant stands for a key that was never written, which differs from a stored
    // value the window doesn't recognise. Both end in the full layout.
    void panelLayoutAtStart_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("listShown");
        QTest::addColumn<bool>("treeShown");
        QTest::newRow("nothing stored") << QVariant() << true << true;
        QTest::newRow("all") << QVariant("all") << true << true;
        QTest::newRow("note only") << QVariant("noteOnly") << false << false;
        QTest::newRow("no sidebar") << QVariant("noSidebar") << true << false;
        QTest::newRow("unknown") << QVariant("everything") << true << true;
    }

    void panelLayoutAtStart()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, listShown);
        QFETCH(bool, treeShown);
        if (stored.isValid())
            QSettings().setValue("panelLayout", stored);
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->listPane->isVisible(), listShown);
        QCOMPARE(window->sidebar->isVisible(), treeShown);
        // The pane and its footer stay visible in every layout, even when the tree inside is
        // hidden.
        QVERIFY(window->sidebarPane->isVisible());
        QVERIFY(window->sidebarFooter->isVisible());
        QVERIFY(window->noteSide->isVisible());
    }

    void panelActionsStoreTheLayout()
    {
        // Starting in focus means that no earlier sidebar choice is known, so leaving focus brings
        // back both the list and the tree.
        QSettings().setValue("panelLayout", "noteOnly");
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->focusNoteAction->text(), QStringLiteral("Show Sidebar and Note &List"));

        window->focusNoteAction->setChecked(false);
        QVERIFY(window->listPane->isVisible());
        QVERIFY(window->sidebar->isVisible());
        QCOMPARE(window->focusNoteAction->text(), QStringLiteral("&Focus on Note"));
        QCOMPARE(QSettings().value("panelLayout").toString(), QStringLiteral("all"));

        // Hides the tree but not its footer, and is remembered as "noSidebar", the state that
        // leaving focus has to return to below.
        window->showSidebarAction->setChecked(false);
        QVERIFY(!window->sidebar->isVisible());
        QVERIFY(window->sidebarFooter->isVisible());
        QCOMPARE(QSettings().value("panelLayout").toString(), QStringLiteral("noSidebar"));

        // Leaving focus with the sidebar off keeps the tree hidden.
        window->focusNoteAction->setChecked(true);
        QCOMPARE(QSettings().value("panelLayout").toString(), QStringLiteral("noteOnly"));
        window->focusNoteAction->setChecked(false);
        QVERIFY(window->listPane->isVisible());
        QVERIFY(!window->sidebar->isVisible());
        QCOMPARE(QSettings().value("panelLayout").toString(), QStringLiteral("noSidebar"));
    }

    void listStyleSetting_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("style");
        QTest::newRow("list") << "list" << 0;
        QTest::newRow("compact") << "compact" << 1;
        QTest::newRow("cards") << "cards" << 2;
        // An unrecognised name falls back to style 0, the same as "list".
        QTest::newRow("unknown") << "tiles" << 0;
    }

    void listStyleSetting()
    {
        QFETCH(QString, stored);
        QFETCH(int, style);
        QSettings().setValue("list/style", stored);
        auto window = makeWindow();
        QCOMPARE(window->listStyle, style);
        // The window's own field and the delegate that paints the rows must agree, or rows would
        // be laid out for one style and drawn in another.
        QCOMPARE(window->listDelegate->listStyle(), style);
        // Cards, style 2, are the exception to equal row heights. With uniform sizes Qt measures
        // one row and uses its size for the rest.
        QCOMPARE(window->noteList->uniformItemSizes(), style != 2);
    }

    // The names map to field numbers: "updated" is 0, "created" is 1 and "title" is 2.
    void sortPreferences_data()
    {
        QTest::addColumn<QString>("sort");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<int>("field");
        QTest::newRow("created, ascending") << "created" << true << 1;
        QTest::newRow("title") << "title" << false << 2;
        QTest::newRow("updated") << "updated" << true << 0;
    }

    void sortPreferences()
    {
        QFETCH(QString, sort);
        QFETCH(bool, ascending);
        QFETCH(int, field);
        // Read at construction ...
        QVERIFY(Preferences::instance().setValue(Preferences::noteSort, sort));
        QVERIFY(Preferences::instance().setValue(Preferences::sortAscending, ascending));
        auto window = makeWindow();
        QCOMPARE(window->sortField, field);
        QCOMPARE(window->sortAscending, ascending);
        // ... and again on a change while the window is open.
        Preferences::instance().setValue(Preferences::noteSort, QStringLiteral("title"));
        // The direction is flipped from the stored one, so the check below can't pass on a value
        // the window read at its start. In the "title" row the field is 2 before and after, and
        // the direction alone changes.
        Preferences::instance().setValue(Preferences::sortAscending, !ascending);
        QCOMPARE(window->sortField, 2);
        QCOMPARE(window->sortAscending, !ascending);
    }

    void vimPreferencesReachTheNoteView()
    {
        auto window = makeWindow();
        QVERIFY(!window->noteView->vimMode());
        // Set while Vim mode is still off, so the option has to be in force once the mode is
        // turned on.
        QVERIFY(Preferences::instance().setValue(Preferences::vimLineNumbers, true));
        QVERIFY(Preferences::instance().setValue(Preferences::vimMode, true));
        QVERIFY(window->noteView->vimMode());
        // The preference is a boolean while the Vim option is a number, so true arrives as 1.
        QCOMPARE(window->noteView->vimOptions().lineNumbers, 1);

        // Options changed by Vim itself are kept as preferences.
        vim::VimOptions fromVim;
        fromVim.lineNumbers = 0;
        fromVim.relativeNumbers = 1;
        // Raised by hand with both values changed, in place of typing a Vim command. The number 0
        // has to come back as false and 1 as true.
        window->noteView->vimOptionsChanged(fromVim);
        QCOMPARE(Preferences::instance().value(Preferences::vimLineNumbers).toBool(), false);
        QCOMPARE(Preferences::instance().value(Preferences::vimRelativeNumbers).toBool(), true);
        // Preferences::instance() is one object for the whole program, so the mode is switched off
        // for the tests that follow.
        Preferences::instance().setValue(Preferences::vimMode, false);
    }

    void commandFailureIsReportedOnce_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::newRow("with detail") << "disk I/O error in: UPDATE notes";
        QTest::newRow("empty what()") << "";
        QTest::newRow("utf-8 detail") << "Datei „x“ fehlt";
    }

    void commandFailureIsReportedOnce()
    {
        QFETCH(QString, detail);
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ShownBox box;
        // Has to come before runCommand(), which doesn't return until the box is closed.
        catchNextBox(box);
        const QString sentence = QStringLiteral("The note couldn't be pinned.");
        bool ran = false;
        // The exception doesn't leave runCommand(): it becomes a message box and a false result.
        // The flag shows that the command was really started.
        const bool ok = runCommand(window.get(), sentence, [&] {
            ran = true;
            throw std::runtime_error(detail.toStdString());
        });
        QVERIFY(ran);
        QVERIFY(!ok);
        QCOMPARE(box.title, QStringLiteral("Velmora"));
        // The two line breaks are there even when what() is empty, so in that row the text is the
        // sentence followed by a blank line.
        QCOMPARE(box.text, sentence + QStringLiteral("\n\n") + detail);
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.buttonCount, 1);
    }

    void commandThatRunsThroughShowsNothing()
    {
        auto window = makeWindow();
        ShownBox box;
        catchNextBox(box);
        QVERIFY(runCommand(window.get(), QStringLiteral("Nothing was changed."), [] {}));
        // Lets the scheduled timer fire while box still exists, since it writes through a
        // reference. Finding no modal box, it leaves the text empty.
        QCoreApplication::processEvents();
        QVERIFY(box.text.isEmpty());
    }

    void paletteChangeRedrawsIconsUnlessRebuilding()
    {
        auto window = makeWindow();
        QPalette palette = window->palette();
        // Two different colours are set, because the buttons take theirs from Text and the search
        // icon takes its own from PlaceholderText.
        palette.setColor(QPalette::Text, QColor(200, 0, 0));
        palette.setColor(QPalette::PlaceholderText, QColor(0, 0, 200));
        window->setPalette(palette);
        QVERIFY(sameColour(iconColour(window->newNoteButton->icon()), QColor(200, 0, 0)));
        QVERIFY(sameColour(iconColour(window->settingsButton->icon()), QColor(200, 0, 0)));
        QVERIFY(sameColour(iconColour(window->searchAction->icon()), QColor(0, 0, 200)));

        // While this flag is set a palette change leaves the icons as they are, so the button
        // still shows the earlier red.
        window->rebuilding = true;
        palette.setColor(QPalette::Text, QColor(0, 150, 0));
        window->setPalette(palette);
        QVERIFY(sameColour(iconColour(window->newNoteButton->icon()), QColor(200, 0, 0)));

        window->rebuilding = false;
        // A third colour, so the palette differs from the one already set and Qt sends a new
        // change event. The icon then goes straight from red to this colour.
        palette.setColor(QPalette::Text, QColor(0, 150, 150));
        window->setPalette(palette);
        QVERIFY(sameColour(iconColour(window->newNoteButton->icon()), QColor(0, 150, 150)));
        QVERIFY(sameColour(iconColour(window->sortButton->icon()), QColor(0, 150, 150)));
    }

    // Behind an unlock's lock screen the window is made in steps with the lock screen's events run
    // between them. Whatever reaches the half-made window then (an event for the note list, a new
    // palette, a note written by another connection) neither breaks it nor is lost: the window that
    // comes out opens its first note and draws its icons in the last palette it was given.
    void madeInStepsBehindTheLockScreen()
    {
        // The folder and the vault in it belong to this test alone, so the number of notes at the
        // end can be predicted.
        QTemporaryDir data;
        QVERIFY(data.isValid());
        vt::makePlainLibrary(data.path(), QStringLiteral("quoll"), 3, 0);
        const crypto::keymanager::Created &slotted = vt::vaultWithSlots();
        vt::encryptDataFolder(data.path(), slotted.manifest, slotted.keys);
        // openAtLaunch() blocks in the lock screen's event loop, so the typing is scheduled
        // beforehand and happens inside that loop.
        QTimer::singleShot(50, [] {
            auto *screen = QApplication::activeModalWidget()->findChild<LockScreen *>();
            auto *field = screen->findChildren<QLineEdit *>().constFirst();
            QTest::keyClicks(field, vt::fixturePassphrase());
            QTest::keyClick(field, Qt::Key_Return);
        });
        const std::optional<QString> name = VaultSession::openAtLaunch(data.path());
        QVERIFY(name);
        // Declared before the libraries, so it runs after they are destroyed, also when a check
        // ends the test early. The session is then ended with no connection left open on its
        // library.
        const auto ended = qScopeGuard([] { VaultSession::end(); });
        auto opened = store::Library::open(*name);
        QVERIFY(opened);
        // A second connection to the same library plays the part of another program writing notes.
        auto other = store::Library::open(*name);
        QVERIFY(other);

        int steps = 0;
        QColor lastText;
        QTimer between;
        // A zero interval fires on each turn of an event loop. Between start() and stop() the test
        // runs no loop itself, so each firing comes from one run while the window is being made.
        between.setInterval(0);
        connect(&between, &QTimer::timeout, this, [&] {
            MainWindow *made = nullptr;
            // The window is looked for among the top-level widgets because the constructor hasn't
            // returned yet and there is no pointer to it.
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *window = qobject_cast<MainWindow *>(widget))
                    made = window;
            if (!made)
                return;
            ++steps;
            // The list may not have been made at an early step. The event is sent, not posted, so
            // it is handled right in the middle of the construction.
            if (made->noteList) {
                QEvent nudge(QEvent::User);
                QCoreApplication::sendEvent(made->noteList->viewport(), &nudge);
            }
            // Gives neighbouring steps clearly different hues: step 1 has hue 47 and step 8 has
            // 376 % 360 = 16. The last colour set is the one the icons must show in the end.
            lastText = QColor::fromHsv((steps * 47) % 360, 255, 160);
            QPalette palette = made->palette();
            palette.setColor(QPalette::Text, lastText);
            made->setPalette(palette);
            other->createNote({}, QStringLiteral("Written at step %1").arg(steps));
        });
        between.start();
        auto window = std::make_unique<MainWindow>(*opened);
        between.stop();

        // Guards the test itself: with few steps or none, hardly anything would have reached the
        // half-made window and the checks below would prove little.
        QVERIFY2(steps >= 4, qPrintable(QString::number(steps)));
        QVERIFY(!window->noteView->shownNoteId().isEmpty());
        QCOMPARE(window->noteView->shownNoteId(), window->currentNoteId());
        for (QToolButton *button : {window->newNoteButton, window->settingsButton, window->sortButton})
            QVERIFY2(sameColour(iconColour(button->icon()), lastText), qPrintable(button->toolTip()));
        QVERIFY(sameColour(iconColour(window->sidebar->topLevelItem(0)->icon(0)), lastText));
        // Reads the notes written through the other connection into the list. The 3 notes made at
        // the start plus one for each step give the expected number of rows.
        window->reloadNoteList();
        QCOMPARE(window->listModel->rowCount(), 3 + steps);
        // Goes from user to owner: the window first, then the connections, and last the session
        // through the guard above.
        window.reset();
        other.reset();
        opened.reset();
    }

    // The counts go in at once; the count column is still sized to what it shows afterwards, for
    // counts longer and shorter than the ones before.
    void countColumnFitsTheCountsShown_data()
    {
        // One digit against seven makes the needed widths differ enough for the comparison to be
        // clear.
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::newRow("longer") << 7 << 4813207;
        QTest::newRow("shorter") << 4813207 << 7;
    }

    void countColumnFitsTheCountsShown()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QHeaderView *header = window->sidebar->header();
        // Measured in the sidebar's own font, as the width that separates a column fitted to the
        // long count from one fitted to the short.
        const int longest = window->sidebar->fontMetrics().horizontalAdvance(QString::number(4813207));
        // The first pass settles the column on the old count, so the second has to widen or narrow
        // it from there.
        for (int count : {before, after}) {
            store::SidebarCounts counts;
            counts.live = count;
            window->showSidebarCounts(counts);
            QCOMPARE(window->sidebar->topLevelItem(0)->text(1), QString::number(count));
            if (count == 4813207)
                QTRY_VERIFY(header->sectionSize(1) >= longest);
            else
                QTRY_VERIFY(header->sectionSize(1) < longest);
        }
    }

    // The sidebar's glyphs follow the palette too, so a dark sidebar never keeps dark glyphs.
    void paletteChangeRedrawsTheSidebar()
    {
        auto window = makeWindow();
        // A light colour and then a dark one, so the glyphs have to follow in both directions and
        // not just leave their first colour.
        for (const QColor &colour : {QColor(230, 230, 230), QColor(20, 20, 20)}) {
            QPalette palette = window->palette();
            palette.setColor(QPalette::Text, colour);
            window->setPalette(palette);
            QTreeWidgetItem *allNotes = window->sidebar->topLevelItem(0);
            QVERIFY(allNotes);
            QVERIFY(sameColour(iconColour(allNotes->icon(0)), colour));
            // The last top-level row is checked along with the first, so a redraw that stopped
            // partway down would be noticed.
            QTreeWidgetItem *trash = window->sidebar->topLevelItem(window->sidebar->topLevelItemCount() - 1);
            QVERIFY(sameColour(iconColour(trash->icon(0)), colour));
        }
    }

    void statusMessages_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("shown");
        // The message and its detail are joined by a spaced dash, which is left out when there is
        // no detail.
        QTest::newRow("with detail") << "Reminder"
                                     << "Call Ann" << QString::fromUtf8("Reminder — Call Ann");
        QTest::newRow("without detail") << "Reminder"
                                        << ""
                                        << "Reminder";
    }

    void statusMessages()
    {
        QFETCH(QString, text);
        QFETCH(QString, detail);
        QFETCH(QString, shown);
        auto window = makeWindow();
        window->showStatusAlert(text, detail);
        QCOMPARE(window->statusBar()->currentMessage(), shown);
    }

    void noticeBarIsShownOnlyWithANotice()
    {
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        showNotice(window.get(), QStringLiteral("Clip saved"));
        QVERIFY(window->statusBar()->isVisible());
        // The property marks a bar that is up for the notice alone; in that state it has no size
        // grip.
        QVERIFY(window->statusBar()->property("noticeOnly").toBool());
        QVERIFY(!window->statusBar()->isSizeGripEnabled());
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Clip saved"));
        // Clearing the message also hides the bar, without the test waiting for a timeout.
        window->statusBar()->clearMessage();
        QVERIFY(!window->statusBar()->isVisible());
    }

    // A task added in the Tasks window's quick-add field makes the Tasks Inbox note when there is
    // none: the sidebar counts it in All Notes and in its notebook at once, with a note another
    // connection added meanwhile counted too.
    void quickAddThatMakesTheInboxIsCounted()
    {
        // Leaves no inbox note outside the trash, whatever earlier tests did to the shared
        // library, so the quick-add field has to make one.
        library->trashNote(library->tasksInboxNote());
        library->createNote(QString(), QStringLiteral("Groceries"));
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Finds a row by its kind and id and returns its count column. A missing row gives a text
        // that can't equal a number, so the failure names the cause.
        const auto countOf = [&](const QString &kind, const QString &id = {}) {
            for (QTreeWidgetItemIterator it(window->sidebar); *it; ++it)
                if ((*it)->data(0, velm::app::sidebarrole::kind).toString() == kind &&
                    (*it)->data(0, velm::app::sidebarrole::id).toString() == id)
                    return (*it)->text(1);
            return QStringLiteral("no row");
        };
        // Waits until the first counts are in, so the change checked later isn't mistaken for the
        // sidebar being filled at the start.
        QTRY_COMPARE(countOf(QStringLiteral("all")), QString::number(library->sidebarCounts().live));

        // Keyboard shortcuts are matched against the active window, so it is activated before the
        // key is sent, and the same is done for the Tasks window.
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        TasksWindow *tasksWindow = window->tasksWindowRef.data();
        QVERIFY2(tasksWindow && tasksWindow->isVisible(), "Ctrl+Shift+O opened no Tasks window");
        QApplication::setActiveWindow(tasksWindow);
        auto *quickAdd = tasksWindow->findChild<QLineEdit *>(QStringLiteral("quickAdd"));
        QVERIFY(quickAdd);
        QTest::mouseClick(quickAdd, Qt::LeftButton);
        QTest::keyClicks(quickAdd, QStringLiteral("Renew the passport"));
        {
            // Written after the sidebar was filled and before Return is pressed. Adding one to the
            // old number would therefore give a wrong count; the sidebar has to take the new
            // totals from the library.
            std::unique_ptr<velm::store::Library> other = velm::store::Library::open(dir.filePath("velmora.sqlite3"));
            other->createNote(QString(), QStringLiteral("Written elsewhere"));
        }
        QTest::keyClick(quickAdd, Qt::Key_Return);
        // The field empties itself once the task is taken, which makes this a check that Return
        // was accepted.
        QCOMPARE(quickAdd->text(), QString());

        const QString inbox = library->tasksInboxNote();
        const velm::store::SidebarCounts counts = library->sidebarCounts();
        const QString notebook = library->note(inbox).summary.notebookId;
        QTRY_COMPARE(countOf(QStringLiteral("all")), QString::number(counts.live));
        // The expected number is the library's own total for the notebook that holds the new inbox
        // note.
        QTRY_COMPARE(countOf(QStringLiteral("notebook"), notebook), QString::number(counts.byNotebook.value(notebook)));
    }

    // The window closed while a task's description is being typed in the Tasks window: what was
    // typed is stored, through a task center that is still there.
    void closingKeepsATaskDescriptionBeingTyped()
    {
        const QString note = library->createNote(QString(), QStringLiteral("Plans")).id;
        const payload::Task task(note, ids::newId(), QStringLiteral("Call the plumber"),
                                 QDateTime::currentMSecsSinceEpoch());
        // Stores the task in the library before the window is made, so the Tasks window can select
        // it by its id.
        library->runTaskCommand(tasks::TaskCommand::create(task), QString());
        auto window = makeWindow();
        window->show();
        TasksWindow *tasksWindow = window->tasksWindow();
        tasksWindow->selectTask(task.id);
        QCOMPARE(tasksWindow->currentTaskId(), task.id);
        QTextEdit *description = nullptr;
        // The description is picked out by its accessible name from the text fields in the Tasks
        // window.
        for (QTextEdit *edit : tasksWindow->findChildren<QTextEdit *>())
            if (edit->accessibleName() == QLatin1String("Description"))
                description = edit;
        QVERIFY(description);
        QApplication::setActiveWindow(tasksWindow);
        description->setFocus();
        // Focus can arrive a little later than it is asked for, and the point of the test is to
        // close the window while this field is being edited.
        QTRY_VERIFY(description->hasFocus());
        QTest::keyClicks(description, QStringLiteral("Ask about the boiler"));
        // Nothing asks for a save between the last key and this line. The library belongs to the
        // test object and outlives the window, so what was stored can be read afterwards.
        window.reset();
        const std::optional<payload::Task> stored = library->task(task.id);
        QVERIFY(stored);
        QVERIFY(stored->details);
        QVERIFY(QJsonDocument(*stored->details).toJson().contains("Ask about the boiler"));
    }

    void savedNoteUpdatesItsRow()
    {
        auto window = makeWindow();
        store::NoteSummary first;
        first.id = QStringLiteral("n1");
        first.title = QStringLiteral("Old");
        // The note exists in the model alone and not in the library, so its new title can come
        // from nowhere but the summary carried by the signal.
        window->listModel->setNotes({first});
        QSignalSpy changed(window->listModel, &QAbstractItemModel::dataChanged);
        store::NoteSummary saved = first;
        saved.title = QStringLiteral("New");
        // Raised by hand in place of a real save. The unchanged id ties the summary to the
        // existing row.
        emit window->noteView->noteSaved(saved);
        // One change for one save: the row is updated in place, without a second notification.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(window->listModel->index(0).data().toString(), QStringLiteral("New"));
    }

    // New Note makes a note and opens it; what is typed is stored 400 ms later and its list row
    // changes where it stands.
    void writingANote()
    {
        // Made first, so that New Note has an existing note it must not open, and so there is
        // another note to switch to at the end.
        const QString older = library->createNote(QString(), QStringLiteral("Older")).id;
        auto window = makeWindow();
        window->show();
        QVERIFY(window->newNoteButton->isEnabled());
        window->newNoteButton->click();
        const QStringList selected = window->selectedNoteIds();
        QCOMPARE(selected.size(), 1);
        QVERIFY(selected.first() != older);
        QCOMPARE(window->noteView->shownNoteId(), selected.first());
        editor::NoteEditor *editor = window->noteView->editor();
        QVERIFY(!editor->isReadOnly());

        // The row and the number of rows are noted before typing and compared after the save,
        // which shows that the entry neither moved nor was added again.
        const int row = window->listModel->rowOf(selected.first());
        const int rows = window->listModel->rowCount();
        QSignalSpy changed(window->listModel, &QAbstractItemModel::dataChanged);
        // Watches for a full reload, which would also show the new text but reset the whole list.
        QSignalSpy reset(window->listModel, &QAbstractItemModel::modelReset);
        QTest::keyClicks(editor, QStringLiteral("Groceries"));
        QTimer *saveTimer = nullptr;
        // The save timer has no name to go by and is recognised by its interval of 400 ms. If that
        // interval changes in the note view, this loop has to change with it.
        for (QTimer *timer : window->noteView->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
            if (timer->interval() == 400)
                saveTimer = timer;
        QVERIFY(saveTimer && saveTimer->isActive());
        // Typing alone leaves the list row as it was; the change comes with the save.
        QCOMPARE(changed.size(), 0);
        // Stopped so that it can't fire a second time and add another change to the one counted
        // below.
        saveTimer->stop();
        // Emits the timer's signal through the meta-object, since QTimer::timeout can't be emitted
        // from outside the class. The direct connection type makes the call at once, so the save
        // is done when this returns.
        QVERIFY(QMetaObject::invokeMethod(saveTimer, "timeout", Qt::DirectConnection));

        QCOMPARE(library->noteSummary(selected.first()).snippet, QStringLiteral("Groceries"));
        QCOMPARE(changed.size(), 1);
        // The first argument of dataChanged is the top-left index of the changed area, here the
        // note's own row.
        QCOMPARE(changed.first().first().toModelIndex().row(), row);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(window->listModel->rowCount(), rows);
        QCOMPARE(window->listModel->summaryAt(row).snippet, QStringLiteral("Groceries"));
        QCOMPARE(window->selectedNoteIds(), selected);

        // Choosing another note shows it.
        window->selectNote(older);
        QCOMPARE(window->noteView->shownNoteId(), older);
        // The older note was created with a title and no body, so an empty editor shows that the
        // text typed before didn't stay behind.
        QCOMPARE(editor->toPlainText(), QString());
    }

    // Closing the window (as File > Exit and Lock Notes do) with Vim on and the caret on a picture:
    // the Vim controller leaves its mode as the note view goes, which lays the picture's line out
    // again through the window's resource library.
    void closingWithVimOnAPicture()
    {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString path = dir.filePath(QStringLiteral("picture.png"));
        QVERIFY(picture.save(path));
        // Turned on before the window is made, so the note view starts in Vim mode.
        QVERIFY(Preferences::instance().setValue(Preferences::vimMode, true));
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->newNoteButton->click();
        editor::NoteEditor *editor = window->noteView->editor();
        QVERIFY(window->noteView->vimMode());
        editor->setFocus();
        // Vim starts in normal mode, where keys are commands, so insert mode is entered before the
        // picture is attached. Escape then goes back to normal mode with the caret on the
        // picture's line.
        QTest::keyClick(editor, Qt::Key_I);
        QCOMPARE(editor->attachFiles({path}), 1);
        QTest::keyClick(editor, Qt::Key_Escape);
        // Qt stands this character in the text for an embedded object, so finding it in the
        // caret's block confirms that the caret is on the picture's line when the window closes.
        QVERIFY(editor->textCursor().block().text().contains(QChar::ObjectReplacementCharacter));
        // Read while the window still exists; after the reset the library has to be asked by this
        // id.
        const QString noteId = window->noteView->shownNoteId();
        window.reset();
        // The note was saved before the window went, picture and all.
        QCOMPARE(library->noteSummary(noteId).id, noteId);
        // Undone for the tests that follow, as the preferences object is shared by the whole
        // program.
        Preferences::instance().setValue(Preferences::vimMode, false);
    }

    // The values differ from the defaults on purpose: the second half of the test starts from the
    // default and has to see a change.
    void editorPreferencesReachTheEditor_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("text size") << Preferences::textSize << QVariant(20);
        QTest::newRow("high contrast") << Preferences::highContrastColors << QVariant(true);
        QTest::newRow("pasted to-do lists")
            << Preferences::pastedTodoLists << QVariant(QStringLiteral("keepAsText"));
    }

    void editorPreferencesReachTheEditor()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        // Reads the editor's side of the preference named by the row. The text size is converted
        // to int so that it compares with a QVariant holding 20.
        const auto setting = [&](editor::NoteEditor *editor) -> QVariant {
            if (key == Preferences::textSize)
                return int(editor->textSize());
            if (key == Preferences::highContrastColors)
                return editor->style().highContrastColors;
            return editor->pastedTodos();
        };
        // Read when the window opens ...
        QVERIFY(Preferences::instance().setValue(key, value));
        {
            // The inner scope closes this window before the preference is put back, so the second
            // half deals with a new window alone.
            auto window = makeWindow();
            QCOMPARE(setting(window->noteView->editor()), value);
        }
        // ... and on a change while it is open.
        QVERIFY(Preferences::instance().setValue(key, Preferences::defaultValue(key)));
        auto window = makeWindow();
        // Confirms that the editor starts from the default. Otherwise the last check could pass
        // without the change having reached it.
        QVERIFY(setting(window->noteView->editor()) != value);
        QVERIFY(Preferences::instance().setValue(key, value));
        QCOMPARE(setting(window->noteView->editor()), value);
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestMainWindow)
#include "tst_mainwindow.moc"
