/*
 * Builds the editor's context menu and carries out its spelling and case commands. The menu starts
 * as the text widget's own; spelling entries go above its first item, a case submenu follows when
 * text is selected, and the clipboard items are rewired to the editor's methods. Ignoring or
 * learning a word changes the shared checker and then has the editor forget its cached results.
 * The actions run after the menu was built, so a replacement first compares the text with the word
 * it was offered for.
 */
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/noteeditor.h"
#include "editor/core/spelling/spellchecker.h"
#include "editor/core/spelling/spellinghighlighter.h"
#include "editor/core/text/textproperty.h"

#include <QCoreApplication>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace velm::editor {

namespace {

// Keeps the section short, as it stands above the ordinary menu items.
constexpr int suggestionLimit = 6;

// Adds the suggestions, Ignore and Learn for the misspelled word under position above the menu's
// first item; nothing when the word there is spelled right.
void addSpellingSection(NoteEditor *editor, QMenu *menu, const QTextCursor &at)
{
    SpellChecker &checker = SpellChecker::instance();
    const QTextBlock block = at.block();
    if (readBlock(block.blockFormat()).kind == velm::blocks::BlockKind::codeBlock)
        return;
    const QString text = block.text();
    const int offset = at.position() - block.position();
    std::optional<SpellingRange> hit;
    for (const SpellingRange &range : checker.check(text)) {
        // The position right after the last letter still counts as on the word.
        if (range.start <= offset && offset <= range.start + range.length) {
            hit = range;
            break;
        }
    }
    if (!hit)
        return;
    // Everything is inserted before this one action, so entries appear in the order they are
    // added. In an empty menu it is null, and insertAction then appends.
    QAction *anchor = menu->actions().value(0);
    const QString word = text.mid(hit->start, hit->length);
    // The actions capture this document position and the word by value; block and offset are not
    // needed once the menu is open.
    const int start = block.position() + hit->start;
    const QStringList suggestions = checker.suggest(word, suggestionLimit);
    for (const QString &suggestion : suggestions) {
        auto *action = new QAction(suggestion, menu);
        QFont bold = action->font();
        bold.setWeight(QFont::Bold);
        action->setFont(bold);
        QObject::connect(action, &QAction::triggered, editor, [editor, start, word, suggestion] {
            QTextCursor cursor(editor->QTextEdit::document());
            cursor.setPosition(start);
            // The last valid cursor position is characterCount() - 1. The end is held to it
            // because the document may have become shorter, and a position beyond it would be
            // refused.
            cursor.setPosition(
                std::min<int>(start + int(word.size()), editor->QTextEdit::document()->characterCount() - 1),
                QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
            // The text may have changed since the menu opened: a word that is gone is left alone.
            if (cursor.selectedText() != word)
                return;
            cursor.insertText(suggestion);
            editor->setTextCursor(cursor);
        });
        menu->insertAction(anchor, action);
    }
    if (suggestions.isEmpty()) {
        auto *none =
            new QAction(QCoreApplication::translate("velm::editor::NoteEditor", "No Guesses Found"), menu);
        none->setEnabled(false);
        menu->insertAction(anchor, none);
    }
    menu->insertSeparator(anchor);
    auto *ignore =
        new QAction(QCoreApplication::translate("velm::editor::NoteEditor", "Ignore Spelling"), menu);
    QObject::connect(ignore, &QAction::triggered, editor, [editor, word] {
        SpellChecker::instance().ignore(word);
        // Results are cached by text, so without this the word would keep its underline
        // everywhere.
        editor->recheckSpelling();
    });
    menu->insertAction(anchor, ignore);
    if (!checker.privateMode) {
        auto *learn =
            new QAction(QCoreApplication::translate("velm::editor::NoteEditor", "Learn Spelling"), menu);
        QObject::connect(learn, &QAction::triggered, editor, [editor, word] {
            SpellChecker::instance().add(word);
            editor->recheckSpelling();
        });
        menu->insertAction(anchor, learn);
    }
    menu->insertSeparator(anchor);
}

} // namespace

// As with createStandardContextMenu, the returned menu belongs to the caller.
QMenu *NoteEditor::standardContextMenu(const QPoint &point)
{
    QMenu *menu = createStandardContextMenu(point);
    const SpellChecker &checker = SpellChecker::instance();
    if (!isReadOnly() && checker.checkWhileTyping && !checker.privateMode && checker.isAvailable() &&
        !textCursor().hasSelection())
        addSpellingSection(this, menu, cursorForPosition(point));

    if (!isReadOnly() && textCursor().hasSelection()) {
        menu->addSeparator();
        QMenu *transformations = menu->addMenu(tr("Transformations"));
        // The order matters: the index is the mode transformCase takes, 0 for upper, 1 for lower
        // and 2 for capitalized.
        const QStringList names{tr("Make Upper Case"), tr("Make Lower Case"), tr("Capitalize")};
        for (int mode = 0; mode < names.size(); ++mode)
            connect(transformations->addAction(names.at(mode)), &QAction::triggered, this,
                    [this, mode] { transformCase(mode); });
    }

    // The edit items go through the editor so that the application clipboard's policy holds.
    for (QAction *action : menu->actions()) {
        // Qt gives its standard actions these object names; unlike the labels they do not change
        // with the language.
        const QString name = action->objectName();
        if (name == QLatin1String("edit-cut")) {
            // The widget's own connection has to go first, or one click would run both handlers.
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { cut(); });
        } else if (name == QLatin1String("edit-copy")) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { copy(); });
        } else if (name == QLatin1String("edit-paste")) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { paste(); });
            // The widget set the enabled state by itself; under a nonzero policy it is worked out
            // again from what AppClipboard offers.
            if (AppClipboard::policy() != 0) {
                const QMimeData *data = AppClipboard::mimeData();
                action->setEnabled(!isReadOnly() && data && canInsertFromMimeData(data));
            }
        } else if (name == QLatin1String("edit-delete")) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] {
                checkpointBeforeLargeEdit();
                textCursor().removeSelectedText();
            });
        }
    }
    return menu;
}

// Rewrites the selection one formatted piece at a time, so each keeps its character format.
// Replacements always have the length of what they replace, which is why s, e and the collected
// positions stay valid throughout.
void NoteEditor::transformCase(int mode)
{
    if (isReadOnly() || !textCursor().hasSelection())
        return;
    const int s = textCursor().selectionStart();
    const int e = textCursor().selectionEnd();
    QTextDocument *text = QTextEdit::document();
    QTextCursor cursor(text);
    // One edit block makes the whole change a single undo step.
    cursor.beginEditBlock();
    auto startsWord = [](QChar c) { return !c.isLetterOrNumber(); };
    // A selection that starts inside a word must not capitalize there: with "ello" selected in
    // "hello", the character before is a letter, so the first one stays small.
    bool wordStart = s == 0 || startsWord(text->characterAt(s - 1));
    for (QTextBlock block = text->findBlock(s); block.isValid() && block.position() < e;
         block = block.next()) {
        // A new paragraph starts a new word even when the one before ended in a letter.
        if (block.position() > s)
            wordStart = true;
        struct Piece {
            int position;
            QString text;
            QTextCharFormat format;
        };
        // Collected before anything is written, because inserting text changes the fragments the
        // iterator walks over.
        QList<Piece> pieces;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Embedded objects such as images are a placeholder character, which must not be
            // replaced by text.
            if (fragment.charFormat().objectType() != QTextFormat::NoObject)
                continue;
            // Cuts the fragment to the selection: for one from 10 to 20 with 14 to 30 selected,
            // only 14 to 20 is taken.
            const int from = std::max(s, fragment.position());
            const int to = std::min(e, fragment.position() + fragment.length());
            if (from >= to)
                continue;
            pieces.append(
                {from, fragment.text().mid(from - fragment.position(), to - from), fragment.charFormat()});
        }
        for (const Piece &piece : pieces) {
            QString result;
            if (mode == 0) {
                result = piece.text.toUpper();
            } else if (mode == 1) {
                result = piece.text.toLower();
            } else {
                result.reserve(piece.text.size());
                // wordStart carries over from piece to piece, so a word that is half bold gets
                // only one capital.
                for (QChar c : piece.text) {
                    result += wordStart ? QString(c).toUpper() : QString(c).toLower();
                    // Both apostrophes continue a word, so "don't" becomes "Don't" and not
                    // "Don'T". Digits do too: "2nd" stays "2nd".
                    wordStart = !(c.isLetterOrNumber() || c == u'\'' || c == QChar(0x2019));
                }
            }
            // A case mapping that changes the length (ß to SS) would shift everything after it.
            if (result == piece.text || result.size() != piece.text.size())
                continue;
            cursor.setPosition(piece.position);
            cursor.setPosition(piece.position + int(piece.text.size()), QTextCursor::KeepAnchor);
            cursor.insertText(result, piece.format);
        }
    }
    cursor.endEditBlock();
    // Selects the same range again, so another case command can follow at once.
    QTextCursor selection(text);
    selection.setPosition(s);
    selection.setPosition(e, QTextCursor::KeepAnchor);
    setTextCursor(selection);
}

} // namespace velm::editor
