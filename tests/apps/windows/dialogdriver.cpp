/*
 * A repeating timer looks for the active modal widget, records what it shows, then hands it to the
 * next queued step. The free functions build those steps as closures, which take the dialog only
 * when it appears, so a test queues them before running the command that blocks in it.
 */
#include "dialogdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

namespace velm::app {

namespace {

QString withoutMnemonic(QString text)
{
    // Button texts carry their shortcut marker, so "&Save" has to become "Save" before it can
    // equal a test's plain text.
    return text.remove(QLatin1Char('&'));
}

} // namespace

DialogDriver::DialogDriver(QList<Step> givenSteps) : steps(std::move(givenSteps))
{
    // A modal dialog's own event loop still delivers timeouts, so polling goes on while the
    // command waits.
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
    timer.start();
}

void DialogDriver::poll()
{
    QWidget *dialog = QApplication::activeModalWidget();
    if (!dialog || dialog == last || !dialog->isVisible())
        return;
    if (leavesProgressAlone && qobject_cast<QProgressDialog *>(dialog))
        return;
    // Remembered before the step runs, so a dialog that stays open uses up one step, not one every
    // 10 ms.
    last = dialog;
    titles.append(dialog->windowTitle());
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        texts.append(box->text());
        details.append(box->informativeText());
        defaults.append(box->defaultButton() ? withoutMnemonic(box->defaultButton()->text()) : QString());
    }
    if (steps.isEmpty()) {
        ++unexpected;
        if (auto *modal = qobject_cast<QDialog *>(dialog))
            modal->reject();
        return;
    }
    steps.takeFirst()(dialog);
}

bool clickButton(QWidget *dialog, const QString &text)
{
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (withoutMnemonic(button->text()) == text && button->isVisible()) {
            button->click();
            return true;
        }
    }
    return false;
}

DialogDriver::Step clicking(const QString &text)
{
    return [text](QWidget *dialog) {
        if (!clickButton(dialog, text))
            qobject_cast<QDialog *>(dialog)->reject();
    };
}

DialogDriver::Step answering(const QString &text)
{
    return [text](QWidget *dialog) {
        auto *input = qobject_cast<QInputDialog *>(dialog);
        if (!input) {
            qobject_cast<QDialog *>(dialog)->reject();
            return;
        }
        // The text must be set before accepting, which ends the dialog.
        input->setTextValue(text);
        input->accept();
    };
}

DialogDriver::Step cancelling()
{
    return [](QWidget *dialog) { qobject_cast<QDialog *>(dialog)->reject(); };
}

} // namespace velm::app
