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
// how far it has come, and the windows paint and their timers run. The command ends as one undo
// step, so the progress window has no Cancel and can't be closed, and no key or click reaches
// the program until the command ends.
class TableProgress : public WorkSteps {
public:
    TableProgress(QWidget *over, const QString &title, const QString &label);
    ~TableProgress() override;
    TableProgress(const TableProgress &) = delete;
    TableProgress &operator=(const TableProgress &) = delete;

    bool due() const override;
    void pause(int done, int total) override;

private:
    QPointer<QWidget> over;
    QString title;
    QString label;
    QElapsedTimer clock;
    qint64 lastPause = -1;
    std::unique_ptr<QProgressDialog> dialog;
    std::unique_ptr<QObject> keeper;
};

} // namespace velm::editor
