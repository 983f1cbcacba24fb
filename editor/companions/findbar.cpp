/*
 * Drives find and replace for one editor from a shared list of matches, found, and an index into
 * it, current, which is -1 when there is nothing to point at. A search fills the list, picks the
 * match at the text cursor, selects it in the editor and redraws the count and highlights. Edits
 * to the document take another path: a short timer recomputes the list and redraws, leaving the
 * editor's selection alone. Replacing works from the same list and recomputes it at once, since an
 * edit can shift positions. The editor pointer clears itself when the editor is destroyed, hence
 * the tests before its use.
 */
#include "editor/companions/findbar.h"

#include "editor/core/noteeditor.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

namespace velm::editor {

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("velm::editor::FindBar", text);
}

QToolButton *toolButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    return button;
}

bool isFindKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_F3;
}

bool isReturn(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

int stepOf(const QKeyEvent *event)
{
    return event->modifiers().testFlag(Qt::ShiftModifier) ? -1 : 1;
}

} // namespace

FindBar::FindBar(NoteEditor *noteEditor, QWidget *parent) : QWidget(parent), editor(noteEditor)
{
    setObjectName(QStringLiteral("findBar"));
    setAccessibleName(translated("Find in Note"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 6, 24, 6);
    layout->setSpacing(4);

    auto *firstRow = new QHBoxLayout;
    replaceToggle = toolButton(this);
    replaceToggle->setArrowType(Qt::RightArrow);
    replaceToggle->setToolTip(translated("Show Replace"));
    replaceToggle->setAccessibleName(translated("Show Replace"));
    firstRow->addWidget(replaceToggle);

    findField = new QLineEdit(this);
    findField->setPlaceholderText(translated("Find in Note"));
    findField->setClearButtonEnabled(true);
    findField->setMinimumWidth(180);
    findField->setAccessibleName(translated("Find"));
    // Lets eventFilter take Return here before the field handles it.
    findField->installEventFilter(this);
    firstRow->addWidget(findField, 1);

    countLabel = new QLabel(this);
    countLabel->setMinimumWidth(80);
    countLabel->setEnabled(false);
    firstRow->addWidget(countLabel);

    auto *previous = toolButton(this);
    previous->setArrowType(Qt::UpArrow);
    previous->setToolTip(translated("Previous (Shift+F3)"));
    previous->setAccessibleName(translated("Previous"));
    firstRow->addWidget(previous);
    auto *next = toolButton(this);
    next->setArrowType(Qt::DownArrow);
    next->setToolTip(translated("Next (F3)"));
    next->setAccessibleName(translated("Next"));
    firstRow->addWidget(next);

    matchCaseButton = toolButton(this);
    matchCaseButton->setText(QStringLiteral("Aa"));
    matchCaseButton->setCheckable(true);
    matchCaseButton->setToolTip(translated("Match Case"));
    matchCaseButton->setAccessibleName(translated("Match Case"));
    firstRow->addWidget(matchCaseButton);
    wholeWordsButton = toolButton(this);
    wholeWordsButton->setText(translated("Word"));
    wholeWordsButton->setCheckable(true);
    wholeWordsButton->setToolTip(translated("Whole Words"));
    wholeWordsButton->setAccessibleName(translated("Whole Words"));
    firstRow->addWidget(wholeWordsButton);

    auto *done = new QPushButton(translated("Done"), this);
    firstRow->addWidget(done);
    layout->addLayout(firstRow);

    replaceRow = new QWidget(this);
    auto *secondRow = new QHBoxLayout(replaceRow);
    secondRow->setContentsMargins(0, 0, 0, 0);
    // Indents the replace field by the toggle's width plus a gap, so that it starts near the find
    // field above.
    secondRow->addSpacing(replaceToggle->sizeHint().width() + 6);
    replaceField = new QLineEdit(replaceRow);
    replaceField->setPlaceholderText(translated("Replace with"));
    replaceField->setAccessibleName(translated("Replace with"));
    secondRow->addWidget(replaceField, 1);
    auto *replaceButton = new QPushButton(translated("Replace"), replaceRow);
    secondRow->addWidget(replaceButton);
    auto *replaceAllButton = new QPushButton(translated("Replace All"), replaceRow);
    secondRow->addWidget(replaceAllButton);
    replaceRow->hide();
    layout->addWidget(replaceRow);

    refreshTimer = new QTimer(this);
    // Every start() begins the 60 ms again, so a burst of edits costs one refresh after the last
    // of them.
    refreshTimer->setSingleShot(true);
    refreshTimer->setInterval(60);

    connect(replaceToggle, &QToolButton::clicked, this, [this] { setReplaceVisible(!replaceOn); });
    // textEdited fires for the user's typing but not for setText, so code that seeds the field
    // must call search itself, as openBar and findNext do.
    connect(findField, &QLineEdit::textEdited, this, &FindBar::search);
    connect(matchCaseButton, &QToolButton::toggled, this, &FindBar::search);
    connect(wholeWordsButton, &QToolButton::toggled, this, &FindBar::search);
    connect(previous, &QToolButton::clicked, this, [this] { findNext(-1); });
    connect(next, &QToolButton::clicked, this, [this] { findNext(1); });
    connect(done, &QPushButton::clicked, this, &FindBar::dismiss);
    connect(replaceButton, &QPushButton::clicked, this, &FindBar::replaceCurrent);
    connect(replaceField, &QLineEdit::returnPressed, this, &FindBar::replaceCurrent);
    connect(replaceAllButton, &QPushButton::clicked, this, [this] { replaceAll(); });
    connect(refreshTimer, &QTimer::timeout, this, &FindBar::refreshInPlace);
    if (editor) {
        // Follows whichever document the editor holds.
        connect(editor.data(), &QTextEdit::textChanged, this, &FindBar::documentChanged);
    }
    // Hidden explicitly, so showing the parent doesn't bring the bar up, and findNext can tell by
    // isHidden that it must open it.
    hide();
}

FindOptions FindBar::options() const
{
    return {matchCaseButton->isChecked(), wholeWordsButton->isChecked()};
}

void FindBar::documentChanged()
{
    // A hidden bar needs no refresh: opening it searches afresh.
    if (isVisible())
        refreshTimer->start();
}

void FindBar::compute()
{
    found = editor ? findInDocument(*editor->document(), findField->text(), options()) : std::vector<FindMatch>();
}

void FindBar::search()
{
    status.clear();
    compute();
    // Measured from the selection's start, so that typing on keeps the same match: with "ca"
    // selected at 10 to 12, adding "t" finds 10 to 13 and stays there.
    current = editor ? matchIndexAt(found, editor->textCursor().selectionStart()) : -1;
    selectCurrent();
}

void FindBar::selectCurrent()
{
    if (editor && current >= 0 && current < int(found.size())) {
        const QTextBlock block = editor->document()->findBlock(found[size_t(current)].start);
        // A match in a hidden block is revealed first. The list is computed again afterwards, and
        // the index is capped to the new size: index 4 with three matches left becomes 2.
        if (block.isValid() && !block.isVisible()) {
            editor->revealPosition(found[size_t(current)].start);
            const int keep = current;
            compute();
            current = found.empty() ? -1 : std::min(keep, int(found.size()) - 1);
        }
        if (current >= 0) {
            QTextCursor cursor = editor->textCursor();
            cursor.setPosition(found[size_t(current)].start);
            cursor.setPosition(found[size_t(current)].end, QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
            editor->ensureCursorVisible();
        }
    }
    // Runs even without a match, so that old highlights and the old count go away.
    redraw();
}

void FindBar::refreshInPlace()
{
    if (!editor)
        return;
    // Read before compute replaces the list. The old start of the current match, or else the
    // cursor, tells which match to keep as current.
    const int anchor = current >= 0 && current < int(found.size()) ? found[size_t(current)].start
                                                                   : editor->textCursor().selectionStart();
    compute();
    current = matchIndexAt(found, anchor);
    redraw();
}

void FindBar::redraw()
{
    countLabel->setText(countText());
    if (!editor)
        return;
    // Extra selections are painted without changing the document, so they add no undo step and
    // don't set off textChanged; an empty list removes the earlier ones.
    QList<QTextEdit::ExtraSelection> selections;
    if (!found.empty()) {
        const bool dark = editor->style().dark;
        const QColor other = dark ? QColor(107, 91, 26) : QColor(255, 241, 168);
        const QColor now = dark ? QColor(199, 122, 16) : QColor(255, 181, 76);
        selections.reserve(qsizetype(found.size()));
        QTextCursor cursor(editor->document());
        for (size_t i = 0; i < found.size(); ++i) {
            QTextEdit::ExtraSelection selection;
            selection.cursor = cursor;
            selection.cursor.setPosition(found[i].start);
            selection.cursor.setPosition(found[i].end, QTextCursor::KeepAnchor);
            selection.format.setBackground(int(i) == current ? now : other);
            selections.append(selection);
        }
    }
    editor->setExtraSelections(selections);
}

QString FindBar::countText() const
{
    if (!status.isEmpty())
        return status;
    if (findField->text().isEmpty())
        return QString();
    if (found.empty())
        return translated("Not found");
    // Index 2 of 5 matches reads "3 of 5". The plus sign appears at the limit where searching
    // stops, since more matches may follow.
    return translated("%1 of %2%3")
        .arg(current + 1)
        .arg(found.size())
        .arg(int(found.size()) >= maxFindMatches ? QStringLiteral("+") : QString());
}

void FindBar::seedFromSelection()
{
    if (!editor)
        return;
    const QString selected = editor->textCursor().selectedText();
    // selectedText marks paragraph breaks with U+2029 and line breaks with U+2028; a selection
    // with either, or longer than 200 units, leaves the last query in place.
    if (selected.isEmpty() || selected.size() > 200 || selected.contains(QChar(0x2029))
        || selected.contains(QChar(0x2028)))
        return;
    findField->setText(selected);
}

void FindBar::openBar(bool withReplace)
{
    seedFromSelection();
    // A replace row that is already open stays open when only find is asked for.
    setReplaceVisible(withReplace || replaceOn);
    show();
    findField->setFocus(Qt::ShortcutFocusReason);
    findField->selectAll();
    search();
}

void FindBar::findNext(int step)
{
    if (isHidden()) {
        seedFromSelection();
        setReplaceVisible(replaceOn);
        show();
        findField->setFocus(Qt::ShortcutFocusReason);
        findField->selectAll();
        search();
    }
    if (found.empty())
        return;
    const int count = int(found.size());
    // Adding count keeps the sum from going negative: from index 0 of 5, step -1 gives (0 + 5 - 1)
    // % 5 = 4, the last match.
    current = current < 0 ? 0 : (current + count + step) % count;
    selectCurrent();
}

void FindBar::dismiss()
{
    hide();
    // A pending refresh would paint highlights again after the bar has closed.
    refreshTimer->stop();
    found.clear();
    current = -1;
    status.clear();
    countLabel->clear();
    if (editor) {
        editor->setExtraSelections({});
        editor->setFocus(Qt::OtherFocusReason);
    }
}

void FindBar::setReplaceVisible(bool visible)
{
    const bool writable = editor && !editor->isReadOnly();
    // replaceOn holds the state in force, so a read-only or missing editor forces it off whatever
    // was asked.
    replaceOn = visible && writable;
    replaceRow->setVisible(replaceOn);
    replaceToggle->setVisible(writable);
    replaceToggle->setArrowType(replaceOn ? Qt::DownArrow : Qt::RightArrow);
    const QString label = replaceOn ? translated("Hide Replace") : translated("Show Replace");
    replaceToggle->setToolTip(label);
    replaceToggle->setAccessibleName(label);
}

void FindBar::replaceCurrent()
{
    if (!editor || editor->isReadOnly() || current < 0 || current >= int(found.size()))
        return;
    // The returned cursor stands just after the new text, and the next match is looked for from
    // there. Replacing "cat" at 10 with "catalog" resumes at 17, so the "cat" inside the
    // replacement is passed over while later matches remain; when none does, current falls back to
    // the first.
    const QTextCursor after = replaceMatch(*editor->document(), found[size_t(current)], replaceField->text());
    compute();
    current = found.empty() ? -1 : 0;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].start >= after.position()) {
            current = int(i);
            break;
        }
    }
    // The edit itself started the timer through textChanged, and the list is already up to date.
    refreshTimer->stop();
    selectCurrent();
}

int FindBar::replaceAll()
{
    if (!editor || editor->isReadOnly())
        return 0;
    const int replaced = replaceAllMatches(*editor->document(), found, replaceField->text());
    refreshTimer->stop();
    compute();
    current = matchIndexAt(found, 0);
    status = replaced == 1 ? translated("Replaced 1") : translated("Replaced %1").arg(replaced);
    redraw();
    return replaced;
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == findField && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (isReturn(key)) {
            findNext(stepOf(key));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Receives the keys that the focused child leaves unhandled, so Escape and F3 work from inside the
// fields.
void FindBar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    // Return in the find field never gets here: the field's filter takes it.
    if (isFindKey(event)) {
        findNext(stepOf(event));
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace velm::editor
