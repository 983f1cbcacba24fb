/*
 * Turns text into links and back, puts links on the clipboard, and lets the user pick another note
 * to link to. The menu command and a typed "[[" both lead to pickNoteLink, whose chosen handler
 * calls insertNoteLink; that one either marks the text already there through setLink or puts the
 * note's title in. The picker answers later, after the text may have changed, so the range is
 * remembered as plain numbers and checked again before use. setLink and removeLink leave the runs
 * to setMark and clearMark, which come back to withMark and withoutMark for each new mark list.
 */
#include "editor/core/links/editorlinks.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/json.h"
#include "document/schema.h"
#include "editor/companions/notelinkpicker.h"
#include "editor/core/noteeditor.h"
#include "editor/core/clipboard/pastecommands.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/text/textproperty.h"

#include <QApplication>
#include <QJsonArray>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

velm::doc::Mark linkMark(const QString &href)
{
    return {QStringLiteral("link"), QJsonObject{{QStringLiteral("href"), href}}};
}

} // namespace

QList<velm::doc::Mark> withMark(const QList<velm::doc::Mark> &marks, const velm::doc::Mark &mark)
{
    // The early return drops links as well: code set on bold, linked text leaves code alone.
    if (mark.type == QLatin1String("code"))
        return {mark};
    QList<velm::doc::Mark> result;
    for (const velm::doc::Mark &kept : marks) {
        // Skipping a mark of the same type is what makes a new link replace the old one instead of
        // giving the run two targets.
        if (kept.type == QLatin1String("code") || kept.type == mark.type)
            continue;
        if ((mark.type == QLatin1String("superscript") && kept.type == QLatin1String("subscript")) ||
            (mark.type == QLatin1String("subscript") && kept.type == QLatin1String("superscript")))
            continue;
        result.append(kept);
    }
    result.append(mark);
    // The new mark was appended last whatever its rank, so the sort puts it in its place. Being
    // stable, it keeps marks of equal rank in the order they had.
    std::stable_sort(result.begin(), result.end(), [](const velm::doc::Mark &a, const velm::doc::Mark &b) {
        return velm::doc::markRank(a.type) < velm::doc::markRank(b.type);
    });
    return result;
}

QList<velm::doc::Mark> withoutMark(const QList<velm::doc::Mark> &marks, const QString &type)
{
    QList<velm::doc::Mark> result;
    for (const velm::doc::Mark &mark : marks)
        if (mark.type != type)
            result.append(mark);
    return result;
}

QMimeData *copyLink(const QString &title, const QString &target)
{
    const QString text = title.isEmpty() ? target : title;
    Block paragraph;
    paragraph.runs.append({text, {linkMark(target)}, false});
    const velm::doc::Node document = velm::blocks::toDocument({paragraph});
    QJsonArray content;
    for (const velm::doc::Node &node : document.content)
        content.append(node.toJson());

    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(kFragmentMimeType), fragmentJson(content));
    // The two-argument arg fills both places in one pass, so a "%20" in the target isn't taken for
    // a placeholder. Both texts are escaped because a title may hold "<" or quotes.
    data->setHtml(QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), text.toHtmlEscaped()));
    data->setText(target);
    return data;
}

void NoteEditor::setLink(const QString &target)
{
    // A target that cleanHref turns down changes nothing, and the user gets no signal.
    const std::optional<QString> href = velm::ids::cleanHref(target);
    if (!href)
        return;
    if (textCursor().hasSelection()) {
        setMark(linkMark(*href));
        return;
    }
    // Only the inserting path needs this test; with a selection, setMark makes the same one
    // itself.
    if (isReadOnly()) {
        QApplication::beep();
        return;
    }
    QTextCursor cursor = textCursor();
    // With nothing selected the address serves as its own visible text.
    insertLinkedText(cursor, *href, *href, currentStyle);
    setTextCursor(cursor);
}

void NoteEditor::removeLink()
{
    QTextCursor cursor = textCursor();
    // Without a selection clearMark would only change the format for text typed next, so the run
    // at the caret is selected first. A caret outside a link returns before that, and its pending
    // format stays.
    if (!cursor.hasSelection()) {
        QString href;
        for (const velm::doc::Mark &mark : readMarks(cursor.charFormat()))
            if (mark.type == QLatin1String("link")) {
                href = mark.attrs.value(QStringLiteral("href")).toString();
                break;
            }
        if (href.isEmpty())
            return;
        const int position = cursor.position();
        for (auto it = cursor.block().begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Both ends count as inside. With runs at 10 to 12 and 12 to 16, a caret at 12 takes
            // the first: it holds the character before the caret, the one charFormat described
            // above.
            if (fragment.position() <= position && position <= fragment.position() + fragment.length()) {
                cursor.setPosition(fragment.position());
                cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                setTextCursor(cursor);
                break;
            }
        }
    }
    clearMark(QStringLiteral("link"));
}

QString NoteEditor::linkHref() const
{
    for (const velm::doc::Mark &mark : readMarks(textCursor().charFormat()))
        if (mark.type == QLatin1String("link"))
            return mark.attrs.value(QStringLiteral("href")).toString();
    return {};
}

QList<velm::doc::Mark> NoteEditor::currentMarks() const
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        // The format of the first selected character.
        const int start = cursor.selectionStart();
        // A cursor reports the format of the character before it. For a selection from 5 to 9,
        // position 6 gives the format of the character at 5.
        cursor.setPosition(start + 1);
    }
    return readMarks(cursor.charFormat());
}

void NoteEditor::pickNoteLink(const QString &filter, int start, int length, bool keepText)
{
    if (!noteLinking || isReadOnly()) {
        QApplication::beep();
        return;
    }
    QTextCursor range(QTextEdit::document());
    range.setPosition(start);
    range.setPosition(start + length, QTextCursor::KeepAnchor);
    // Kept to tell, once a note is chosen, whether the range still holds the same text.
    const QString remembered = range.selectedText();

    auto *picker = new NoteLinkPicker(noteLinking, filter, this);
    linkPicker = picker;
    connect(picker, &NoteLinkPicker::chosen, this,
            [this, start, length, keepText, remembered](const NoteLinkCandidate &candidate) {
                setFocus();
                // characterCount includes the final paragraph separator, so the last valid cursor
                // position is one less. Qt ignores a position past it, hence the clamping below:
                // with 31 characters left, a remembered start of 40 becomes 30.
                const int last = QTextEdit::document()->characterCount() - 1;
                QTextCursor cursor = textCursor();
                cursor.setPosition(std::clamp(start, 0, last));
                cursor.setPosition(std::clamp(start + length, 0, last), QTextCursor::KeepAnchor);
                setTextCursor(cursor);
                // The text may have changed while the picker was open: then the link goes where the
                // user is now.
                if (cursor.selectedText() == remembered)
                    insertNoteLink(candidate, start, length, keepText);
                else
                    insertNoteLink(candidate, cursor.selectionStart(),
                                   cursor.selectionEnd() - cursor.selectionStart(), false);
            });
    connect(picker, &NoteLinkPicker::cancelled, this, [this] { setFocus(); });

    // A cursor of its own finds the place, so the user's caret and selection stay put while the
    // picker opens.
    QTextCursor at(QTextEdit::document());
    at.setPosition(start);
    const QRect rect = cursorRect(at);
    picker->popup(viewport()->mapToGlobal(rect.bottomLeft() + QPoint(0, 4)));
}

void NoteEditor::insertNoteLink(const NoteLinkCandidate &candidate, int start, int length, bool keepText)
{
    // The empty second part is the heading anchor that headingLinkAt fills in; without it the link
    // means the whole note.
    const QString target = velm::ids::noteLink({candidate.id, {}});
    QTextCursor cursor = textCursor();
    cursor.setPosition(start);
    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
    if (keepText && length > 0) {
        // setLink works on the editor's own cursor, so the range has to be selected there first.
        setTextCursor(cursor);
        setLink(target);
        return;
    }
    // Text in a code block and an atom's paragraph take no inserted link. The range is left as it
    // is, typed brackets included.
    const auto kind = readBlock(cursor.block().blockFormat()).kind;
    if (kind == BlockKind::codeBlock || kind == BlockKind::node)
        return;
    QString title = candidate.title.trimmed().isEmpty() ? tr("Untitled") : candidate.title;
    // A line or paragraph break in the title would spread the link over several lines; "A" and "B"
    // on two lines go in as "A B".
    for (QChar &c : title)
        if (c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    insertLinkedText(cursor, title, target, currentStyle);
    setTextCursor(cursor);
}

void NoteEditor::linkToNote()
{
    const QTextCursor cursor = textCursor();
    // With no selection the length is 0, so insertNoteLink puts the title in even though keepText
    // is true.
    pickNoteLink(QString(), cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(), true);
}

void NoteEditor::checkNoteLinkTrigger()
{
    const QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    const int inBlock = cursor.position() - block.position();
    // Fewer than two characters before the caret can't be "[[", and mid below would get a negative
    // start.
    if (!noteLinking || cursor.hasSelection() || cursor.position() <= 1 || inBlock < 2)
        return;
    if (block.text().mid(inBlock - 2, 2) != QLatin1String("[["))
        return;
    const auto kind = readBlock(block.blockFormat()).kind;
    if (kind == BlockKind::codeBlock || kind == BlockKind::node ||
        hasMarkType(readMarks(cursor.charFormat()), QStringLiteral("code")))
        return;
    // The range covers just the two brackets, and keepText is false so that the title takes their
    // place. If the picker is cancelled they stay as typed.
    pickNoteLink(QString(), cursor.position() - 2, 2, false);
}

} // namespace velm::editor
