#pragma once

#include "editor/core/text/bandlayout.h"
#include "editor/core/text/textdocument.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <map>
#include <vector>

class QProgressDialog;
class QTextEdit;
class QTextTable;
class QWidget;

namespace velm::editor {

// How long a table command runs before its progress shows, and how long it works between two
// stops in which the window paints. A step begun just before a stop falls due runs on past it,
// and the command's steps (a band made, filled or taken away) take up to some 40 ms: with half
// of a tenth of a second between stops, the window still paints every tenth or so.
inline int tableProgressDelayMs = 500;
inline int tableProgressSliceMs = 50;
// About how many of Qt's recorded changes Undo or Redo takes in one part of a command's step
// between two stops for the window to paint (CommandStep::parts): each part ends with Qt's layout
// told of it and a look over the note's frames, which many small parts would repeat to no end.
inline int historyPartChanges = 12000;
// How long one part of an Undo or Redo may be expected to run before the window paints: a part's
// own end (Qt's layout told of it and the frames looked over) comes on top of it. The parts take
// some 10-30 ms each and a stop about 1 ms, so stops this close cost the step little, and the
// window still paints within a tenth of a second on a machine busy enough to double every time.
inline int historyPartMs = 30;

// The undo step of a table command as the editor keeps it, by where the history stands after it:
// where it stood before, whether the command held Qt's layout (WideWrites), and where its
// recorded changes may be taken back or made again a part at a time (HistoryMarks), first to last.
struct CommandStep {
    int before = 0;
    bool wide = false;
    std::vector<int> parts;
    // A step that made a table again, every band taken away and made anew: where the table's
    // first cell stands (the same before and after), and Qt's layouts of the bands Undo (`undone`)
    // or Redo (`redone`) makes again, kept from the bands that went the last time.
    struct RemadeTable {
        int position = -1;
        std::optional<KeptBandLayouts> undone;
        std::optional<KeptBandLayouts> redone;
    };
    std::shared_ptr<RemadeTable> remade;
};
using CommandSteps = std::map<int, CommandStep>;

// The progress of a table command that must touch the whole table. The command stops between
// its steps, from its start on, and the windows paint and their timers run; once it has run for
// the delay, a progress window over the editor's window shows that it is at work (its steps are
// of several kinds, copying, making and filling the table, so no one count of them tells how far
// it has come).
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
    bool dueWithin(qint64 ms) const override;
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

// Waits for `done`, the command's steps stopping as they fall due; `edit`, when given, is the
// command's edit, open, and ended for each stop.
template <typename T>
void waitWithSteps(WorkSteps *steps, const std::future<T> &done, EditInParts *edit = nullptr)
{
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (edit)
            edit->stopIfDue(steps);
        else if (steps && steps->due())
            steps->pause();
    }
}

// Runs `work`, which touches neither the document nor any window, on a thread of its own while
// the command's steps stop as they fall due, so that a computation over the whole table lets the
// window paint and the progress show in time. `meanwhile` runs here while the work runs there,
// before the first stop: what the command reads of the document beside the work's result.
// Without steps both run here and now.
template <typename Work, typename Meanwhile>
auto computeWithSteps(WorkSteps *steps, Work work, Meanwhile meanwhile) -> decltype(work())
{
    if (!steps) {
        meanwhile();
        return work();
    }
    auto result = std::async(std::launch::async, std::move(work));
    meanwhile();
    waitWithSteps(steps, result);
    return result.get();
}

template <typename Work>
auto computeWithSteps(WorkSteps *steps, Work work) -> decltype(work())
{
    return computeWithSteps(steps, std::move(work), [] {});
}

// Qt lays out again, as each edit ends, every paragraph between its first change and its last:
// a command that changes cells in every band of a large table would have the whole table laid
// out, band by band, whatever the window shows. While a HeldLayout lives the editor's document
// has no page, so Qt lays out nothing, and the editor doesn't paint (its layout is not made).
// Its end gives the page back: writes into the bands of one table have the bands the window shows
// laid out then and the others in steps while the window runs (BandLayout); after any other edit
// Qt lays the document out afresh as it does a note just opened, down to what the window shows at
// once and the rest in steps, the view where it stood. Held only when the document's page isn't
// held already.
class HeldLayout {
public:
    explicit HeldLayout(QTextEdit *editor);
    ~HeldLayout();
    HeldLayout(const HeldLayout &) = delete;
    HeldLayout &operator=(const HeldLayout &) = delete;

    // Gives the page back now rather than at the end of the scope. With `between`, the bands laid
    // out now are laid out one at a time, `between` running before each after the first
    // (BandLayout::release), and the editor paints only once they are.
    void end(const std::function<void()> &between = {});

private:
    QPointer<QTextEdit> editor;
    QSizeF page;
    bool held = false;
    bool painted = true;
};

// The writes of one command into the bands of a large table. Told before it writes which bands
// it will write into, it holds Qt's layout (HeldLayout) until it ends when those bands hold more
// than half of the note and more than lies above the view's bottom: the note laid out afresh,
// what shows at once and the rest in steps, then keeps the window waiting less than laying out
// every band written would. A scope made while another lives leaves the choice to that one; with
// none, nothing is held. Meanwhile it keeps the points its undo step may stop at (HistoryMarks).
class WideWrites {
public:
    // `wideSteps`, when given, takes the command's undo step when it held the layout or has
    // points to stop at. An edit joined to the undo step before it gives `joinedStep`, where that
    // step began: the step's place is moved on to it.
    explicit WideWrites(QTextEdit *editor, CommandSteps *wideSteps = nullptr,
                        std::optional<int> joinedStep = std::nullopt);
    ~WideWrites();
    WideWrites(const WideWrites &) = delete;
    WideWrites &operator=(const WideWrites &) = delete;

    // Before the writes, the bands they go into (each once or more).
    static void expect(const QList<const QTextTable *> &bands);
    // The writes make the table again whose bands these are, its first cell at the same place:
    // Qt's layouts of the bands are kept for Undo when the layout is held. Called right before
    // the bands go.
    void remakes(const QList<QTextTable *> &bands);

private:
    static inline WideWrites *current = nullptr;
    QPointer<QTextEdit> editor;
    CommandSteps *wideSteps = nullptr;
    int stepsBefore = 0;
    std::optional<int> joinedStep;
    bool deciding = false;
    std::optional<HeldLayout> held;
    std::optional<HistoryMarks> marks;
    std::shared_ptr<CommandStep::RemadeTable> remade;
};

} // namespace velm::editor
