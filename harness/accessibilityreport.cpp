/*
 * Builds two sample notes, then takes the real windows through a series of states and writes down
 * the accessible tree found in each. The small JSON builders nest into releasePlan(), which puts
 * objects of several kinds into one note. The states pass through accessibilitySection(), which
 * appends to one shared list of lines, so the report's sections stand in the order the windows are
 * visited. The counts it returns are summed along the way, and the list becomes a file once the
 * main window is gone.
 */
#include "harness/accessibilityreport.h"

#include "apps/windows/aboutdialog.h"
#include "apps/windows/listfilters.h"
#include "apps/windows/mainwindow.h"
#include "apps/windows/settingsdialog.h"
#include "document/ids.h"
#include "editor/companions/findbar.h"
#include "editor/core/accessibility/editoraccessibility.h"
#include "harness/picturesteps.h"
#include "harness/samplebuilders.h"
#include "notes/noteview.h"
#include "paper/model/papers.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "tasks/center/taskswindow.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTabWidget>
#include <QDir>

#include <memory>

namespace velm::app {

namespace {

QJsonObject reportText(const QString &text)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

QJsonObject reportParagraph(const QString &text)
{
    QJsonObject node{{QStringLiteral("type"), QStringLiteral("paragraph")}};
    // An empty text leaves the content key out altogether, so no text node with an empty string is
    // ever made here.
    if (!text.isEmpty())
        node.insert(QStringLiteral("content"), QJsonArray{reportText(text)});
    return node;
}

// The formula is stored as an attribute beside the shown text and isn't evaluated here, so a
// caller has to pass the matching result as text itself.
QJsonObject reportCell(const QString &text, bool header, const QString &formula = {})
{
    QJsonObject attrs{{QStringLiteral("colspan"), 1}, {QStringLiteral("rowspan"), 1}};
    if (!formula.isEmpty())
        attrs.insert(QStringLiteral("formula"), formula);
    return QJsonObject{{QStringLiteral("type"), header ? QStringLiteral("tableHeader") : QStringLiteral("tableCell")},
                       {QStringLiteral("attrs"), attrs},
                       {QStringLiteral("content"), QJsonArray{reportParagraph(text)}}};
}

QJsonObject reportStep(const QString &id, const QString &text)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("processStep")},
                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("id"), id},
                                                             {QStringLiteral("color"), QJsonValue::Null},
                                                             {QStringLiteral("filled"), false}}},
                       {QStringLiteral("content"), QJsonArray{reportText(text)}}};
}

QJsonObject reportRow(const QJsonArray &cells)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("tableRow")}, {QStringLiteral("content"), cells}};
}

// The anchor, task and block ids are new on each call, while the step ids "a", "b" and "c" are
// fixed and only need to differ within the one diagram.
QJsonObject releasePlan()
{
    const QJsonObject heading{
        {QStringLiteral("type"), QStringLiteral("heading")},
        {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("level"), 1},
                                              {QStringLiteral("anchorId"), ids::newId()},
                                              {QStringLiteral("collapsed"), false}}},
        {QStringLiteral("content"), QJsonArray{reportText(QStringLiteral("Release"))}}};
    const QJsonObject diagram{
        {QStringLiteral("type"), QStringLiteral("processDiagram")},
        {QStringLiteral("content"), QJsonArray{reportStep(QStringLiteral("a"), QStringLiteral("Design freeze")),
                                               reportStep(QStringLiteral("b"), QStringLiteral("Build")),
                                               reportStep(QStringLiteral("c"), QStringLiteral("Launch"))}}};
    // Row 1 is the header, so B2 is the "400" of the Hall row. The sum over B2:B2 is therefore
    // 400, the text given to the formula's cell; change one and the other has to follow.
    const QJsonObject table{
        {QStringLiteral("type"), QStringLiteral("table")},
        {QStringLiteral("content"),
         QJsonArray{reportRow({reportCell(QStringLiteral("Item"), true), reportCell(QStringLiteral("Cost"), true)}),
                    reportRow({reportCell(QStringLiteral("Hall"), false), reportCell(QStringLiteral("400"), false)}),
                    reportRow({reportCell(QStringLiteral("Total"), false),
                         reportCell(QStringLiteral("400"), false, QStringLiteral("=SUM(B2:B2)"))})}}};
    // The task block names a task that the library doesn't hold, as an unsynced one would.
    const QJsonObject task{{QStringLiteral("type"), QStringLiteral("task")},
                           {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("taskId"), ids::newId()},
                                                                 {QStringLiteral("blockId"), ids::newId()}}}};
    const QJsonArray blocks{heading,
                            QJsonObject{{QStringLiteral("type"), QStringLiteral("tableOfContents")}},
                            reportParagraph(QStringLiteral("How a release goes.")),
                            diagram,
                            table,
                            QJsonObject{{QStringLiteral("type"), QStringLiteral("horizontalRule")}},
                            task,
                            reportParagraph(QStringLiteral("The end."))};
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), blocks}};
}

} // namespace

QString accessibilityReportHeader()
{
    return QStringLiteral("What a screen reader finds in Velmora's windows (AT-SPI reads these through Qt; D182, "
                          "D183). \"<- no name\" marks a control it can't name.");
}

int accessibilitySection(QStringList &lines, const QString &title, QWidget *widget)
{
    // Handling one event can post others, such as the layout that follows a show or a tab change.
    // Several rounds give these their turn before the tree is read.
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
    lines.append(QString());
    lines.append(QStringLiteral("== ") + title + QStringLiteral(" =="));
    // A null widget takes the same path as one without an interface: the title is already in the
    // list and the count is 0. Qt owns the interface, so it isn't deleted here.
    QAccessibleInterface *root = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    if (!root)
        return 0;
    // The call appends the element lines through the pointer and returns only the descriptions of
    // the unnamed ones, which is why the "NO NAME" lines follow the whole tree.
    const QStringList unnamed = editor::accessibility::unnamedControls(root, &lines);
    for (const QString &description : unnamed)
        lines.append(QStringLiteral("NO NAME: ") + description);
    return int(unnamed.size());
}

int accessibilityReport(store::Library &library, const QString &sampleNoteId, const QString &folder)
{
    QStringList lines{accessibilityReportHeader()};
    int unnamed = 0;
    int failures = 0;

    // Both notes are stored before the window is built. A note written to the library behind an
    // open window would need a reload of its list before it could be selected.
    const std::optional<store::PreparedNote> plan = store::prepareNoteJson(releasePlan());
    const QString planId = library.createNote(library.defaultNotebookId(), QStringLiteral("Release plan"), plan).id;
    const QString sketchId =
        library
            .createNote(library.defaultNotebookId(), QStringLiteral("Sketch"),
                        store::prepareNote(paper::newDocument(std::nullopt, QStringLiteral("grid"))))
            .id;

    auto window = std::make_unique<MainWindow>(library);
    window->setListStyle(ListStyle::list);
    window->resize(1360, 860);
    window->show();
    window->selectNote(sampleNoteId);
    unnamed += accessibilitySection(lines, QStringLiteral("The main window, the sample note"), window.get());

    window->selectNote(planId);
    // The view and its find bar can each be null. The section and the picture are made all the
    // same, only without the bar.
    NoteView *view = window->openNoteView();
    if (view && view->findBar())
        view->findBar()->openBar(true);
    unnamed += accessibilitySection(lines, QStringLiteral("A note with objects, Find and Replace open"), window.get());
    // Taken after the section, whose event rounds have let the window settle. A failed save adds
    // one to the result and the run goes on.
    if (!savePicture(*window, folder, QStringLiteral("accessibility-main.png")))
        ++failures;

    // Dismissed before the next note is selected, so that the bar's controls aren't listed or
    // counted again under the Paper Note.
    if (view && view->findBar())
        view->findBar()->dismiss();
    window->selectNote(sketchId);
    // Paper panes get a wait of their own before the tree is read, on top of the four event rounds
    // of the section.
    awaitPaperPanes(*window);
    unnamed += accessibilitySection(lines, QStringLiteral("A Paper Note"), window.get());

    {
        // The dialog has the main window as parent but belongs to the pointer. It is destroyed at
        // the end of this block, while the window still lives, so the parent never deletes it a
        // second time.
        auto settings = std::make_unique<SettingsDialog>(window.get());
        settings->show();
        if (auto *tabs = settings->findChild<QTabWidget *>()) {
            // Each tab is made current before its section, since the page of a tab that isn't
            // current is hidden. The ampersand that marks a shortcut is cut from a copy of the
            // label, so "&General" would be titled "General" and the tab keeps its text.
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                unnamed += accessibilitySection(
                    lines, QStringLiteral("Settings › ") + tabs->tabText(i).remove(QLatin1Char('&')), settings.get());
            }
        } else {
            unnamed += accessibilitySection(lines, QStringLiteral("Settings"), settings.get());
        }
        settings->close();
    }
    {
        auto about = std::make_unique<AboutDialog>(window.get());
        about->show();
        unnamed += accessibilitySection(lines, QStringLiteral("About Velmora"), about.get());
        about->close();
    }
    // A null window skips its section without counting as a failure; the same holds for the
    // calendar below. Both are closed but not deleted, as this function doesn't own them.
    if (QWidget *tasks = window->tasksWindow()) {
        unnamed += accessibilitySection(lines, QStringLiteral("Tasks"), tasks);
        tasks->close();
    }
    if (QWidget *calendar = window->calendarWindow()) {
        unnamed += accessibilitySection(lines, QStringLiteral("Calendar"), calendar);
        calendar->close();
    }
    window->close();
    window.reset();

    lines.append(QString());
    // Only unnamed controls go into this line; files that couldn't be written show in the return
    // value alone.
    lines.append(QStringLiteral("%1 controls without a name.").arg(unnamed));
    QFile file(QDir(folder).filePath(QStringLiteral("accessibility.txt")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        ++failures;
    } else {
        const QByteArray text = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
        // QFile buffers its output, so a write can succeed before the data has reached the disk.
        // The flush brings such an error out while it can still be counted.
        if (file.write(text) != text.size() || !file.flush())
            ++failures;
    }
    // The two counts can't be told apart by the caller: two unnamed controls and a failed picture
    // give 3.
    return unnamed + failures;
}

} // namespace velm::app
