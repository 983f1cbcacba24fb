/*
 * Carries out copy, cut and paste for the note editor and reads and writes the JSON fragment that
 * holds the program's own copies. Copy, cut and paste are first offered to the table code, then
 * run through QTextEdit under policy 0 or through AppClipboard otherwise. Both paste routes meet
 * in insertFromMimeData, which readies the cursor, lets insertFromMimeDataInto try the formats in
 * a fixed order, and settles the text afterwards. A format that yields nothing usually gives way
 * to the next, down to plain text. Cut leaves the anchors of its headings in cutAnchors, which a
 * later fragment paste reads to decide whether a heading keeps its anchor.
 */
#include "editor/core/clipboard/pastecommands.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"
#include "document/schema.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/input/cursorinsertion.h"
#include "editor/core/links/editorlinks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/clipboard/pasteimages.h"
#include "editor/core/atoms/resourceprovider.h"
#include "importing/office/package.h"
#include "importing/office/rtf.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "editor/core/clipboard/todopastebar.h"
#include "exporting/rtfwriter.h"
#include "importing/html/importer.h"
#include "importing/markdown/paste.h"
#include "importing/tabseparatedpaste.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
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

} // namespace

// The envelope around copied nodes. Reading it back in fragmentBlocks depends on content and
// schemaVersion only; format and version are not checked there.
QJsonObject fragmentObject(const QJsonArray &content)
{
    return QJsonObject{{QStringLiteral("format"), QStringLiteral("velmora-fragment")},
                       {QStringLiteral("version"), 1},
                       {QStringLiteral("schemaVersion"), velm::doc::kSchemaVersion},
                       {QStringLiteral("content"), content}};
}

QByteArray fragmentJson(const QJsonArray &content)
{
    return velm::json::compact(fragmentObject(content));
}

// Turns fragment bytes into blocks in steps that each may refuse: parse, check the envelope,
// migrate to the current schema, parse as a document. Any refusal gives nullopt, on which the
// paste goes on to the other formats on the clipboard.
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
    // A missing or unreadable schemaVersion counts as 1, and so does any number below 2, such as 0
    // or -3, so migration never starts below 1.
    qint64 version = declared.value_or(1);
    if (version < 2)
        version = 1;
    // A fragment of a newer schema is refused rather than read in part. With the lower bound
    // above, this also keeps the value in range for the narrowing to qint32 below.
    if (version > velm::doc::kSchemaVersion)
        return std::nullopt;
    // Migration and parsing work on a whole document, so the bare content array is wrapped in a
    // doc node first.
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

// Gives the fragment's blocks identities of their own before they enter the note. ownAnchors holds
// the heading anchors that may be kept; a heading whose anchor is not among them, an empty one
// included, gets a new one.
std::optional<velm::blocks::BlockList> pastedFragmentBlocks(const QByteArray &bytes,
                                                            const QSet<QString> &ownAnchors)
{
    std::optional<velm::blocks::BlockList> blocks = fragmentBlocks(bytes);
    if (!blocks)
        return std::nullopt;
    // Pasted content joins no container of the note. A pasted heading gets its anchor now, once,
    // so that every save and a redo keep it; one cut from this note keeps its own.
    QHash<QString, QString> ids;
    for (Block &block : *blocks) {
        if (block.kind == BlockKind::heading && !ownAnchors.contains(block.anchorId))
            block.anchorId = velm::ids::newId();
        for (velm::blocks::Level &level : block.levels) {
            // Each old container id maps to one new id for the whole paste, so blocks that shared
            // a container still share it. Levels [a], [a, b] become [x], [x, y], not three
            // unrelated containers.
            auto found = ids.find(level.id);
            if (found == ids.end())
                found = ids.insert(level.id, velm::ids::newId());
            level.id = *found;
        }
    }
    return blocks;
}

// Replaces the cursor's selection with linked text that keeps the marks already in force there.
// Only the given cursor moves, so the caller must set it on the editor for typing to go on after
// the link.
void insertLinkedText(QTextCursor &cursor, const QString &text, const QString &href, const Style &style)
{
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // Read after the removal, since removing a selection over several paragraphs can change the
    // block the cursor stands in.
    const Block record = readBlock(cursor.block().blockFormat());
    const QList<velm::doc::Mark> marks =
        withMark(readMarks(cursor.charFormat()),
                 {QStringLiteral("link"), QJsonObject{{QStringLiteral("href"), href}}});
    cursor.insertText(text, applyMarks(marks, record, style));
    cursor.endEditBlock();
    // Typing after the link is not part of it.
    cursor.setCharFormat(applyMarks(withoutMark(marks, QStringLiteral("link")), record, style));
}

// Turns a lone note link into linked text that shows a title. True means the paste is done; false
// leaves the data to the formats tried after it.
bool pasteNoteLink(NoteEditor &editor, const QMimeData &data)
{
    // Only bare text qualifies. When a fragment, HTML or RTF comes with it, the copy holds more
    // than an address and is pasted from that format.
    if (data.hasFormat(fragmentType()) || data.hasHtml() || data.hasFormat(rtfMimeType) || !data.hasText())
        return false;
    const std::optional<velm::ids::NoteLink> link = velm::ids::parseNoteLink(data.text().trimmed());
    if (!link)
        return false;

    // A link to a heading of this same note takes its title from the text in the editor, so
    // unsaved changes to the heading count. Other links, including one to this note as a whole,
    // ask noteLinking.
    const bool ownHeading = link->noteId == editor.noteId() && !link->blockId.isEmpty();
    QString title;
    if (ownHeading) {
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
    // Code and node blocks take no link marks here; the address is left to the later formats.
    if (kind == BlockKind::codeBlock || kind == BlockKind::node)
        return false;
    // The link text must stay on one line, so line breaks within the title become spaces.
    title.replace(u'\n', u' ').replace(QChar::LineSeparator, u' ');
    insertLinkedText(cursor, title, velm::ids::noteLink(*link), editor.style());
    editor.setTextCursor(cursor);
    return true;
}

// Writes the grid into the table with its top left cell at row and column, growing the table as
// needed up to 1000 rows and 100 columns. Values that still fall outside are dropped.
void pasteTableGrid(NoteEditor &editor, QTextTable *table, const std::vector<QStringList> &grid, int row,
                    int column)
{
    if (editor.isReadOnly() || !table || grid.empty())
        return;
    int columns = 0;
    for (const QStringList &cells : grid)
        columns = std::max(columns, int(cells.size()));

    QTextCursor cursor = editor.textCursor();
    // A grid of 3 rows and 2 columns put at row 4, column 1 of a 5 by 2 table wants 7 rows and 3
    // columns, so two rows and one column are appended. Five rows put at row 998 stop at 1000, and
    // the last three are left out.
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
        // Reopens the step that grew the table, so that one undo takes back the new rows and
        // columns together with the values.
        cursor.joinPreviousEditBlock();
    } else {
        // Joining to an empty step would fold the paste into whatever edit came before it.
        cursor.beginEditBlock();
    }
    for (int i = 0; i < int(grid.size()); ++i) {
        // Rows may differ in length; a shorter row leaves the remaining cells of its table row as
        // they were.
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
            // Selecting from the first to the last position of the cell makes insertText replace
            // all its paragraphs, not just the first.
            QTextCursor at = cell.firstCursorPosition();
            at.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
            // Starting from no marks, the value takes the plain look of its paragraph and not the
            // formatting of the text it replaces; header cells get their bold weight back.
            QTextCharFormat format = applyMarks({}, readBlock(at.block().blockFormat()), editor.style());
            if (cellFormat.boolProperty(CellHeader))
                format.setFontWeight(700);
            QString text = grid[std::size_t(i)][k];
            // A newline would split the cell into several paragraphs; a line separator breaks the
            // line within one.
            text.replace(u'\n', QChar::LineSeparator);
            at.insertText(text, format);
        }
    }
    cursor.endEditBlock();
}

// Under policy 0 QTextEdit::copy calls createMimeDataFromSelection itself, so both routes offer
// the same formats. With no selection the clipboard keeps what it had.
void NoteEditor::copy()
{
    if (tables->clipboardOverBands(TableEditing::BandClipboard::copy))
        return;
    if (AppClipboard::policy() == 0) {
        QTextEdit::copy();
        return;
    }
    if (textCursor().hasSelection())
        AppClipboard::setMimeData(createMimeDataFromSelection());
}

void NoteEditor::cut()
{
    if (tables->clipboardOverBands(TableEditing::BandClipboard::cut))
        return;
    const QTextCursor selection = textCursor();
    // Anchors are noted before the text goes, as they cannot be read afterwards. A heading cut
    // only in part is noted too; if it is still in the note at paste time, insertFromMimeDataInto
    // strikes it out again.
    if (!isReadOnly() && selection.hasSelection()) {
        const int end = selection.selectionEnd();
        for (QTextBlock block = QTextEdit::document()->findBlock(selection.selectionStart());
             block.isValid() && block.position() < end; block = block.next()) {
            const Block record = readBlock(block.blockFormat());
            if (record.kind == BlockKind::heading && !record.anchorId.isEmpty())
                cutAnchors.insert(record.anchorId);
        }
    }
    if (AppClipboard::policy() == 0) {
        if (!isReadOnly())
            checkpointBeforeLargeEdit();
        QTextEdit::cut();
        settleEmptiedAtoms();
        return;
    }
    if (!textCursor().hasSelection())
        return;
    // The checkpoint has to come before the removal to hold the text that is about to go.
    if (!isReadOnly())
        checkpointBeforeLargeEdit();
    // The text is removed only once the clipboard has taken the data, so a failed copy loses
    // nothing. A read-only note is copied from but not changed.
    if (AppClipboard::setMimeData(createMimeDataFromSelection()) && !isReadOnly()) {
        QTextCursor cursor = textCursor();
        cursor.removeSelectedText();
        setTextCursor(cursor);
        settleEmptiedAtoms();
    }
}

// QTextEdit::paste ends in the overridden insertFromMimeData, so both routes insert alike and
// differ only in where the data comes from.
void NoteEditor::paste()
{
    if (tables->clipboardOverBands(TableEditing::BandClipboard::paste))
        return;
    if (AppClipboard::policy() == 0) {
        QTextEdit::paste();
        return;
    }
    const QMimeData *data = AppClipboard::mimeData();
    if (!isReadOnly() && data && canInsertFromMimeData(data))
        insertFromMimeData(data);
}

// Takes the text alone and passes by insertFromMimeData, so fragment, HTML, table and Markdown
// handling do not apply.
void NoteEditor::pasteAndMatchStyle()
{
    if (isReadOnly())
        return;
    const QMimeData *data = AppClipboard::mimeData();
    if (!data || !data->hasText())
        return;
    pastePlainText(data->text());
}

bool NoteEditor::canInsertFromMimeData(const QMimeData *source) const
{
    if (!source)
        return false;
    if (source->hasFormat(fragmentType()) || source->hasText() || source->hasHtml())
        return true;
    if (source->hasFormat(velm::rtf::windowsMimeType()) || source->hasFormat(rtfMimeType))
        return true;
    // Files and pictures need a resource provider to store them; without one they cannot be
    // pasted.
    return resources && (source->hasUrls() || source->hasImage());
}

// The frame around each paste: the cursor is prepared first, and atoms and the text beside tables
// are settled once the content is in, whichever format supplied it.
void NoteEditor::insertFromMimeData(const QMimeData *source)
{
    if (isReadOnly() || !source)
        return;
    dismissTodoBar();
    const bool fragment = source->hasFormat(fragmentType());
    QTextCursor target = textCursor();
    keepAtomLines(target);
    setTextCursor(target);
    // Read after keepAtomLines has dealt with the cursor, because start marks where the pasted
    // range begins when to-dos are offered below. A fragment brings its own task rows, so no offer
    // is made for it.
    const int start = target.selectionStart();
    insertFromMimeDataInto(source);
    settleEmptiedAtoms();
    settleTextBesideTables();
    if (!fragment && pastedTodoMode != QLatin1String("keepAsText"))
        offerPastedTodos(*this, start, textCursor().position());
}

// Tries one format after another and returns at the first that is used. The order matters: the
// program's own fragment restores a copy exactly, so it precedes the general formats, and plain
// text comes last because nearly every copy has it.
void NoteEditor::insertFromMimeDataInto(const QMimeData *source)
{
    // Tables have the first say: copied cells, a one-table fragment or a formula text go into the
    // table under the cursor; spreadsheet HTML with formulas becomes a working table.
    if (tables->paste(source))
        return;
    const QString text = source->hasText() ? source->text() : QString();
    QTextCursor cursor = textCursor();
    const int selected = cursor.selectionEnd() - cursor.selectionStart();
    // A large paste over a small selection asks for the checkpoint here, while a large selection
    // leaves it to checkpointBeforeLargeEdit. Pasting 6000 characters over 100 takes the first
    // way, any paste over 2500 the second, and 4000 over 100 neither.
    if (selected < 2000 && text.size() >= 5000) {
        if (std::optional<velm::doc::Node> before = document(nullptr))
            emit checkpointRequested(*before, true);
    } else if (selected >= 2000) {
        checkpointBeforeLargeEdit();
    }

    // Code is taken as it stands: no Markdown, no structure, only the text.
    if (source->hasText() && readBlock(cursor.block().blockFormat()).kind == BlockKind::codeBlock &&
        readBlock(QTextEdit::document()->findBlock(cursor.selectionEnd()).blockFormat()).kind ==
            BlockKind::codeBlock) {
        // Reached only when both ends of the selection lie in code; a selection running from code
        // into prose goes through the formats below.
        pastePlainText(text);
        return;
    }

    const bool hasFragment = source->hasFormat(fragmentType());
    if (hasFragment) {
        // A heading cut from this note keeps its anchor unless the note has it again meanwhile.
        QSet<QString> ownAnchors = cutAnchors;
        // Strikes out the anchors the note still has, so that no two headings end up with the same
        // one. After a cut and an undo, the heading is back and a pasted copy gets a new anchor.
        // Headings that start inside the selection do not count, as the paste replaces them.
        for (QTextBlock block = QTextEdit::document()->begin(); block.isValid() && !ownAnchors.isEmpty();
             block = block.next()) {
            const Block record = readBlock(block.blockFormat());
            const bool replaced =
                block.position() >= cursor.selectionStart() && block.position() < cursor.selectionEnd();
            if (record.kind == BlockKind::heading && !replaced)
                ownAnchors.remove(record.anchorId);
        }
        const QByteArray bytes = source->data(fragmentType());
        if (const std::optional<velm::blocks::BlockList> blocks = pastedFragmentBlocks(bytes, ownAnchors)) {
            // Task rows are bound to tasks first: kept, made references, or new tasks made after
            // the blocks are in.
            const std::optional<QJsonValue> fragment = velm::json::parse(bytes, 192);
            QList<velm::payload::Task> newTasks;
            insertBlocksAtCursor(taskBlocks().syncBlocks(*blocks, fragment ? fragment->toObject() : QJsonObject(),
                                                         newTasks));
            taskBlocks().createPastedTasks(newTasks);
            return;
        }
    }
    if (pasteNoteLink(*this, *source))
        return;

    if (source->hasText() && cursor.hasSelection() &&
        !cursor.selectedText().contains(QChar::ParagraphSeparator)) {
        // A web address pasted over selected text within one paragraph links that text instead of
        // replacing it. Anything with a space or newline inside, or that cleanHref refuses, is
        // pasted as usual.
        const QString address = text.trimmed();
        if ((address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
             address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
            !address.contains(u' ') && !address.contains(u'\n') && velm::ids::cleanHref(address)) {
            setLink(address);
            return;
        }
    }

    if (source->hasText()) {
        // Whether the copy came from a spreadsheet is judged from its formats, HTML and RTF, and
        // passed on to the tests that decide whether the text is a table.
        const bool fromSpreadsheet = velm::html::spreadsheetOrigin(
            source->formats(), source->hasHtml() ? source->html() : QString(), source->data(rtfMimeType));
        // Inside a table the values fill cells from the cursor's cell on; elsewhere the text
        // becomes a new table. Both ways clean the pasted values first.
        if (QTextTable *table = cursor.currentTable()) {
            if (std::optional<velm::tsv::Rows> grid = velm::tsv::looksLikeTable(text, fromSpreadsheet)) {
                for (QStringList &row : *grid)
                    for (QString &value : row)
                        value = pastableText(value);
                const QTextTableCell cell = table->cellAt(cursor);
                pasteTableGrid(*this, table, *grid, cell.row(), cell.column());
                return;
            }
        } else if (const std::optional<QJsonObject> node = velm::tsv::tableNode(text, fromSpreadsheet)) {
            const Block here = readBlock(cursor.block().blockFormat());
            velm::blocks::BlockList cleaned(1);
            Block &block = cleaned.front();
            block.kind = BlockKind::node;
            block.node = *node;
            cleanPastedBlocks(cleaned);
            // The new table joins the containers of the paragraph at the cursor; when the
            // innermost is a list, it continues the item there.
            block.levels = here.levels;
            block.continuation = !here.levels.isEmpty() && velm::blocks::isListKind(here.levels.last().kind);
            // The table goes in after the cursor's paragraph; selected text is let go of, not
            // replaced.
            cursor.clearSelection();
            cursor.movePosition(QTextCursor::EndOfBlock);
            QTextTable *inserted = insertTableBlock(cursor, block, currentStyle, true, false);
            // Qt keeps a paragraph after every table, so the position past its last one is valid
            // and typing goes on below the table.
            cursor.setPosition(inserted->lastPosition() + 1);
            setTextCursor(cursor);
            return;
        }
    }

    if (resources && source->hasUrls()) {
        // Only existing local files count. Folders and web addresses are passed over, and if
        // nothing remains the other formats get their turn.
        QStringList files;
        for (const QUrl &url : source->urls())
            if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
                files.append(url.toLocalFile());
        if (!files.isEmpty()) {
            // A read-only note takes nothing, and no other format stands in for the files.
            if (!isReadOnly())
                attachFiles(files);
            return;
        }
    }

    // With a fragment present, this point is reached only if the fragment could not be read; its
    // HTML or text is then used rather than a picture.
    if (resources && source->hasImage() && !hasFragment) {
        const QVariant variant = source->imageData();
        const QImage image = variant.canConvert<QImage>() ? variant.value<QImage>() : QImage();
        if (!image.isNull()) {
            // The picture is encoded as PNG in memory, since importData takes file bytes. If the
            // import fails, the paste goes on to HTML or text.
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            if (std::optional<ResourceRecord> record =
                    resources->importData(png, QString(), NoteEditor::tr("Pasted Image"))) {
                insertResources({*record});
                return;
            }
        }
    }

    if (source->hasHtml()) {
        // Handed to the resolver for the import and read only afterwards, so fetching starts once
        // the blocks are in the note.
        RemoteImages queue;
        velm::html::ImportOptions options;
        options.imageResolver = htmlImageResolver(*this, queue);
        const velm::blocks::BlockList blocks = velm::html::importFragment(source->html(), options);
        if (!blocks.empty()) {
            insertBlocksAtCursor(blocks);
            if (!queue.isEmpty() && resources)
                resources->fetchRemoteImages(queue, openNoteId);
            return;
        }
    } else {
        // RTF is tried only when there is no HTML. It goes by several names, and the first one
        // found decides: if its bytes are not RTF or give no blocks, the loop ends and the text
        // formats follow.
        for (const QString &format : source->formats()) {
            if (format != rtfMimeType && format != QLatin1String("application/rtf") &&
                !format.contains(QLatin1String("Rich Text Format")))
                continue;
            const QByteArray bytes = source->data(format);
            if (!velm::office::isRtf(bytes))
                break;
            const velm::office::Converted converted = velm::office::rtfToHtml(bytes);
            if (converted.ok) {
                velm::html::ImportOptions options;
                // Pictures come from those the RTF itself carried, so nothing is queued for
                // fetching here.
                options.imageResolver = rtfImageResolver(*this, converted.pictures);
                const velm::blocks::BlockList blocks = velm::html::importFragment(converted.html, options);
                if (!blocks.empty()) {
                    insertBlocksAtCursor(blocks);
                    return;
                }
            }
            break;
        }
    }

    // Markdown is a guess from the look of the text, so it comes after the formats that state
    // their structure and only with markdownPaste on. If it yields no blocks, the text goes in as
    // it stands.
    if (markdownPaste && source->hasText() && velm::markdown::looksLikeMarkdown(text)) {
        const velm::blocks::BlockList blocks = velm::markdown::pasteBlocks(text, {});
        if (!blocks.empty()) {
            insertBlocksAtCursor(blocks);
            return;
        }
    }
    if (source->hasText())
        pastePlainText(text);
}

} // namespace velm::editor
