// Import Folder and the import report.

#include "apps/windows/mainwindow.h"
#include "notes/noteview.h"
#include "tasks/center/taskcenter.h"
#include "transfer/import/fileimport.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStandardPaths>

namespace velm::app {

namespace {

// The wait cursor of a long command, given back however the command ends.
struct WaitCursor {
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

void MainWindow::importFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Import Folder"), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    if (folder.isEmpty())
        return;
    noteView->save();
    transfer::Report report;
    {
        const WaitCursor waiting;
        report = transfer::importFiles(*library, {folder}, QString());
    }
    showImportReport(report, true);
}

void MainWindow::showImportReport(const transfer::Report &report, bool showAllNotes)
{
    refillSidebar();
    // Imported notes may carry tasks that the task views don't know yet.
    taskCenter->notifyChanged();
    if (!report.lastNoteId.isEmpty()) {
        if (filter.kind == store::Scope::Kind::trash || showAllNotes)
            setFilter(store::Scope{});
        else
            reloadNoteList();
        selectNote(report.lastNoteId);
    }
    // File names come from outside: the boxes show them as plain text.
    if (!report.failedFiles.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, tr("Import"),
                        tr("Not everything came in: %1.").arg(report.failedFiles.join(QStringLiteral(", "))),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    if (report.notes > 0 || report.unreadable > 0 || report.damaged) {
        QMessageBox box(QMessageBox::Information, tr("Import"), tr("Imported %1").arg(report.summary()),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

} // namespace velm::app
