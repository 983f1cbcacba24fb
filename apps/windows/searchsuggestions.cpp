/*
 * Shows search suggestions in a popup under a text field while the keyboard focus stays in that
 * field. setSuggestions fills the list widget and a parallel vector, rows, in which headers are
 * empty entries, so one index has to mean the same line in both. An event filter on the field
 * turns Up, Down, Enter and Escape into moves, picks and dismissals, and one on the parent keeps
 * the popup in place. The typed flag lets new suggestions open the popup only after the user has
 * typed since the last pick or dismissal.
 */
#include "apps/windows/searchsuggestions.h"

#include "apps/windows/appearance.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velm::app {

namespace {

QString sectionTitle(store::SuggestionKind kind)
{
    switch (kind) {
    case store::SuggestionKind::notes:
        return SearchSuggestionPopup::tr("Notes");
    case store::SuggestionKind::tags:
        return SearchSuggestionPopup::tr("Tags");
    case store::SuggestionKind::notebooks:
        return SearchSuggestionPopup::tr("Notebooks");
    case store::SuggestionKind::stacks:
        return SearchSuggestionPopup::tr("Stacks");
    case store::SuggestionKind::savedSearches:
        return SearchSuggestionPopup::tr("Saved Searches");
    }
    return {};
}

char16_t kindGlyph(store::SuggestionKind kind)
{
    switch (kind) {
    case store::SuggestionKind::notes:
        return 0xE8A5;
    case store::SuggestionKind::tags:
        return 0xE8EC;
    case store::SuggestionKind::notebooks:
        return 0xE82D;
    case store::SuggestionKind::stacks:
        return 0xE8F1;
    case store::SuggestionKind::savedSearches:
        return 0xE71E;
    }
    // Used for a kind that matches none of the cases above.
    return 0xE721;
}

} // namespace

SearchSuggestionPopup::SearchSuggestionPopup(QLineEdit *searchField, QWidget *parent)
    : QFrame(parent), searchField(searchField)
{
    setObjectName(QStringLiteral("searchSuggestions"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // Neither the popup nor its list may take focus: a click would make the field lose it, and the
    // FocusOut handling would hide the popup before the click was finished.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tr("Search suggestions"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    list = new QListWidget(this);
    list->setFocusPolicy(Qt::NoFocus);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(false);
    layout->addWidget(list);

    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { activate(list->row(item)); });
    // textEdited fires for the user's typing but not for setText, so the completion written by
    // activate doesn't count as typing.
    connect(searchField, &QLineEdit::textEdited, this, [this] { typed = true; });
    searchField->installEventFilter(this);
    parent->installEventFilter(this);
    hide();
}

void SearchSuggestionPopup::setSuggestions(const std::vector<store::SuggestionSection> &sections)
{
    list->clear();
    rows.clear();
    const QColor headerColour = palette().color(QPalette::PlaceholderText);
    for (const store::SuggestionSection &section : sections) {
        auto *header = new QListWidgetItem(sectionTitle(section.kind), list);
        // Without flags a header can be neither selected nor enabled.
        header->setFlags(Qt::NoItemFlags);
        QFont font = header->font();
        font.setWeight(QFont::Bold);
        // One point smaller than the normal font but never below 7: 9 becomes 8, and 7 stays 7. A
        // font sized in pixels reports -1 and also gets 7.
        font.setPointSize(std::max(font.pointSize() - 1, 7));
        header->setFont(font);
        header->setForeground(headerColour);
        // The empty entry keeps rows in step with the list. Sections of two items and one item
        // give headers at 0 and 3 and suggestions at 1, 2 and 4.
        rows.emplace_back();
        for (const store::Suggestion &suggestion : section.items) {
            auto *item = new QListWidgetItem(look::glyphIcon(kindGlyph(suggestion.kind), headerColour, 16),
                                             suggestion.label, list);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            item->setToolTip(suggestion.completion);
            rows.emplace_back(suggestion);
        }
    }
    // Suggestions that arrive after a pick or dismissal still fill the list, but the popup stays
    // hidden.
    if (!sections.empty() && typed) {
        reposition();
        show();
        raise();
    } else {
        hide();
    }
}

void SearchSuggestionPopup::reposition()
{
    QWidget *host = parentWidget();
    // The popup is a child of the host, so the point 2 pixels below the field is converted to the
    // host's coordinates.
    const QPoint corner = searchField->mapTo(host, QPoint(0, searchField->height() + 2));
    // The 8 is the layout's top and bottom margins of 4 each, and has to change along with them.
    int content = 2 * frameWidth() + 8;
    for (int row = 0; row < list->count(); ++row)
        content += list->sizeHintForRow(row);
    // Leaves 12 pixels free at the bottom of the host. With a host 720 high and a corner at 50
    // there are 658 available, so 300 of content gets 300. The floor of 120 wins in a very short
    // host, even if the popup then runs past its edge.
    const int available = std::max(host->height() - (corner.y() + 12), 120);
    const int width = std::max(searchField->width(), 280);
    setGeometry(corner.x(), corner.y(), width, std::min(available, content));
}

std::optional<store::Suggestion> SearchSuggestionPopup::currentSuggestion() const
{
    const int row = list->currentRow();
    // A row can be current without being selected, so both are checked before it counts as chosen.
    if (row < 0 || row >= int(rows.size()) || !list->item(row)->isSelected())
        return std::nullopt;
    return rows[size_t(row)];
}

void SearchSuggestionPopup::moveSelection(int step)
{
    const int count = int(rows.size());
    // With nothing chosen the walk starts at -1, so Down passes the header at 0 and lands on 1,
    // while Up leaves the range at once.
    int row = currentSuggestion() ? list->currentRow() : -1;
    for (int walked = 0; walked <= count; ++walked) {
        row += step;
        if (row < 0 || row >= count)
            break;
        if (rows[size_t(row)]) {
            list->setCurrentRow(row);
            list->scrollToItem(list->item(row), QAbstractItemView::EnsureVisible);
            return;
        }
    }
    // Moving past either end clears the choice, so Enter goes back to the field's own search and
    // the next Down starts from the top.
    list->clearSelection();
    list->setCurrentRow(-1);
}

void SearchSuggestionPopup::activate(int row)
{
    if (row < 0 || row >= int(rows.size()) || !rows[size_t(row)])
        return;
    // Copied first because handlers run by setText or picked may call setSuggestions, which clears
    // rows.
    const QString completion = rows[size_t(row)]->completion;
    typed = false;
    hide();
    searchField->setText(completion);
    searchField->setCursorPosition(int(completion.size()));
    emit picked(completion);
}

void SearchSuggestionPopup::dismiss()
{
    typed = false;
    hide();
}

bool SearchSuggestionPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == searchField) {
        if (event->type() == QEvent::FocusOut) {
            dismiss();
        } else if (event->type() == QEvent::KeyPress && isVisible()) {
            // Handled only while the popup is visible; otherwise these keys reach the field as
            // usual. Returning true keeps a key from the field.
            switch (static_cast<QKeyEvent *>(event)->key()) {
            case Qt::Key_Escape:
                dismiss();
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (currentSuggestion()) {
                    activate(list->currentRow());
                    return true;
                }
                // Nothing chosen: the field runs its own Enter.
                dismiss();
                return false;
            case Qt::Key_Up:
                moveSelection(-1);
                return true;
            case Qt::Key_Down:
                moveSelection(1);
                return true;
            default:
                break;
            }
        }
    } else if (watched == parentWidget() &&
               (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) && isVisible()) {
        // A resize or new layout of the host can move the field, so the popup is placed again.
        reposition();
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace velm::app
