#pragma once

// Answers the modal windows an action opens, one step for each in turn: a step gets the modal
// window and does what a user would (types, clicks). Message boxes' texts are kept; a box without
// a step of its own is closed with OK.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace velm::testing {

class ModalDriver : public QObject {
public:
    using Step = std::function<void(QWidget *)>;

    ModalDriver()
    {
        connect(&timer, &QTimer::timeout, this, &ModalDriver::poll);
        timer.start(20);
    }

    void then(Step step) { steps.append(std::move(step)); }

    QStringList boxTexts;
    QStringList titles;

    // Types the text into the dialog's first line edit and clicks the button with that text.
    static Step typeAndPress(const QString &text, const QString &buttonText)
    {
        return [text, buttonText](QWidget *dialog) {
            if (auto *field = dialog->findChild<QLineEdit *>())
                field->setText(text);
            press(dialog, buttonText);
        };
    }
    static Step pressing(const QString &buttonText)
    {
        return [buttonText](QWidget *dialog) { press(dialog, buttonText); };
    }
    static void press(QWidget *dialog, const QString &buttonText)
    {
        for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
            if (button->text().remove(QLatin1Char('&')) == buttonText && button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
        if (auto *plain = qobject_cast<QDialog *>(dialog))
            plain->reject();
    }

private:
    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        // A progress window closes itself once its work is over; it takes no step.
        if (!modal || modal == last || modal->property("velmoraProgress").toBool())
            return;
        last = modal;
        titles.append(modal->windowTitle());
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            boxTexts.append(box->text());
            if (steps.isEmpty()) {
                box->accept();
                return;
            }
        }
        if (steps.isEmpty()) {
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            return;
        }
        const Step step = steps.takeFirst();
        step(modal);
    }

    QTimer timer;
    QPointer<QWidget> last;
    QList<Step> steps;
};

} // namespace velm::testing
