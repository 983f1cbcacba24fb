/*
 * Shows a pop-up that searches notes as the user types and reports the outcome by signal. Every
 * change of the filter rebuilds the candidates and the list rows together, so a row number is also
 * an index into the candidates. Keyboard focus stays in the filter field, whose event filter
 * passes navigation on to the list. The finished flag ensures that either chosen or cancelled is
 * emitted, and only once.
 */
#include "editor/companions/notelinkpicker.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

namespace velm::editor {

NoteLinkPicker::NoteLinkPicker(NoteLinking *linking, const QString &filter, QWidget *parent)
    : QFrame(parent, Qt::Popup), linking(linking)
{
    // Queued connections need the type registered to carry a candidate.
    qRegisterMetaType<velm::editor::NoteLinkCandidate>("velm::editor::NoteLinkCandidate");
    // Closing also deletes the picker, so it must be created with new and not used after its
    // signal has been handled.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setObjectName(QStringLiteral("noteLinkPicker"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    filterField = new QLineEdit(filter, this);
    filterField->setPlaceholderText(tr("Link to note"));
    filterField->setClearButtonEnabled(true);
    filterField->setAccessibleName(tr("Link to note"));
    filterField->installEventFilter(this);

    list = new QListWidget(this);
    list->setAccessibleName(tr("Notes"));
    list->setFrameShape(QFrame::NoFrame);
    list->setUniformItemSizes(true);

    emptyLabel = new QLabel(tr("No matching notes"), this);
    emptyLabel->setAlignment(Qt::AlignHCenter);
    emptyLabel->setEnabled(false);
    emptyLabel->hide();

    layout->addWidget(filterField, 0);
    layout->addWidget(list, 1);
    layout->addWidget(emptyLabel, 0);
    resize(360, 320);

    // Connected after the field received its initial text, which is why the constructor calls
    // refill itself.
    connect(filterField, &QLineEdit::textChanged, this, &NoteLinkPicker::refill);
    connect(list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem *item) { choose(list->row(item)); });
    // Where the platform activates items on a single click, one click fires both signals; choose
    // ignores the second.
    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { choose(list->row(item)); });
    refill();
}

void NoteLinkPicker::refill()
{
    candidates.clear();
    // Without a linking object the list stays empty and the label shows.
    if (linking) {
        const QList<NoteLinkCandidate> found = linking->findNotes(filterField->text().trimmed());
        candidates.assign(found.begin(), found.end());
    }
    list->clear();
    // Room for two lines, title and notebook, and the same for every row because the list assumes
    // uniform sizes. A font height of 16 gives 44.
    const int height = 2 * fontMetrics().height() + 12;
    for (const NoteLinkCandidate &candidate : candidates) {
        const QString shown = candidate.title.isEmpty() ? tr("Untitled") : candidate.title;
        auto *item = new QListWidgetItem(
            candidate.notebookName.isEmpty() ? shown : shown + u'\n' + candidate.notebookName, list);
        // Assistive technology gets a comma where the visible text has a line break.
        item->setData(Qt::AccessibleTextRole, candidate.notebookName.isEmpty()
                                                  ? shown
                                                  : shown + QStringLiteral(", ") + candidate.notebookName);
        item->setSizeHint(QSize(0, height));
    }
    list->setVisible(!candidates.empty());
    emptyLabel->setVisible(candidates.empty());
    // Preselecting the first row lets Enter take the best-placed match without an arrow key.
    if (!candidates.empty())
        list->setCurrentRow(0);
}

// The range check also covers Enter on an empty list, where the current row is -1; the picker then
// stays open.
void NoteLinkPicker::choose(int row)
{
    if (row < 0 || row >= int(candidates.size()) || finished)
        return;
    // Must be set before close(), which hides the picker and would otherwise make hideEvent emit
    // cancelled.
    finished = true;
    const NoteLinkCandidate candidate = candidates[std::size_t(row)];
    // Deletion on close is deferred to the event loop, so emitting afterwards is still valid.
    close();
    emit chosen(candidate);
}

bool NoteLinkPicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != filterField || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    const int count = list->count();
    switch (key) {
    case Qt::Key_Escape:
        close();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        choose(list->currentRow());
        return true;
    // Up and Down stop at the ends without wrapping, and are consumed even when the list is empty.
    case Qt::Key_Up:
        if (count > 0)
            list->setCurrentRow(std::max(0, list->currentRow() - 1));
        return true;
    case Qt::Key_Down:
        if (count > 0)
            list->setCurrentRow(std::min(count - 1, list->currentRow() + 1));
        return true;
    default:
        return QFrame::eventFilter(watched, event);
    }
}

// Every way of hiding without a choice ends here, including Escape and a click outside the pop-up.
void NoteLinkPicker::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    if (finished)
        return;
    finished = true;
    emit cancelled();
}

void NoteLinkPicker::popup(const QPoint &globalPosition)
{
    QPoint position = globalPosition;
    // A point outside all screens gives null, and the position is then used unchanged. With a
    // right edge of 1919 and a width of 360, x = 1700 moves to 1559. Too low a point puts the
    // picker above it, 24 pixels clear.
    if (QScreen *screen = QGuiApplication::screenAt(globalPosition)) {
        const QRect available = screen->availableGeometry();
        if (globalPosition.x() + width() > available.right())
            position.setX(available.right() - width());
        if (globalPosition.y() + height() > available.bottom())
            position.setY(globalPosition.y() - height() - 24);
    }
    move(position);
    show();
    filterField->setFocus();
    // Selecting the initial filter lets the first typed character replace it.
    filterField->selectAll();
}

} // namespace velm::editor
