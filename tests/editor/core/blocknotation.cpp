/*
 * Turns the block notation into an editor's document and cursor, and an editor's content back into
 * the notation. parse does the reading for both blocks and load: it builds the block list and
 * notes where the cursor markers stood, as a part index and an offset. load hands the blocks to
 * the editor first and only then turns those marks into document positions, which depend on the
 * loaded text. describe goes the other way, entry by entry, and renumbers containers, so the
 * editor's own ids do not affect a comparison.
 */
#include "blocknotation.h"

#include "document/blockconversion.h"
#include "document/json.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"

#include <QHash>
#include <QJsonDocument>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace blocknotation {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::Level;
using velm::blocks::LevelKind;

// The index of a letter is the numeric value of its LevelKind: parse casts the index to the enum
// and levelText casts back, so the letters must keep the order of the enum.
const QString kindLetters = QStringLiteral("botqcg");

// A place in the notation, unlike velm::doc::Mark, which is text formatting. An entry of -1 means
// the marker did not occur.
struct Mark {
    int entry = -1;
    int offset = 0;
};

struct Parsed {
    velm::blocks::BlockList blocks;
    Mark caret;
    Mark anchor;
    Mark end;
};

QJsonObject paragraphNode(const QString &text)
{
    QJsonObject paragraph{{QStringLiteral("type"), QStringLiteral("paragraph")}};
    if (!text.isEmpty())
        paragraph.insert(QStringLiteral("content"),
                         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                {QStringLiteral("text"), text}}});
    return paragraph;
}

QJsonObject tableNode(const QString &text)
{
    const QJsonObject cell{{QStringLiteral("type"), QStringLiteral("tableCell")},
                           {QStringLiteral("content"), QJsonArray{paragraphNode(text)}}};
    const QJsonObject row{{QStringLiteral("type"), QStringLiteral("tableRow")},
                          {QStringLiteral("content"), QJsonArray{cell}}};
    return {{QStringLiteral("type"), QStringLiteral("table")}, {QStringLiteral("content"), QJsonArray{row}}};
}

// Text with "*bold*" spans as runs; the markers ^ [ ] are taken out and noted.
QList<velm::blocks::Run> runsOf(QString text, int entry, Parsed &parsed, QString *plain)
{
    QList<velm::blocks::Run> runs;
    bool bold = false;
    QString current;
    // Counts only characters that reach plain, so markers never shift each other: in "a*b^c*" the
    // caret gets offset 2.
    int offset = 0;
    const auto flush = [&] {
        if (current.isEmpty())
            return;
        velm::blocks::Run run;
        run.text = current;
        if (bold)
            run.marks.append(velm::doc::Mark{QStringLiteral("bold"), {}});
        runs.append(run);
        current.clear();
    };
    for (const QChar ch : text) {
        if (ch == u'*') {
            // The text before the star belongs to the old state, so it must be flushed before bold
            // changes: "a*b*" gives a plain run a and a bold run b.
            flush();
            bold = !bold;
        } else if (ch == u'^') {
            parsed.caret = {entry, offset};
        } else if (ch == u'[') {
            parsed.anchor = {entry, offset};
        } else if (ch == u']') {
            parsed.end = {entry, offset};
        } else {
            current += ch;
            *plain += ch;
            ++offset;
        }
    }
    flush();
    return runs;
}

Parsed parse(const QString &notation)
{
    Parsed parsed;
    const QStringList parts = notation.split(QStringLiteral(" | "));
    for (int i = 0; i < parts.size(); ++i) {
        const QString part = parts[i];
        const qsizetype colon = part.indexOf(u':');
        // Only the first two colons separate fields, so the text may contain more: in "b1:p:at
        // 9:30" they are at 2 and 4, and the text starts at 5.
        const qsizetype second = part.indexOf(u':', colon + 1);
        // Both colons are required even with no levels, as in ":p:text". Anything else aborts the
        // test program, including an empty notation, which splits into one empty part.
        if (colon < 0 || second < 0)
            qFatal("bad block notation: %s", qPrintable(part));
        Block block;
        for (const QString &token : part.left(colon).split(u' ', Qt::SkipEmptyParts)) {
            if (token == QLatin1String("+")) {
                block.continuation = true;
                continue;
            }
            if (token == QLatin1String("x")) {
                block.checked = true;
                continue;
            }
            Level level;
            level.kind = LevelKind(kindLetters.indexOf(token.at(0)));
            const QStringList pieces = token.mid(1).split(u'-');
            // The id depends on the number alone, so parts that use the same number get the same
            // container id. For "c5-warning" the pieces are 5 and warning, which give container-5
            // with tone warning.
            level.id = QStringLiteral("container-") + pieces.at(0);
            if (pieces.size() > 1 && level.kind == LevelKind::callout)
                level.tone = pieces.at(1);
            if (pieces.size() > 1 && level.kind == LevelKind::toggle)
                level.open = pieces.at(1) != QLatin1String("closed");
            block.levels.append(level);
        }
        QString kind = part.mid(colon + 1, second - colon - 1);
        QString align;
        // The alignment has to come off before kind is compared below: "image@wrap-left" becomes
        // kind image and align wrap-left, later stored as wrap = left.
        if (kind.contains(u'@')) {
            align = kind.section(u'@', 1);
            kind = kind.section(u'@', 0, 0);
        }
        QString plain;
        const QList<velm::blocks::Run> runs = runsOf(part.mid(second + 1), i, parsed, &plain);
        if (kind == QLatin1String("image") || kind == QLatin1String("attachment")) {
            QJsonObject attrs{{QStringLiteral("resourceId"), plain}};
            attrs.insert(kind == QLatin1String("image") ? QStringLiteral("alt") : QStringLiteral("filename"),
                         plain);
            if (align.startsWith(QLatin1String("wrap-")))
                attrs.insert(QStringLiteral("wrap"), align.mid(5));
            else if (!align.isEmpty())
                attrs.insert(QStringLiteral("alignment"), align);
            block.kind = BlockKind::node;
            block.node = QJsonObject{{QStringLiteral("type"), kind}, {QStringLiteral("attrs"), attrs}};
        } else if (kind == QLatin1String("hr")) {
            // hr has to be caught before the test for a leading h below, which would make it a
            // heading.
            block.kind = BlockKind::node;
            block.node = QJsonObject{{QStringLiteral("type"), QStringLiteral("horizontalRule")}};
        } else if (kind == QLatin1String("table")) {
            block.kind = BlockKind::node;
            block.node = tableNode(plain);
        } else {
            block.runs = runs;
            block.textAlign = align;
            if (kind.startsWith(u'h')) {
                block.kind = BlockKind::heading;
                block.collapsed = kind.endsWith(u'*');
                block.level = kind.mid(1, 1).toInt();
            } else if (kind.startsWith(QLatin1String("code"))) {
                block.kind = BlockKind::codeBlock;
                // For "code(cpp)" the section after the bracket is "cpp)", and its last character
                // is cut off.
                if (kind.contains(u'('))
                    block.language = kind.section(u'(', 1).chopped(1);
            } else if (kind == QLatin1String("cap")) {
                block.kind = BlockKind::caption;
            }
        }
        parsed.blocks.push_back(block);
    }
    return parsed;
}

// For a table the offset counts from the start of its first cell. The mark must have been found,
// because entry serves directly as an index.
int positionOf(const QList<velm::editor::DocumentEntry> &entries, const Mark &mark)
{
    const velm::editor::DocumentEntry &entry = entries.at(mark.entry);
    return (entry.table ? entry.table->firstPosition() : entry.block.position()) + mark.offset;
}

// numbers carries over from one entry to the next within a describe call, so a container spanning
// several entries keeps its number. Ids container-7 and then container-3 come out as 1 and 2.
QString levelText(const QList<Level> &levels, QHash<QString, int> &numbers)
{
    QStringList tokens;
    for (const Level &level : levels) {
        if (!numbers.contains(level.id))
            numbers.insert(level.id, int(numbers.size()) + 1);
        QString token = kindLetters.at(int(level.kind)) + QString::number(numbers.value(level.id));
        if (level.kind == LevelKind::callout && !level.tone.isEmpty())
            token += u'-' + level.tone;
        if (level.kind == LevelKind::toggle && !level.open)
            token += QStringLiteral("-closed");
        tokens.append(token);
    }
    return tokens.join(u' ');
}

QString kindText(const Block &record)
{
    QString kind;
    QString align = record.textAlign;
    switch (record.kind) {
    case BlockKind::paragraph:
        kind = QStringLiteral("p");
        break;
    case BlockKind::heading:
        kind =
            QStringLiteral("h%1%2").arg(record.level).arg(record.collapsed ? QStringLiteral("*") : QString());
        break;
    case BlockKind::codeBlock:
        kind = record.language.isString() ? QStringLiteral("code(%1)").arg(record.language.toString())
                                          : QStringLiteral("code");
        break;
    case BlockKind::caption:
        kind = QStringLiteral("cap");
        break;
    case BlockKind::node: {
        const QString type = record.objectType();
        kind = type == QLatin1String("horizontalRule") ? QStringLiteral("hr") : type;
        const QJsonObject attrs = record.node.value(QLatin1String("attrs")).toObject();
        const QString wrap = attrs.value(QLatin1String("wrap")).toString();
        align = wrap.isEmpty() ? attrs.value(QLatin1String("alignment")).toString()
                               : QStringLiteral("wrap-") + wrap;
        break;
    }
    }
    return align.isEmpty() ? kind : kind + u'@' + align;
}

} // namespace

velm::blocks::BlockList blocks(const QString &notation)
{
    return parse(notation).blocks;
}

void load(velm::editor::NoteEditor &editor, const QString &notation)
{
    const Parsed parsed = parse(notation);
    editor.loadDocument(velm::blocks::toDocument(parsed.blocks));
    editor.QTextEdit::document()->clearUndoRedoStacks();
    const QList<velm::editor::DocumentEntry> entries = editor.documentEntries();
    // Marks hold part indexes, so they fit the entries only if each part became exactly one entry.
    QVERIFY2(entries.size() == qsizetype(parsed.blocks.size()), qPrintable(notation));
    QTextCursor cursor(editor.QTextEdit::document());
    // A selection needs both markers and goes before a caret; with no marker the cursor stays at
    // the document's start. Setting the anchor first lets "]" ahead of "[" make a backward
    // selection.
    if (parsed.anchor.entry >= 0 && parsed.end.entry >= 0) {
        cursor.setPosition(positionOf(entries, parsed.anchor));
        cursor.setPosition(positionOf(entries, parsed.end), QTextCursor::KeepAnchor);
    } else if (parsed.caret.entry >= 0) {
        cursor.setPosition(positionOf(entries, parsed.caret));
    }
    editor.setTextCursor(cursor);
}

QString describe(velm::editor::NoteEditor &editor)
{
    const QTextCursor cursor = editor.textCursor();
    QHash<QString, int> numbers;
    QStringList out;
    for (const velm::editor::DocumentEntry &entry : editor.documentEntries()) {
        const Block record = velm::editor::NoteEditor::entryBlock(entry);
        QString levels = levelText(record.levels, numbers);
        if (record.continuation)
            levels += levels.isEmpty() ? QStringLiteral("+") : QStringLiteral(" +");
        if (record.checked)
            levels += levels.isEmpty() ? QStringLiteral("x") : QStringLiteral(" x");
        QString text;
        if (entry.table) {
            QTextCursor cell(editor.QTextEdit::document());
            cell.setPosition(entry.table->firstPosition());
            // Only the first block of the first cell is read, and a cursor elsewhere in the table
            // is not shown.
            text = cell.block().text();
            if (!cursor.hasSelection() && cursor.block() == cell.block())
                text.insert(cursor.position() - cell.block().position(), u'^');
        } else if (record.kind == BlockKind::node) {
            // A node fills a single character position, so it counts as selected only if the
            // selection covers exactly that one.
            const int at = entry.block.position();
            const bool selected = cursor.selectionStart() == at && cursor.selectionEnd() == at + 1;
            text = selected ? u'[' + record.plainText() + u']' : record.plainText();
        } else {
            for (auto it = entry.block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const bool bold = velm::editor::hasMarkType(velm::editor::readMarks(fragment.charFormat()),
                                                            QStringLiteral("bold"));
                QString piece;
                for (int i = 0; i < fragment.length(); ++i) {
                    // The caret goes inside the piece, ahead of the character it precedes: at the
                    // start of bold text the result is "*^b*", even if it was loaded from "^*b*".
                    if (!cursor.hasSelection() && cursor.position() == fragment.position() + i)
                        piece += u'^';
                    const QChar ch = fragment.text().at(i);
                    piece += ch == QChar(0x2028) ? QChar(u'\n') : ch;
                }
                text += bold ? u'*' + piece + u'*' : piece;
            }
            // The loop marks only positions in front of a character, so the end of the block, or
            // an empty block, is handled here. length() includes the block separator, hence the
            // minus 1.
            if (!cursor.hasSelection() &&
                cursor.position() == entry.block.position() + entry.block.length() - 1)
                text += u'^';
        }
        out.append(levels + u':' + kindText(record) + u':' + text);
    }
    return out.join(QStringLiteral(" | "));
}

QByteArray saved(const velm::editor::NoteEditor &editor)
{
    QString error;
    const std::optional<velm::doc::Node> node = editor.document(&error);
    // Equal content gives equal bytes, since QJsonObject keeps its keys sorted. Without a node the
    // error text takes the place of the JSON.
    return node ? QJsonDocument(node->toJson()).toJson(QJsonDocument::Compact) : "refused: " + error.toUtf8();
}

} // namespace blocknotation
