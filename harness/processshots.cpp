/*
 * Writes two linked notes with process diagrams into the library, then pictures the main window
 * and the step editor once per colour scheme. The notes are created once, before the loop, and
 * both passes show them. Each pass builds its own window and dialog after setting the scheme and
 * destroys them before the next pass. The approval diagram feeds both the note and the dialog, so
 * it must be complete before either uses it.
 */
#include "harness/processshots.h"

#include "apps/windows/appearance.h"
#include "apps/windows/listfilters.h"
#include "apps/windows/mainwindow.h"
#include "document/ids.h"
#include "editor/core/atoms/atomobject.h"
#include "editor/core/atoms/processdiagrameditor.h"
#include "editor/core/noteeditor.h"
#include "harness/schemesteps.h"
#include "harness/picturesteps.h"
#include "harness/samplebuilders.h"
#include "notes/noteview.h"
#include "process/model.h"
#include "process/starters.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <memory>

namespace velm::app {

namespace {

QJsonObject diagramNoteParagraph(const QString &text)
{
    // Empty text gives a paragraph with no content at all instead of one holding an empty text
    // node.
    return text.isEmpty() ? sampleNode("paragraph") : sampleNode("paragraph", QJsonArray{sampleText(text)});
}

QString createDiagramNote(store::Library &library, const QString &title, const QJsonArray &blocks)
{
    // The blocks become the content of a single "doc" node, the root that the preparation is
    // given.
    const std::optional<store::PreparedNote> prepared =
        store::prepareNoteJson(QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")},
                                           {QStringLiteral("content"), blocks}});
    return library.createNote(library.defaultNotebookId(), title, prepared).id;
}

process::Diagram releaseDiagram()
{
    process::Diagram diagram;
    for (const char *text : {"Plan", "Build", "Test", "Ship"}) {
        process::Step step;
        step.text = QString::fromLatin1(text);
        step.color = QStringLiteral("teal");
        step.shape = QStringLiteral("process");
        diagram.steps.append(step);
    }
    // Only "Ship" is filled; last() needs a non-empty list, which the loop above guarantees.
    diagram.steps.last().filled = true;
    return diagram;
}

} // namespace

int processScreenshots(store::Library &library, const QString &folder)
{
    int failures = 0;
    // The runbook has to exist first, because its new id goes into the link that the approval step
    // carries.
    const QString runbookId =
        createDiagramNote(library, QStringLiteral("Billing runbook"), {diagramNoteParagraph(QStringLiteral("Invoices go out on the 1st."))});
    const QString runbookLink = ids::noteLink(ids::NoteLink{runbookId, QString()});

    process::Diagram approval = process::starterDiagram(0);
    // Index 2 exists only from three steps up; a shorter starter diagram is used unchanged and
    // carries no link.
    if (approval.steps.size() > 2) {
        process::Step &review = approval.steps[2];
        review.text = QStringLiteral("Billing review");
        review.shape = QStringLiteral("subprocess");
        review.note = runbookLink;
    }
    const process::Diagram release = releaseDiagram();
    const QString approvalsId = createDiagramNote(library, QStringLiteral("Approvals"),
                                           {diagramNoteParagraph(QStringLiteral("How an invoice gets approved.")), approval.toNode(),
                                            diagramNoteParagraph(QStringLiteral("And the release, step by step.")),
                                            release.toNode(), diagramNoteParagraph(QString())});

    // Each pair ties a scheme to its file suffix: 2 selects dark and gives "process-dark.png" and
    // "process-editor-dark.png".
    for (const auto &[scheme, suffix] : {std::pair{1, "-light"}, std::pair{2, "-dark"}}) {
        useColorScheme(scheme == 2 ? platform::ColorScheme::Dark : platform::ColorScheme::Light);
        auto window = std::make_unique<MainWindow>(library);
        window->setListStyle(ListStyle::list);
        applyLook(window.get(), false);
        window->resize(1360, 860);
        window->show();
        window->selectNote(approvalsId);
        QApplication::processEvents();

        // The editor belongs to the window's open note view, so the pointer is good only while
        // this window lives.
        editor::NoteEditor *editor = window->openNoteView()->editor();
        editor->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        QApplication::processEvents();
        if (!savePicture(*window, folder, QStringLiteral("process") + QLatin1String(suffix) + QStringLiteral(".png")))
            ++failures;

        // The dialog gets the diagram directly, not by way of the note, along with the editor's
        // link handling and the content width of its document.
        auto dialog = std::make_unique<editor::ProcessDiagramEditor>(
            approval, 3, editor->noteLinking, editor::blockContentWidth(editor->document(), 0), window.get());
        // The title is entered under the same link string that the step's note holds. The rows are
        // rebuilt afterwards, so that they are made with the title already in the model.
        dialog->model.noteTitles.insert(runbookLink, QStringLiteral("Billing runbook"));
        dialog->rebuildRows();
        dialog->selectStep(3);
        applyLook(dialog.get(), false);
        dialog->show();
        QApplication::processEvents();
        QApplication::processEvents();
        if (!savePicture(*dialog, folder,
                         QStringLiteral("process-editor") + QLatin1String(suffix) + QStringLiteral(".png")))
            ++failures;

        dialog->reject();
        window->close();
        // The dialog goes before the window it was given as parent. A Qt parent deletes its
        // children, so destroying the window first would leave this pointer to delete the dialog a
        // second time.
        dialog.reset();
        window.reset();
    }
    useColorScheme(platform::ColorScheme::Light);
    return failures;
}

} // namespace velm::app
