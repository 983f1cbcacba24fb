#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

namespace velm::app {

// Answers the modal dialogs a command opens, one step per dialog in the order they open. A dialog
// beyond the steps is cancelled, so a command that asks more than expected never blocks a test.
// Whether a long command shows its progress window depends on the machine's speed, so progress
// windows are left alone unless asked for.
class DialogDriver {
public:
    using Step = std::function<void(QWidget *dialog)>;
    explicit DialogDriver(QList<Step> steps = {});

    // Title, text and informative text of every message box seen, and the titles of the other dialogs.
    QStringList titles;
    QStringList texts;
    QStringList details;
    // The default button's text of every message box seen (without "&").
    QStringList defaults;
    int unexpected = 0;
    // A progress window asks nothing: it is left to run and not recorded, unless a test drives it.
    bool leavesProgressAlone = true;

private:
    void poll();
    QList<Step> steps;
    QPointer<QWidget> last;
    QTimer timer;
};

// Clicks the dialog's button that reads that text ("&" ignored); false when there is none.
bool clickButton(QWidget *dialog, const QString &text);
// A step that clicks the button of that text.
DialogDriver::Step clicking(const QString &text);
// A step that types into a text-input dialog and accepts it.
DialogDriver::Step answering(const QString &text);
// A step that rejects the dialog.
DialogDriver::Step cancelling();

} // namespace velm::app
