#pragma once

#include "editor/core/text/textdocument.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <memory>

class QProgressDialog;
class QWidget;

namespace velm::editor {

// How long a table command runs before its progress shows, and how long it then works between
// two stops in which the window paints.
inline int tableProgressDelayMs = 500;
inline int tableProgressSliceMs = 100;

// The progress of a table command that must touch the whole table. Once it has run for the
// delay, the command stops between its steps: a progress window over the editor's window shows
// that it is at work (its steps are of several kinds, copying, making and filling the table, so
// no one count of them tells how far it has come), and the windows paint and their timers run.
// The command ends as one undo step, so the progress window has no Cancel and can't be closed,
// and no key or click reaches the program until the command ends.
class TableProgress : public WorkSteps {
public:
    // `working`, when given, is set while the progress lives.
    TableProgress(QWidget *over, const QString &title, const QString &label, bool *working = nullptr);
    ~TableProgress() override;
    TableProgress(const TableProgress &) = delete;
    TableProgress &operator=(const TableProgress &) = delete;

    bool due() const override;
    void pause() override;
    // A stop between two steps that count no steps of their own.
    void stopIfDue();

private:
    QPointer<QWidget> over;
    bool *working = nullptr;
    bool wasWorking = false;
    QString title;
    QString label;
    QElapsedTimer clock;
    qint64 lastPause = -1;
    std::unique_ptr<QProgressDialog> dialog;
    std::unique_ptr<QObject> keeper;
};

} // namespace velm::editor
