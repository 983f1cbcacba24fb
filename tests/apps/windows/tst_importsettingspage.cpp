// The Settings window's Import tab: the notebook chooser, drops and browsing, the result line and
// the guide.
#include "apps/windows/importsettingspage.h"
#include "store/core/library.h"
#include "windowtestbed.h"

#include "tests/testmain.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QSettings>
#include <QUrl>
#include <QTest>

namespace tst_importsettingspage {

using namespace velm;
using namespace velm::app;

namespace {

struct Call {
    QStringList paths;
    // Empty when the page leaves the choice to the default notebook, as it does after the chosen
    // one was deleted.
    QString notebookId;
};

// The caller owns the result. An empty list is allowed and serves the row that drags nothing.
QMimeData *urlsData(const QList<QUrl> &urls)
{
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

} // namespace

// The page is tested without a main window: importer() takes the place of the real import, records
// each call and makes up the report. No file is opened, so most paths used here don't exist.
class TestImportSettingsPage : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Kept across the tests and handed to freshLibrary each time, while library, calls and failing
    // are renewed by init.
    int libraries = 0;
    std::unique_ptr<store::Library> library;
    QList<Call> calls;
    // File names, without folders, that the importer reports as failed.
    QStringList failing;

    ImportSettingsPage::Importer importer()
    {
        // The lambda reads failing when it is called, not when it is made, so a test may set it at
        // any time before importing. With "a.txt" and a failing "b <b>x.doc" the report has notes
        // 1 and one failed file.
        return [this](const QStringList &paths, const QString &notebookId) {
            calls.append({paths, notebookId});
            transfer::Report report;
            for (const QString &path : paths) {
                if (failing.contains(QFileInfo(path).fileName()))
                    report.failedFiles.append(QFileInfo(path).fileName());
                else
                    ++report.notes;
            }
            return report;
        };
    }

    QString notebook(const QString &name) { return library->createNotebook(name, {}).id; }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Done once before all tests, so that no test reads or writes the user's own settings.
        testbed::keepSettingsIn(dir);
    }

    void init()
    {
        // Qt Test runs this before each test and each data row, so notebooks and recorded calls
        // don't carry over.
        library = testbed::freshLibrary(dir, libraries);
        QVERIFY(library);
        calls.clear();
        failing.clear();
    }

    void storageMissingOffersNoImport()
    {
        // The last argument says that storage is missing. The page then has neither drop box nor
        // chooser, and shows a label in their place.
        ImportSettingsPage page(library.get(), importer(), {}, true);
        QVERIFY(!page.findChild<ImportDropBox *>());
        QVERIFY(!page.findChild<QComboBox *>(QStringLiteral("importNotebook")));
        QVERIFY(page.findChild<QLabel *>(QStringLiteral("importStorageFirst")));
        // Even a direct call must do nothing: the report is empty and the importer isn't reached.
        const transfer::Report report = page.importPaths({dir.filePath(QStringLiteral("a.txt"))});
        QCOMPARE(report.notes, 0);
        QVERIFY(calls.isEmpty());
    }

    void resultLines_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("failures");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("one") << QStringList{"a.txt"} << QStringList{} << "Imported 1 item: " << "";
        QTest::newRow("two") << QStringList{"a.txt", "b.txt"} << QStringList{} << "Imported 2 items: " << "";
        // With a failure the line counts both sides, 1 of 2, and names the failed file after the
        // summary.
        QTest::newRow("one of two fails")
            << QStringList{"a.txt", "b <b>x.doc"} << QStringList{"b <b>x.doc"}
            << "Imported 1 of 2; 1 couldn't be imported: " << " Not imported: b <b>x.doc.";
    }
    void resultLines()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, failures);
        QFETCH(QString, start);
        QFETCH(QString, end);
        failing = failures;
        ImportSettingsPage page(library.get(), importer(), {}, false);
        auto *results = page.findChild<QLabel *>(QStringLiteral("importResults"));
        // isHidden is used because the page itself is never shown: isVisible would be false before
        // and after the import alike.
        QVERIFY(results->isHidden());
        QStringList paths;
        for (const QString &name : names)
            paths.append(dir.filePath(name));
        const transfer::Report report = page.importPaths(paths);
        // Both paths arrive in a single call, in the order given, not one call per file.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().paths, paths);
        QVERIFY(!results->isHidden());
        // A file's name is shown as it stands, never as markup.
        QCOMPARE(results->textFormat(), Qt::PlainText);
        // The text is checked from both ends, each time joined to the summary, so start, summary
        // and end must follow one another without a gap.
        QVERIFY2(results->text().startsWith(start + report.summary()), qPrintable(results->text()));
        QVERIFY2(results->text().endsWith(report.summary() + end), qPrintable(results->text()));
    }

    void preferredNotebookIsSelected()
    {
        const QString work = notebook(QStringLiteral("Work"));
        ImportSettingsPage page(library.get(), importer(), work, false);
        auto *box = page.findChild<QComboBox *>(QStringLiteral("importNotebook"));
        // The entries of the chooser carry the notebook's id as their data; the name is just what
        // is displayed.
        QCOMPARE(box->currentData().toString(), work);
        page.importPaths({dir.filePath(QStringLiteral("a.txt"))});
        QCOMPARE(calls.first().notebookId, work);
    }

    void anUnknownNotebookSelectsTheDefault()
    {
        // A second notebook makes the choice a real one: with the default alone, any selection
        // would pass.
        notebook(QStringLiteral("Work"));
        ImportSettingsPage page(library.get(), importer(), QStringLiteral("nope"), false);
        auto *box = page.findChild<QComboBox *>(QStringLiteral("importNotebook"));
        bool isDefault = false;
        for (const store::Notebook &nb : library->notebooks())
            isDefault = isDefault || (nb.id == box->currentData().toString() && nb.isDefault);
        QVERIFY(isDefault);
    }

    void aNotebookDeletedBeforeTheDropFallsBackToTheDefault()
    {
        const QString work = notebook(QStringLiteral("Work"));
        ImportSettingsPage page(library.get(), importer(), work, false);
        // Deleted after the page was built, so its chooser still lists a notebook that no longer
        // exists when the import starts.
        library->deleteNotebook(work, 0);
        page.importPaths({dir.filePath(QStringLiteral("a.txt"))});
        QCOMPARE(calls.size(), 1);
        // The stale id isn't passed on: the importer gets an empty one, and the chooser has
        // dropped the entry but can still be used.
        QCOMPARE(calls.first().notebookId, QString());
        auto *box = page.findChild<QComboBox *>(QStringLiteral("importNotebook"));
        QVERIFY(box->findData(work) < 0);
        QVERIFY(box->isEnabled());
    }

    void dragsOfLocalFilesOnly_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("accepted");
        const QUrl local = QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"));
        QTest::newRow("local") << QList<QUrl>{local} << true;
        QTest::newRow("web") << QList<QUrl>{QUrl(QStringLiteral("https://example.com/a"))} << false;
        // One web address is enough to turn down the whole drag; the local file beside it isn't
        // picked out.
        QTest::newRow("mixed") << QList<QUrl>{local, QUrl(QStringLiteral("https://example.com/a"))} << false;
        QTest::newRow("none") << QList<QUrl>{} << false;
    }
    void dragsOfLocalFilesOnly()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, accepted);
        ImportSettingsPage page(library.get(), importer(), {}, false);
        auto *box = page.findChild<ImportDropBox *>();
        // Both events just point to this data, so it has to outlive them.
        std::unique_ptr<QMimeData> data(urlsData(urls));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        // Starts as not accepted, so an accepted event afterwards is the doing of the box.
        enter.setAccepted(false);
        QCoreApplication::sendEvent(box, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QCOMPARE(box->isHighlighted(), accepted);
        // The drop is sent even where the drag was refused, so the box has to check the data again
        // and can't rely on the earlier event.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        QCoreApplication::sendEvent(box, &drop);
        // The highlight ends with the drop, whether or not anything was imported.
        QVERIFY(!box->isHighlighted());
        QCOMPARE(calls.size(), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(calls.first().paths, QStringList{QStringLiteral("/tmp/a.txt")});
    }

    void theBorderFollowsThePalette()
    {
        ImportDropBox box;
        QPalette palette = box.palette();
        palette.setColor(QPalette::WindowText, QColor(10, 20, 30));
        box.setPalette(palette);
        // 102 of 255 is an opacity of 40 percent of the text colour. The style must be built anew
        // when the palette changes, as the box was made with another one.
        QVERIFY2(box.styleSheet().contains(QStringLiteral("rgba(10, 20, 30, 102)")), qPrintable(box.styleSheet()));
        box.setHighlighted(true);
        QVERIFY(box.styleSheet().contains(QStringLiteral("palette(highlight)")));
    }

    void browsingAndCancelling()
    {
        ImportSettingsPage page(library.get(), importer(), {}, false);
        auto *box = page.findChild<ImportDropBox *>();
        auto *results = page.findChild<QLabel *>(QStringLiteral("importResults"));
        // The two dialogs are replaced by functions, so nothing opens. An empty answer stands for
        // Cancel and must neither import nor show a result line.
        page.askFiles = [](QWidget *) { return QStringList(); };
        page.askFolder = [](QWidget *) { return QString(); };
        emit box->browseFiles();
        emit box->browseFolder();
        QVERIFY(calls.isEmpty());
        QVERIFY(results->isHidden());
        page.askFolder = [this](QWidget *) { return dir.path(); };
        emit box->browseFolder();
        QCOMPARE(calls.size(), 1);
        // The folder is passed on as one path; the page doesn't list its files.
        QCOMPARE(calls.first().paths, QStringList{dir.path()});
        // The links of the box lead to the two dialogs.
        page.askFiles = [this](QWidget *) { return QStringList{dir.filePath(QStringLiteral("x.pdf"))}; };
        auto *browse = box->findChild<QLabel *>(QStringLiteral("importBrowse"));
        // Emitting the label's signal stands for a click on the link "files", which must end up in
        // askFiles.
        emit browse->linkActivated(QStringLiteral("files"));
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.last().paths, QStringList{dir.filePath(QStringLiteral("x.pdf"))});
    }

    void theGuideEscapesItsTexts()
    {
        const QString html = importGuideHtml();
        QVERIFY(html.startsWith(QStringLiteral("<p>You can bring your existing notes")));
        QVERIFY(html.contains(QStringLiteral("<h3 style=\"margin-bottom:2px\">Apple Notes</h3><ol style=\"margin-top:2px\">")));
        // Either form of the apostrophe will do, since both read the same once shown.
        QVERIFY(html.contains(QStringLiteral("you&#x27;re using")) || html.contains(QStringLiteral("you're using")));
        // One heading for each app in the guide, so adding or removing an app changes this number.
        QCOMPARE(html.count(QStringLiteral("<h3")), 8);
        ImportGuideDialog guide;
        QCOMPARE(guide.windowTitle(), QStringLiteral("Import content from other apps"));
        // The dialog must show exactly the text checked above, which makes those checks hold for
        // it as well.
        QCOMPARE(guide.findChild<QLabel *>(QStringLiteral("importGuideText"))->text(), html);
    }
};

} // namespace tst_importsettingspage

VELM_TEST_MAIN(tst_importsettingspage::TestImportSettingsPage)
#include "tst_importsettingspage.moc"
