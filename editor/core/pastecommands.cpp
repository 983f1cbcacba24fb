/*
 * Turns clipboard data into edits of a note. Whatever the clipboard source, a paste runs through
 * insertFromMimeData into insertFromMimeDataInto, which tries the formats in a fixed order and
 * stops at the first that takes the data: fragment, note link, web address over a selection,
 * cells, local files, HTML, RTF's plain text, Markdown, plain lines. One clipboard can hold
 * several of these at once, so moving a step changes the result. AppClipboard::policy() decides
 * whether copy, cut and paste go through QTextEdit or AppClipboard.
 */
#include "editor/core/pastecommands.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"
#include "document/schema.h"
#include "editor/core/appclipboard.h"
#include "editor/core/blockinsertion.h"
#include "editor/core/editorlinks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/resourceprovider.h"
#include "editor/core/textdocument.h"
#include "editor/core/textproperty.h"
#include "editor/core/todopastebar.h"
#include "importing/html/importer.h"
#include "importing/markdown/paste.h"
#include "importing/tabseparatedpaste.h"
#include "jobs/webimages.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QUrl>
#include <algorithm>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

const QString rtfMimeType = QStringLiteral("text/rtf");

QString fragmentType()
{
    return QString::fromLatin1(kFragmentMimeType);
}

// Characters a pasted line may not bring into a note: controls other than tab, and the object
// character, which stands for atoms.
QString cleanLine(const QString &line)
{
    QString out;
    out.reserve(line.size());
    for (const QChar c : line)
        if ((c.unicode() >= 0x20 || c == u'\t') && c != QChar::ObjectReplacementCharacter)
            out += c;
    return out;
}

} // namespace

QByteArray fragmentJson(const QJsonArray &content)
{
    return velm::json::compact(QJsonObject{{QStringLiteral("format"), QStringLiteral("velmora-fragment")},
                                           {QStringLiteral("version"), 1},
                                           {QStringLiteral("schemaVersion"), velm::doc::kSchemaVersion},
                                           {QStringLiteral("content"), content}});
}

// Returns nullopt for bytes without a content array, from a newer schema, or that fail to migrate
// or parse. insertFromMimeDataInto then goes on to the other formats on the clipboard.
std::optional<velm::blocks::BlockList> fragmentBlocks(const QByteArray &bytes)
{
    const std::optional<QJsonValue> value = velm::json::parse(bytes, 192);
    if (!value || !value->isObject())
        return std::nullopt;
    const QJsonObject fragment = value->toObject();
    const QJsonValue content = fragment.value(QLatin1String("content"));
    if (!content.isArray())
        return std::nullopt;
    const std::optional<qint64> declared =
        velm::json::toInt64(fragment.value(QLatin1String("schemaVersion")));
    // A missing schemaVersion counts as 1, as does anything below 2. Past the next check the value
    // lies between 1 and kSchemaVersion, where migration can start.
    qint64 version = declared.value_or(1);
    if (version < 2)
        version = 1;
    if (version > velm::doc::kSchemaVersion)
        return std::nullopt;
    const QJsonObject document{{QStringLiteral("type"), QStringLiteral("doc")},
                               {QStringLiteral("content"), content}};
    const std::optional<QJsonValue> migrated =
        velm::doc::migrate(document, qint32(version), velm::doc::kSchemaVersion);
    if (!migrated)
        return std::nullopt;
    const velm::doc::ParseResult parsed = velm::doc::parse(*migrated);
    if (!parsed.document)
        return std::nullopt;
    return velm::blocks::fromDocument(*parsed.document);
}

// Replaces the selection with linked text. The cursor is changed in place; the caller passes it to
// setTextCursor so that the unlinked typing format set last reaches the editor.
void insertLinkedText(QTextCursor &cursor, const QString &text, const QString &href, const Style &style)
{
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // Read only after the selection is gone: removing one that spans blocks merges them, and the
    // record and marks must be those of the block receiving the text.
    const Block record = readBlock(cursor.block().blockFormat());
    const QList<velm::doc::Mark> marks =
        withMark(readMarks(cursor.charFormat()),
                 {QStringLiteral("link"), QJsonObject{{QStringLiteral("href"), href}}});
    cursor.insertText(text, applyMarks(marks, record, style));
    cursor.endEditBlock();
    // Typing after the link is not part of it.
    cursor.setCharFormat(applyMarks(withoutMark(marks, QStringLiteral("link")), record, style));
}

// Acts only on plain text that parses as a note link. Fragment, HTML or RTF data beside it rules
// this out and leaves the paste to later steps.
bool pasteNoteLink(NoteEditor &editor, const QMimeData &data)
{
    if (data.hasFormat(fragmentType()) || data.hasHtml() || data.hasFormat(rtfMimeType) || !data.hasText())
        return false;
    const std::optional<velm::ids::NoteLink> link = velm::ids::parseNoteLink(data.text().trimmed());
    if (!link)
        return false;

    const bool ownHeading = link->noteId == editor.noteId() && !link->blockId.isEmpty();
    QString title;
    if (ownHeading) {
        // The walk does not stop at a match, so if two headings share an anchorId the last one
        // supplies the title. No match leaves the title empty for the fallback below.
        for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
            const Block record = readBlock(block.blockFormat());
            if (record.kind == BlockKind::heading && record.anchorId == link->blockId)
                title = block.text();
        }
    } else if (editor.noteLinking) {
        title = editor.noteLinking->noteTitle(link->noteId).value_or(QString());
    }
    if (title.trimmed().isEmpty())
        title = ownHeading ? NoteEditor::tr("Untitled heading") : NoteEditor::tr("Linked note");

    QTextCursor cursor = editor.textCursor();
    const auto kind = readBlock(cursor.block().blockFormat()).kind;
    if (kind == BlockKind::codeBlock || kind == BlockKind::node)
        return false;
    title.replace(u'\n', u' ').replace(QChar::LineSeparator, u' ');
    insertLinkedText(cursor, title, velm::ids::noteLink(*link), editor.style());
    editor.setTextCursor(cursor);
    return true;
}

// Writes grid into table with its top left value at row and column. A short row leaves the cells
// to its right alone, while an empty value clears its cell.
void pasteTableGrid(NoteEditor &editor, QTextTable *table, const std::vector<QStringList> &grid, int row,
                    int column)
{
    if (editor.isReadOnly() || !table || grid.empty())
        return;
    int columns = 0;
    for (const QStringList &cells : grid)
        columns = std::max(columns, int(cells.size()));

    QTextCursor cursor = editor.textCursor();
    // With a 3 by 3 table and a 2 by 2 grid pasted at row 2, column 2, 4 rows and 4 columns are
    // wanted, so one of each is appended. Growth stops at 1000 rows and 100 columns: a 5-row grid
    // at row 998 fills two rows, and the loop skips its last three.
    const int rowsWanted = std::min(row + int(grid.size()), 1000);
    const int columnsWanted = std::min(column + columns, 100);
    const bool grows = rowsWanted > table->rows() || columnsWanted > table->columns();
    if (grows) {
        cursor.beginEditBlock();
        if (rowsWanted > table->rows())
            table->appendRows(rowsWanted - table->rows());
        if (columnsWanted > table->columns())
            table->appendColumns(columnsWanted - table->columns());
        cursor.endEditBlock();
        // Reopens the step that grew the table, so one undo takes back both the new cells and
        // their text.
        cursor.joinPreviousEditBlock();
    } else {
        // Joining to an empty step would fold the paste into whatever edit came before it.
        cursor.beginEditBlock();
    }
    for (int i = 0; i < int(grid.size()); ++i) {
        for (int k = 0; k < int(grid[std::size_t(i)].size()); ++k) {
            const int r = row + i;
            const int c = column + k;
            if (r >= table->rows() || c >= table->columns())
                continue;
            QTextTableCell cell = table->cellAt(r, c);
            QTextCharFormat cellFormat = cell.format();
            // A pasted value replaces a formula.
            if (cellFormat.boolProperty(CellCovered) || cellFormat.hasProperty(CellFormula)) {
                cellFormat.clearProperty(CellCovered);
                cellFormat.clearProperty(CellFormula);
                cell.setFormat(cellFormat);
            }
            QTextCursor at = cell.firstCursorPosition();
            at.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
            QTextCharFormat format = applyMarks({}, readBlock(at.block().blockFormat()), editor.style());
            if (cellFormat.boolProperty(CellHeader))
                format.setFontWeight(700);
            QString text = grid[std::size_t(i)][k];
            text.replace(u'\n', QChar::LineSeparator);
            at.insertText(text, format);
        }
    }
    cursor.endEditBlock();
}

// Gives the plain text that accompanies RTF when there is no HTML. Being asked ahead of the
// Markdown test, it keeps such text from being read as Markdown.
std::optional<QString> pastedRtfAsPlainText(const QMimeData &data)
{
    if (data.hasHtml() || !data.hasFormat(rtfMimeType) || !data.hasText())
        return std::nullopt;
    return data.text();
}

velm::blocks::BlockList pastedHtmlBlocks(const QMimeData &data)
{
    if (!data.hasHtml())
        return {};
    velm::html::ImportOptions options;
    // Images are neither decoded nor fetched yet: each becomes its link or its text.
    options.imageResolver = &velm::webimages::remoteImageUrl;
    return velm::html::importFragment(data.html(), options);
}

void NoteEditor::copy()
{
    if (AppClipboard::policy() == 0) {
        QTextEdit::copy();
        return;
    }
    if (textCursor().hasSelection())
        AppClipboard::setMimeData(createMimeDataFromSelection());
}

void NoteEditor::cut()
{
    if (AppClipboard::policy() == 0) {
        if (!isReadOnly())
            checkpointBeforeLargeEdit();
        QTextEdit::cut();
        return;
    }
    if (!textCursor().hasSelection())
        return;
    if (!isReadOnly())
        checkpointBeforeLargeEdit();
    // Text is removed only once setMimeData reports success, so a refused write loses nothing. A
    // read-only editor copies and stops there.
    if (AppClipboard::setMimeData(createMimeDataFromSelection()) && !isReadOnly())
        textCursor().removeSelectedText();
}

void NoteEditor::paste()
{
    if (AppClipboard::policy() == 0) {
        QTextEdit::paste();
        return;
    }
    const QMimeData *data = AppClipboard::mimeData();
    if (!isReadOnly() && data && canInsertFromMimeData(data))
        insertFromMimeData(data);
}

// Bypasses insertFromMimeData and its format steps: whatever else the clipboard holds, only its
// text is used.
void NoteEditor::pasteAndMatchStyle()
{
    if (isReadOnly())
        return;
    const QMimeData *data = AppClipboard::mimeData();
    if (!data || !data->hasText())
        return;
    insertPlainLines(data->text());
}

// Replaces the selection line by line, as one undo step. In a paragraph "ab", the lines "x" and
// "y" pasted between the letters give "ax" and "yb", because a new block splits the old one at the
// cursor and carries the remainder along.
void NoteEditor::insertPlainLines(const QString &text)
{
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    Block record = readBlock(cursor.block().blockFormat());
    // The lines go into a new paragraph at the same levels instead of into the node block. Inside
    // a list it is marked as a continuation, so it belongs to the item rather than starting
    // another.
    if (record.kind == BlockKind::node) {
        Block paragraph;
        paragraph.levels = record.levels;
        paragraph.checked = record.checked;
        paragraph.continuation =
            !record.levels.isEmpty() && velm::blocks::isListKind(record.levels.last().kind)
                ? true
                : record.continuation;
        insertBlock(cursor, paragraph, currentStyle);
        record = paragraph;
    }
    const QTextCharFormat first = cursor.charFormat();
    const QStringList lines = velm::doc::splitLines(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = cleanLine(lines[i]);
        if (i == 0) {
            cursor.insertText(line, first);
        } else if (record.kind == BlockKind::codeBlock) {
            // A code block takes the lines as soft breaks and remains one block: three lines add
            // two separators.
            cursor.insertText(QString(QChar::LineSeparator) + line, first);
        } else {
            Block next;
            // Only the levels carry over, not the kind or the marks: of three lines pasted into a
            // heading, just the first becomes part of it.
            next.levels = record.levels;
            QTextBlockFormat base;
            writeBlock(base, next);
            cursor.insertBlock(applyBlockLayout(base, next, currentStyle),
                               applyMarks({}, next, currentStyle));
            cursor.insertText(line, applyMarks({}, next, currentStyle));
        }
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
}

bool NoteEditor::canInsertFromMimeData(const QMimeData *source) const
{
    return source && (source->hasFormat(fragmentType()) || source->hasText() || source->hasHtml() ||
                      source->hasFormat(rtfMimeType) || source->hasUrls() || source->hasImage());
}

void NoteEditor::insertFromMimeData(const QMimeData *source)
{
    if (isReadOnly() || !source)
        return;
    dismissTodoBar();
    const bool fragment = source->hasFormat(fragmentType());
    // Taken before the insertion moves the cursor. With the cursor position afterwards, it bounds
    // the range handed to offerPastedTodos.
    const int start = textCursor().selectionStart();
    insertFromMimeDataInto(source);
    if (!fragment && pastedTodoMode != QLatin1String("keepAsText"))
        offerPastedTodos(*this, start, textCursor().position());
}

void NoteEditor::insertFromMimeDataInto(const QMimeData *source)
{
    const QString text = source->hasText() ? source->text() : QString();
    QTextCursor cursor = textCursor();
    const int selected = cursor.selectionEnd() - cursor.selectionStart();
    // True when the selection has at least 2000 characters or the text at least 5000: 10 replaced
    // by 6000 asks for a checkpoint, 1999 by 4999 does not. It must precede the edits to capture
    // the note as it stands.
    if ((selected < 2000 && text.size() >= 5000) || selected >= 2000) {
        if (std::optional<velm::doc::Node> before = document(nullptr))
            emit checkpointRequested(*before, true);
    }

    if (source->hasFormat(fragmentType())) {
        if (const std::optional<velm::blocks::BlockList> blocks =
                fragmentBlocks(source->data(fragmentType()))) {
            cursor.beginEditBlock();
            insertBlocksAtCursor(cursor, *blocks, currentStyle);
            cursor.endEditBlock();
            setTextCursor(cursor);
            return;
        }
    }
    if (pasteNoteLink(*this, *source))
        return;

    // A single web address pasted over words within one block links those words instead of
    // replacing them. Without a selection, or with one that crosses blocks, the later steps handle
    // it.
    if ((text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) &&
        !text.contains(u' ') && !text.contains(u'\n') && velm::ids::cleanHref(text) &&
        cursor.hasSelection() &&
        document()->findBlock(cursor.selectionStart()) == document()->findBlock(cursor.selectionEnd())) {
        setLink(text);
        return;
    }

    if (!text.isEmpty()) {
        const bool fromSpreadsheet = velm::html::spreadsheetOrigin(
            source->formats(), source->hasHtml() ? source->html() : QString(), source->data(rtfMimeType));
        // Inside a table only the grid is tried, so this step does not nest a new table in a cell.
        // Both tests come before HTML, so text accepted as a table wins over the HTML beside it.
        if (QTextTable *table = cursor.currentTable()) {
            if (const std::optional<velm::tsv::Rows> grid =
                    velm::tsv::looksLikeTable(text, fromSpreadsheet)) {
                const QTextTableCell cell = table->cellAt(cursor);
                pasteTableGrid(*this, table, *grid, cell.row(), cell.column());
                return;
            }
        } else if (const std::optional<QJsonObject> node = velm::tsv::tableNode(text, fromSpreadsheet)) {
            Block block;
            block.kind = BlockKind::node;
            block.node = *node;
            cursor.beginEditBlock();
            insertBlocksAtCursor(cursor, {block}, currentStyle);
            cursor.endEditBlock();
            setTextCursor(cursor);
            return;
        }
    }

    if (source->hasUrls()) {
        QStringList files;
        for (const QUrl &url : source->urls())
            if (url.isLocalFile())
                files.append(url.toLocalFile());
        // If nothing was attached, the remaining formats still get their turn. Addresses that are
        // not local files are passed over.
        if (!files.isEmpty() && attachFiles(files) > 0)
            return;
    }

    if (const velm::blocks::BlockList blocks = pastedHtmlBlocks(*source); !blocks.empty()) {
        cursor.beginEditBlock();
        insertBlocksAtCursor(cursor, blocks, currentStyle);
        cursor.endEditBlock();
        setTextCursor(cursor);
        return;
    }
    if (const std::optional<QString> rtfText = pastedRtfAsPlainText(*source)) {
        insertPlainLines(*rtfText);
        return;
    }
    if (markdownPaste && velm::markdown::looksLikeMarkdown(text)) {
        const velm::blocks::BlockList blocks = velm::markdown::pasteBlocks(text, {});
        if (!blocks.empty()) {
            cursor.beginEditBlock();
            insertBlocksAtCursor(cursor, blocks, currentStyle);
            cursor.endEditBlock();
            setTextCursor(cursor);
            return;
        }
    }
    if (source->hasText())
        insertPlainLines(text);
}

} // namespace velm::editor
