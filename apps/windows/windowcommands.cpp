// The window's answer to a change of the list's selection, new notes from the clipboard, new tasks, the
// tasks window, missed reminders, Add Link, running an export on the open note and the sync conflicts.

#include "apps/windows/mainwindow.h"
#include "platform/clocktime.h"
#include "sync/service/ui/syncconflictsdialog.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskswindow.h"
#include "document/blockconversion.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/noteeditor.h"
#include "notes/exportgate.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/search/querylanguage.h"
#include "tasks/center/taskcenter.h"
#include "webclip/clipboardnote.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QGridLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace velm::app {

void MainWindow::updateForSelection()
{
    // The menus follow the note shown, however the selection changed.
    const auto menus = qScopeGuard([this] { updateMenuState(); });
    if (selectedNoteIds().size() > 1) {
        noteView->save();
        updateSelectionPanel();
        noteSide->setCurrentWidget(selectionPanel);
        return;
    }
    noteSide->setCurrentWidget(noteView);
    const QString current = currentNoteId();
    if (current == noteView->shownNoteId())
        return;
    noteView->showNote(current);
    if (noteView->shownNoteId() != current) {
        // The open note's edits couldn't be stored, so it stays open; the list shows it again.
        selectNote(noteView->shownNoteId());
        return;
    }
    const QString text = searchField->text().trimmed();
    if (current.isEmpty() || text.isEmpty())
        return;
    const std::optional<store::QueryNode> query = store::parseQuery(text);
    if (!query)
        return;
    const QString resourceId = noteList->currentIndex().data(NoteListModel::MatchResourceRole).toString();
    noteView->editor()->highlightMatches(store::queryTerms(*query), true, resourceId);
}

void MainWindow::newNoteFromClipboard()
{
    if (!noteView->save())
        return;
    const std::optional<clipnote::ClipboardNote> clip =
        clipnote::fromClipboard(editor::AppClipboard::mimeData(), *resourceLibrary);
    if (!clip || clip->blocks.isEmpty()) {
        showNotice(this, tr("There's nothing on the clipboard to make a note of."));
        return;
    }
    QString noteId;
    const bool made = runCommand(this, tr("The note couldn't be made."), [&] {
        const blocks::BlockList blockList(clip->blocks.cbegin(), clip->blocks.cend());
        const std::optional<store::PreparedNote> prepared =
            store::prepareNoteJson(blocks::toDocument(blockList).toJson());
        if (!prepared)
            throw store::StoreError(store::StoreError::invalidContent,
                                    tr("the clipboard's note isn't valid"));
        const QString title = clip->title.isEmpty() ? tr("Clipboard") : clip->title;
        noteId = library->createNote(QString(), title, prepared).id;
    });
    if (!made)
        return;
    bringToFront();
    setSearchText(QString());
    refillSidebar();
    setFilter(store::Scope{});
    selectNote(noteId);
}

void MainWindow::newTask(const QString &followUpOf)
{
    const bool fromTasksWindow = tasksWindowRef && tasksWindowRef->isActiveWindow();
    if (followUpOf.isEmpty() && fromTasksWindow) {
        tasksWindowRef->newTask();
        return;
    }
    TaskDialog dialog(taskCenter, fromTasksWindow ? static_cast<QWidget *>(tasksWindowRef.data()) : this);
    if (fromTasksWindow)
        dialog.undoStack = tasksWindowRef->undoStack();
    if (followUpOf.isEmpty()) {
        if (!noteView->shownNoteId().isEmpty() && !noteView->editor()->isReadOnly())
            dialog.setNote(noteView->shownNoteId());
    } else {
        dialog.setFollowUpOf(followUpOf);
    }
    dialog.exec();
}

void MainWindow::openTask(const QString &noteId, const QString &taskId)
{
    bringToFront();
    // The list shows the note that opens, highlighted: from another notebook it turns to All Notes.
    openNote(noteId);
    if (noteView->shownNoteId() != noteId)
        noteView->showNote(noteId);
    if (noteView->shownNoteId() != noteId || !noteView->editor()->taskBlocks().showTask(taskId))
        QApplication::beep();
}

TasksWindow *MainWindow::tasksWindow()
{
    // A window made just now has read the tasks already.
    const bool made = !tasksWindowRef;
    if (made) {
        auto *window = new TasksWindow(taskCenter, this);
        tasksWindowRef = window;
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        const QVariant geometry = QSettings().value(QStringLiteral("tasks/geometry"));
        if (geometry.isValid())
            window->restoreGeometry(geometry.toByteArray());
        else
            window->resize(1100, 680);
        connect(window, &TasksWindow::followUpRequested, this, &MainWindow::newTask);
    }
    tasksWindowRef->show();
    tasksWindowRef->raise();
    tasksWindowRef->activateWindow();
    if (!made)
        tasksWindowRef->reload();
    return tasksWindowRef;
}

namespace {

// Plain lines, each laid out only while it is in view. A label of a few hundred lines laid its
// whole text out again for each size the box's layout asked of it and at each paint: with the two
// hundred reminders missed since a large library's last run, that held the window 35-57 ms in the
// first seconds after a launch. Its text is the label's as usual; it is drawn as a label draws
// plain text without wrapping, line under line: one line a reminder, a long title scrolling
// sideways.
class LinesLabel : public QLabel {
public:
    // The widest line's advance in a font, when measured already.
    struct Widest {
        QFont font;
        qreal advance = 0;
    };

    LinesLabel(const QString &text, const std::optional<Widest> &known, QWidget *parent)
        : QLabel(parent), lines(text.split(QLatin1Char('\n'))), known(known)
    {
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::NoTextInteraction);
        setWordWrap(false);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setText(text);
    }
    QSize sizeHint() const override
    {
        measure();
        return measured;
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return false; }
    int heightForWidth(int) const override { return -1; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        measure();
        QPainter painter(this);
        const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        if (linePitch <= 0 || lines.isEmpty())
            return;
        const int from = std::max(0, (event->rect().top() - area.top() - firstTop) / linePitch - 1);
        const int to =
            std::min(int(lines.size()) - 1, (event->rect().bottom() - area.top() - firstTop) / linePitch + 1);
        for (int line = from; line <= to; ++line) {
            // Placed where the whole text's layout places the line: one line laid out in a box
            // whose top is the leading above it.
            const QRect place(area.left(), area.top() + line * linePitch, area.width(), linePitch + firstTop);
            style()->drawItemText(&painter, place, Qt::AlignLeft | Qt::AlignTop, palette(), isEnabled(),
                                  lines.at(line), foregroundRole());
        }
    }
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::FontChange)
            measuredFor.reset();
        QLabel::changeEvent(event);
    }

private:
    // As the text's layout stacks lines: each at the whole pixel at or below the leading after
    // the line above.
    void measure() const
    {
        if (measuredFor && *measuredFor == font())
            return;
        measuredFor = font();
        const QFontMetricsF metrics(font());
        const qreal leading = std::max<qreal>(0, metrics.leading());
        firstTop = int(std::ceil(leading));
        linePitch = int(std::ceil(metrics.height() + leading));
        qreal widest = 0;
        if (known && known->font == font())
            widest = known->advance;
        else
            for (const QString &line : lines)
                widest = std::max(widest, metrics.horizontalAdvance(line));
        const int height = lines.isEmpty()
                               ? 0
                               : int(std::ceil(firstTop + (lines.size() - 1) * linePitch + metrics.height()));
        const QMargins margins = contentsMargins();
        measured = QSize(int(std::ceil(widest)) + margins.left() + margins.right() + 2 * margin(),
                         height + margins.top() + margins.bottom() + 2 * margin());
    }

    QStringList lines;
    std::optional<Widest> known;
    mutable std::optional<QFont> measuredFor;
    mutable QSize measured;
    mutable int firstTop = 0;
    mutable int linePitch = 0;
};

// The box grows with its text: a long list would take it past the screen's foot, its buttons out
// of reach. The list scrolls instead, within half the screen's height, as wide as its longest line
// up to half the screen's width. Done once the box's text is set: setting it lays the box out anew
// and would put the label back in the box's own layout. The box's own label keeps the text, out of
// sight; the lines shown are a label's that lays out only those in view.
void scrollWhenLong(QMessageBox *box, QLabel *label, const std::optional<LinesLabel::Widest> &widest)
{
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    const int at = grid ? grid->indexOf(label) : -1;
    if (at < 0)
        return;
    const QScreen *screen = box->screen();
    const QSize room = screen ? screen->availableGeometry().size() : QSize(1280, 800);
    const QFontMetrics metrics(label->font());
    const int lines = int(label->text().count(QLatin1Char('\n'))) + 1;
    const int tallest = room.height() / 2;
    if (lines * metrics.lineSpacing() <= tallest)
        return;
    int row = 0;
    int column = 0;
    int rows = 0;
    int columns = 0;
    grid->getItemPosition(at, &row, &column, &rows, &columns);
    grid->removeWidget(label);
    label->hide();
    auto *scroll = new QScrollArea(box);
    scroll->setObjectName(QStringLiteral("missedRemindersList"));
    scroll->setFrameShape(QFrame::NoFrame);
    auto *shown = new LinesLabel(label->text(), widest, scroll);
    shown->setObjectName(QStringLiteral("missedRemindersLines"));
    shown->setFont(label->font());
    scroll->setWidgetResizable(true);
    scroll->setWidget(shown);
    scroll->viewport()->setAutoFillBackground(false);
    shown->setAutoFillBackground(false);
    const int bar = scroll->verticalScrollBar()->sizeHint().width();
    scroll->setMinimumWidth(
        std::min(shown->sizeHint().width() + bar + 2 * metrics.averageCharWidth(), room.width() / 2));
    scroll->setFixedHeight(tallest);
    grid->addWidget(scroll, row, column, rows, columns);
}

// About three milliseconds of formatting and measuring on the window's thread.
constexpr std::size_t linesMadeInOneTurn = 400;

// The lines of a box of missed reminders, each a reminder's time and, when titles are shown, its
// title; a long list is made a share at a time, a turn of the event loop each, while the box waits
// out of sight. The box's widest line is measured as they are made, in the font its text is shown in.
struct MissedLines {
    std::vector<ReminderScheduler::Missed> missed;
    bool titles = false;
    QLocale locale;
    QString format = platform::shortDateTimeFormat(locale);
    QFont font;
    QStringList lines;
    qreal widest = 0;

    bool makeShare()
    {
        const QFontMetricsF metrics(font);
        const std::size_t end = std::min(missed.size(), std::size_t(lines.size()) + linesMadeInOneTurn);
        for (std::size_t at = std::size_t(lines.size()); at < end; ++at) {
            const ReminderScheduler::Missed &reminder = missed.at(at);
            QString line =
                locale.toString(QDateTime::fromMSecsSinceEpoch(reminder.fireTime).toLocalTime(), format);
            if (titles)
                line += QStringLiteral(" — ") + reminder.title;
            widest = std::max(widest, metrics.horizontalAdvance(line));
            lines.append(std::move(line));
        }
        return std::size_t(lines.size()) == missed.size();
    }
};

void makeInShares(const std::shared_ptr<MissedLines> &made, QObject *context,
                  const std::function<void()> &done)
{
    if (made->makeShare()) {
        done();
        return;
    }
    QTimer::singleShot(0, context, [made, context, done] { makeInShares(made, context, done); });
}

} // namespace

void MainWindow::showMissedReminders(const std::vector<ReminderScheduler::Missed> &missed)
{
    const auto made = std::make_shared<MissedLines>();
    made->missed = missed;
    made->titles = showTaskTitlesInReminders();
    const QString text = missed.size() == 1 ? tr("You missed a reminder.")
                                            : tr("You missed %1 reminders.").arg(qsizetype(missed.size()));
    const QString intro = tr("They came due while your PC was asleep or off, or Velmora couldn't show them.");
    // Not run in an event loop of its own: the box may wait for the user a long time, and the
    // reminders coming due meanwhile still have to be shown. Made before its lines, out of sight,
    // so that they are measured in the font its label shows them in; gone with the window.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Information, tr("Missed Reminders"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(intro);
    box->ensurePolished();
    for (const QLabel *label : box->findChildren<QLabel *>())
        if (label->text() == intro)
            made->font = label->font();
    makeInShares(made, box, [this, box, made, intro] {
        if (!box)
            return;
        box->setInformativeText(intro + QStringLiteral("\n\n") + made->lines.join(QLatin1Char('\n')));
        const QFontMetricsF metrics(made->font);
        const LinesLabel::Widest widest{made->font, std::max(made->widest, metrics.horizontalAdvance(intro))};
        // Task titles are the user's own text and are shown as written. The box's text format
        // leaves its informative text read as markup when it looks like some, so that label is
        // set too.
        box->setTextFormat(Qt::PlainText);
        for (QLabel *label : box->findChildren<QLabel *>())
            if (label->text() == box->informativeText()) {
                // Text selectable with the mouse is laid out by a text document again at every
                // width the box's layout tries: with a hundred lines that held the window for
                // 55-75 ms. The Windows style's boxes don't offer it either.
                label->setTextInteractionFlags(Qt::NoTextInteraction);
                label->setTextFormat(Qt::PlainText);
                scrollWhenLong(box, label, widest);
            }
        QPushButton *show = box->addButton(tr("Show Reminders"), QMessageBox::ActionRole);
        connect(show, &QPushButton::clicked, this, [this] { tasksWindow()->showReminders(); });
        // With two buttons the box finds no escape button of its own and would ignore Escape and
        // close.
        box->setEscapeButton(QMessageBox::Ok);
        box->open();
    });
}

void MainWindow::addLink()
{
    if (noteView->shownNoteId().isEmpty())
        return;
    editor::NoteEditor *editor = noteView->editor();
    if (const std::optional<QString> address = askLinkAddress(this, editor->linkHref()))
        editor->setLink(*address);
}

void MainWindow::runWithOpenNote(
    const std::function<bool(QWidget *, store::Library &, const QString &)> &exportNote)
{
    const QString noteId = noteView->shownNoteId();
    if (noteId.isEmpty())
        return;
    noteView->save();
    if (exportsAllowed(this))
        exportNote(this, *library, noteId);
}

void MainWindow::reviewConflicts()
{
    if (!syncService)
        return;
    SyncConflictsDialog dialog(syncService, this);
    // Choosing a note selects it, in All Notes when the list doesn't show it.
    connect(&dialog, &SyncConflictsDialog::openNote, this, [this](const QString &noteId) {
        if (listModel->rowOf(noteId) < 0)
            setFilter(store::Scope{});
        selectNote(noteId);
    });
    dialog.exec();
}

} // namespace velm::app
