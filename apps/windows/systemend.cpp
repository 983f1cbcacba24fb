#include "apps/windows/systemend.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace velm::app {

void endOnSystemRequest()
{
    // An open box would refuse to close (one without an escape button ignores the close) and
    // closeAllWindows stops at the first refusal, so the request would be dropped. Its question
    // goes unanswered; done() rather than reject() so that no dialog asks another on its way out.
    QList<QPointer<QDialog>> open;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
            open.append(dialog);
    for (const QPointer<QDialog> &dialog : std::as_const(open))
        if (dialog && dialog->isVisible())
            dialog->done(QDialog::Rejected);
    // The last window closed ends the event loop. A main window that can't save its note still
    // asks before it lets the edits go, as it does when the user quits.
    QApplication::closeAllWindows();
}

} // namespace velm::app
