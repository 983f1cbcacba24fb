// The exports of the open note as window commands.
#include "apps/windows/mainwindow.h"
#include "preferences/preferences.h"
#include "paper/model/exportdrawing.h"
#include "transfer/export/noteexport.h"

#include <QAction>

namespace velm::app {

QList<QAction *> MainWindow::noteExportActions()
{
    if (!exportActions.isEmpty())
        return exportActions;
    // The Markdown export remembers its colour choice in the preferences.
    transfer::markdownColorChoice() = {
        [] { return Preferences::instance().value(Preferences::markdownExportColors).toBool(); },
        [](bool keep) { Preferences::instance().setValue(Preferences::markdownExportColors, keep); }};
    // Paper Note pages are drawn for the web page the way the paper model draws them.
    transfer::paperPageDrawing() = &velm::paper::installExportDrawing;
    const std::pair<QString, bool (*)(QWidget *, store::Library &, const QString &)> commands[] = {
        {tr("Export Note as &Markdown\u2026"), &transfer::exportNoteAsMarkdown},
        {tr("Export Note as &HTML\u2026"), &transfer::exportNoteAsHtml},
        {tr("Export Note as &JSON\u2026"), &transfer::exportNoteAsJson},
    };
    for (const auto &[text, exportNote] : commands) {
        auto *action = new QAction(text, this);
        connect(action, &QAction::triggered, this,
                [this, exportNote = exportNote] { runWithOpenNote(exportNote); });
        exportActions.append(action);
    }
    return exportActions;
}

} // namespace velm::app
