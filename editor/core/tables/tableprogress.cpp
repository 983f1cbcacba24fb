#include "editor/core/tables/tableprogress.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QAbstractTextDocumentLayout>
#include <QProgressDialog>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextTable>
#include <QWidget>

#include <algorithm>
#include <set>

namespace velm::editor {

namespace {

// Keeps the progress window up until the command ends: it has no Cancel, and Escape or a close
// from the window system would only hide it while the command goes on.
class KeptOpen : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

TableProgress::TableProgress(QWidget *over, const QString &title, const QString &label, bool *working)
    : over(over), working(working), title(title), label(label)
{
    if (working)
        wasWorking = std::exchange(*working, true);
    clock.start();
}

TableProgress::~TableProgress()
{
    if (dialog)
        dialog->close();
    if (working)
        *working = wasWorking;
}

bool TableProgress::due() const
{
    const qint64 now = clock.elapsed();
    if (now < tableProgressDelayMs)
        return false;
    return lastPause < 0 || now - lastPause >= tableProgressSliceMs;
}

void TableProgress::stopIfDue()
{
    if (due())
        pause();
}

void TableProgress::pause()
{
    if (!dialog) {
        // No Cancel: the command ends as one undo step. No count: the bar shows work going on.
        dialog = std::make_unique<QProgressDialog>(label, QString(), 0, 0, over ? over->window() : nullptr);
        dialog->setWindowTitle(title);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setMinimumDuration(0);
        dialog->setAutoReset(false);
        dialog->setAutoClose(false);
        keeper = std::make_unique<KeptOpen>();
        dialog->installEventFilter(keeper.get());
        dialog->show();
    }
    // The windows paint what the command has done so far; keys and clicks wait for its end.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    lastPause = clock.elapsed();
}

HeldLayout::HeldLayout(QTextEdit *editor)
    : editor(editor)
{
    QTextDocument *document = editor ? editor->document() : nullptr;
    if (!document || !document->documentLayout() || document->pageSize().isNull())
        return;
    held = true;
    page = document->pageSize();
    painted = editor->viewport()->updatesEnabled();
    editor->viewport()->setUpdatesEnabled(false);
    document->setPageSize(QSizeF(0, 0));
}

HeldLayout::~HeldLayout()
{
    if (!held || !editor)
        return;
    QTextDocument *document = editor->document();
    // A resize meanwhile gave the document a page of the new width, and Qt laid it out then.
    if (document->pageSize().isNull())
        document->setPageSize(page);
    editor->viewport()->setUpdatesEnabled(painted);
    editor->viewport()->update();
}

WideWrites::WideWrites(QTextEdit *editor, std::map<int, int> *wideSteps)
    : editor(editor), wideSteps(wideSteps)
{
    if (current || !editor)
        return;
    deciding = true;
    stepsBefore = editor->document()->availableUndoSteps();
    current = this;
}

WideWrites::~WideWrites()
{
    if (!deciding)
        return;
    current = nullptr;
    const bool wide = held.has_value();
    held.reset();
    if (wide && wideSteps && editor)
        (*wideSteps)[editor->document()->availableUndoSteps()] = stepsBefore;
}

void WideWrites::expect(const QList<const QTextTable *> &bands)
{
    WideWrites *scope = current;
    if (!scope || scope->held || !scope->editor || bands.isEmpty())
        return;
    QTextEdit *editor = scope->editor;
    const QTextDocument *document = editor->document();
    qint64 written = 0;
    std::set<const QTextTable *> counted;
    for (const QTextTable *band : bands) {
        if (band && band->document() == document && counted.insert(band).second)
            written += band->lastPosition() - band->firstPosition() + 1;
    }
    if (2 * written <= document->characterCount())
        return;
    const int above = editor->cursorForPosition(QPoint(0, editor->viewport()->height())).position();
    if (written > above)
        scope->held.emplace(editor);
}

} // namespace velm::editor
