#include "pastefixture.h"

#include "editorfixture.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/textdocument.h"

#include <QFileInfo>
#include <QTextCursor>
#include <QTextDocument>

#include <QJsonArray>

namespace pastefixture {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

QString nodeText(const QJsonObject &node)
{
    if (node.value(QLatin1String("type")).toString() == QLatin1String("hardBreak"))
        return QStringLiteral("|");
    QString text = node.value(QLatin1String("text")).toString();
    for (const QJsonValue &child : node.value(QLatin1String("content")).toArray())
        text += nodeText(child.toObject());
    return text;
}

// Cells are joined by | and rows by /, so two rows of two cells give table(a|b/c|d). Marks leave
// no trace here, since nodeText reads only text and hard breaks.
QString tableText(const QJsonObject &table)
{
    QStringList rows;
    for (const QJsonValue &row : table.value(QLatin1String("content")).toArray()) {
        QStringList cells;
        for (const QJsonValue &cell : row.toObject().value(QLatin1String("content")).toArray())
            cells.append(nodeText(cell.toObject()));
        rows.append(cells.join(u'|'));
    }
    return QStringLiteral("table(") + rows.join(u'/') + u')';
}

QString runText(const velm::blocks::Run &run)
{
    if (run.hardBreak)
        return QStringLiteral("|");
    QString text = run.text;
    // Each mark wraps what the earlier ones made, so bold followed by link gives [*text*](href).
    // Other marks add nothing.
    for (const velm::doc::Mark &mark : run.marks) {
        if (mark.type == QLatin1String("bold"))
            text = u'*' + text + u'*';
        else if (mark.type == QLatin1String("link"))
            text = u'[' + text + QStringLiteral("](") + mark.attrs.value(QLatin1String("href")).toString() +
                   u')';
    }
    return text;
}

// A ticked paragraph in a task list gives p/task[x]:done, a level 2 heading h2:Title.
QString blockLine(const Block &block)
{
    // Both arrays are indexed by the enum's value, so their order must follow the enums and a new
    // kind needs its entry here.
    static const char *kinds[] = {"p", "h", "code", "caption", "node"};
    static const char *levels[] = {"bullet", "ordered", "task", "quote", "callout", "toggle"};
    if (block.kind == BlockKind::node && block.objectType() == QLatin1String("table"))
        return tableText(block.node);
    QString out = QString::fromLatin1(kinds[int(block.kind)]);
    if (block.kind == BlockKind::heading)
        out += QString::number(block.level);
    // Returns before the levels are added, so an object's line does not show the list or quote
    // around it.
    if (block.kind == BlockKind::node)
        return out + u'(' + block.objectType() + u')';
    for (const velm::blocks::Level &level : block.levels)
        out += u'/' + QString::fromLatin1(levels[int(level.kind)]);
    if (block.checked)
        out += QStringLiteral("[x]");
    out += u':';
    for (const velm::blocks::Run &run : block.runs)
        out += runText(run);
    return out;
}

} // namespace

QByteArray doc(const QByteArray &content)
{
    return R"({"type":"doc","content":[)" + content + "]}";
}

QByteArray para(const QByteArray &text)
{
    // The text goes into the JSON as it is: quotes and backslashes must come already escaped.
    return text.isEmpty() ? QByteArray(R"({"type":"paragraph"})")
                          : R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})";
}

void loadAtMarker(velm::editor::NoteEditor &editor, const QByteArray &json)
{
    editor.loadDocument(editorfixture::parsedDocument(json));
    QTextDocument *document = editor.QTextEdit::document();
    QList<int> positions;
    // Each marker is removed before the next search, so later positions no longer count it: a^bc^d
    // gives 1 and 3, which selects bc in abcd.
    for (QTextCursor found = document->find(QStringLiteral("^")); !found.isNull();
         found = document->find(QStringLiteral("^"))) {
        positions.append(found.selectionStart());
        found.removeSelectedText();
    }
    QTextCursor cursor(document);
    if (!positions.isEmpty())
        cursor.setPosition(positions.first());
    // The anchor stays at the first marker and the caret goes to the last; any between them are
    // just removed.
    if (positions.size() > 1)
        cursor.setPosition(positions.last(), QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
}

QString describe(const QTextDocument &document)
{
    QStringList lines;
    for (const Block &block : velm::editor::textDocumentBlocks(document))
        lines.append(blockLine(block));
    return lines.join(QStringLiteral(" ¶ "));
}

QList<velm::editor::NoteLinkCandidate> FakeLinking::findNotes(const QString &)
{
    QList<velm::editor::NoteLinkCandidate> found;
    for (auto it = titles.cbegin(); it != titles.cend(); ++it)
        found.append({it.key(), it.value(), QString()});
    return found;
}

std::optional<QString> FakeLinking::noteTitle(const QString &noteId)
{
    const auto it = titles.constFind(noteId);
    return it == titles.cend() ? std::nullopt : std::optional<QString>(*it);
}

void StoringResources::fetchRemoteImages(const QList<QPair<QString, velm::html::PastedImage>> &images,
                                         const QString &note)
{
    // The images add up over calls, while the note is that of the latest call.
    fetched += images;
    fetchedFor = note;
}

std::optional<velm::editor::ResourceInfo> StoringResources::importFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    // Matched by name without its folder; a refused file uses up no id.
    if (refused.contains(name))
        return std::nullopt;
    const QString kind =
        name.endsWith(QLatin1String(".png")) ? QStringLiteral("image") : QStringLiteral("file");
    return velm::editor::ResourceInfo{QStringLiteral("r%1").arg(++made), kind, name, {}, {}, 0, 0, 0, {}, {}};
}

std::optional<velm::editor::ResourceInfo>
StoringResources::importData(const QByteArray &bytes, const QString &, const QString &fallbackName)
{
    // Noted before the checks, so refused data is listed too.
    dataNames.append(fallbackName);
    if (!storesData || bytes.isEmpty())
        return std::nullopt;
    return velm::editor::ResourceInfo{
        QStringLiteral("r%1").arg(++made), QStringLiteral("image"), fallbackName, {}, {}, 0, 0, 0, {}, {}};
}

} // namespace pastefixture
