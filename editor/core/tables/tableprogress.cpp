#include "editor/core/tables/tableprogress.h"

#include "editor/core/text/bandlayout.h"
#include "editor/core/text/blockformat.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QAbstractTextDocumentLayout>
#include <QProgressDialog>
#include <QScrollBar>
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

// What the view shows, in the document's coordinates.
QRectF shownRect(QTextEdit *editor)
{
    return QRectF(editor->viewport()->rect())
        .translated(editor->horizontalScrollBar()->value(), editor->verticalScrollBar()->value());
}

// The document position at the bottom of the view. Should Qt's hit there find no laid out
// paragraph (a cell just typed into, or one below what Qt has reached while it lays the note out
// in steps), the scroll bar's share of the note stands for it.
int positionAtViewBottom(QTextEdit *editor)
{
    const QScrollBar *bar = editor->verticalScrollBar();
    const int hit = laidOutHitAtBottom(editor->document(), shownRect(editor));
    if (hit >= 0)
        return hit;
    const int end = std::max(0, editor->document()->characterCount() - 1);
    const double share = double(bar->value() + bar->pageStep()) / double(std::max(1, bar->maximum() + bar->pageStep()));
    return int(std::clamp(share, 0.0, 1.0) * end);
}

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
    return dueWithin(0);
}

bool TableProgress::dueWithin(qint64 ms) const
{
    // A stop comes as much sooner as the wait before it may take, but never before half the time
    // between stops has gone to the command's work: once an edit's end had taken as long as that
    // time, every later step stopped, each cell of a large table ending the edit, for minutes.
    const qint64 lead = std::min(std::max<qint64>(ms, 0), std::max<qint64>(tableProgressSliceMs / 2, 0));
    return clock.elapsed() - std::max<qint64>(lastPause, 0) + lead >= tableProgressSliceMs;
}

void TableProgress::stopIfDue()
{
    if (due())
        pause();
}

void TableProgress::pause()
{
    if (!dialog && clock.elapsed() >= tableProgressDelayMs) {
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
    if (auto *bands = dynamic_cast<BandLayout *>(document->documentLayout()); bands && bands->hold())
        return;
    document->setPageSize(QSizeF(0, 0));
}

HeldLayout::~HeldLayout()
{
    end();
}

void HeldLayout::end(const std::function<void()> &between)
{
    if (!std::exchange(held, false) || !editor)
        return;
    QTextDocument *document = editor->document();
    if (auto *bands = dynamic_cast<BandLayout *>(document->documentLayout()); bands && bands->holding()) {
        bands->release(shownRect(editor), between);
        if (!editor)
            return;
    } else if (document->pageSize().isNull()) {
        // A resize meanwhile gave the document a page of the new width, and Qt laid it out then.
        document->setPageSize(page);
    }
    editor->viewport()->setUpdatesEnabled(painted);
    editor->viewport()->update();
}

WideWrites::WideWrites(QTextEdit *editor, CommandSteps *wideSteps, std::optional<int> joinedStep)
    : editor(editor), wideSteps(wideSteps), joinedStep(joinedStep)
{
    if (current || !editor)
        return;
    deciding = true;
    stepsBefore = editor->document()->availableUndoSteps();
    marks.emplace(editor->document());
    current = this;
}

WideWrites::~WideWrites()
{
    if (!deciding)
        return;
    current = nullptr;
    const bool wide = held.has_value();
    held.reset();
    if (!wideSteps || !editor) {
        marks.reset();
        return;
    }
    const int after = editor->document()->availableUndoSteps();
    std::vector<int> parts = marks->between(stepsBefore, after);
    marks.reset();
    if (!joinedStep) {
        if (wide || !parts.empty())
            (*wideSteps)[after] = CommandStep{stepsBefore, wide, std::move(parts), wide ? remade : nullptr};
        return;
    }
    // Undo takes the joined step back whole: it held the layout if any part of it did, and it
    // may stop where the step before ended as well as where either could stop.
    CommandStep step{*joinedStep, wide, {}, nullptr};
    if (const auto joined = wideSteps->find(stepsBefore); joined != wideSteps->end()) {
        step.wide = step.wide || joined->second.wide;
        step.parts = std::move(joined->second.parts);
        wideSteps->erase(joined);
    }
    if ((!step.parts.empty() || !parts.empty()) && stepsBefore > *joinedStep && stepsBefore < after)
        step.parts.push_back(stepsBefore);
    step.parts.insert(step.parts.end(), parts.begin(), parts.end());
    if (step.wide || !step.parts.empty())
        (*wideSteps)[after] = std::move(step);
}

void WideWrites::remakes(const QList<QTextTable *> &bands)
{
    if (!deciding || !held || !editor || bands.isEmpty())
        return;
    auto *layout = dynamic_cast<BandLayout *>(editor->document()->documentLayout());
    if (!layout || !layout->holding())
        return;
    remade = std::make_shared<CommandStep::RemadeTable>();
    remade->position = bands.first()->firstPosition();
    remade->undone = layout->takeLayouts(bands);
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
    if (written > positionAtViewBottom(editor))
        scope->held.emplace(editor);
}

} // namespace velm::editor
