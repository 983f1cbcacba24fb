// Tables reaching a note through the clipboard's HTML: a table copied in the editor and pasted
// from its HTML alone comes back as the same table; a range copied in LibreOffice Calc and a
// table copied from a web page become tables with their spans, header cells and alignment. Each
// paste is checked in the saved document as well as in the editor.
//
// With VELMORA_TEST_GRABS naming a folder, each pasted note is also saved there as a picture,
// for looking at it under a real X server (xvfb-run with QT_QPA_PLATFORM=xcb).
#include "../../../importing/html/calc/sheets.h"
#include "editorfixture.h"

#include "document/json.h"
#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/text/textdocument.h"
#include "tables/formulas/tablejson.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>
#include <QTextTable>

namespace tst_tablepaste {

using velm::editor::NoteEditor;
using velm::editor::TableEditing;

namespace {

QByteArray text(const QByteArray &value, const QByteArray &marks = {})
{
    return R"({"type":"text","text":")" + value + "\"" +
           (marks.isEmpty() ? "" : R"(,"marks":[)" + marks + "]") + "}";
}

QByteArray paragraph(const QByteArray &value, const QByteArray &attrs = {})
{
    return R"({"type":"paragraph")" + (attrs.isEmpty() ? QByteArray() : R"(,"attrs":)" + attrs) +
           (value.isEmpty() ? QByteArray() : R"(,"content":[)" + text(value) + "]") + "}";
}

QByteArray cell(const QByteArray &content, const QByteArray &attrs = {}, const QByteArray &type = "tableCell")
{
    return R"({"type":")" + type + "\"" + (attrs.isEmpty() ? QByteArray() : R"(,"attrs":)" + attrs) +
           R"(,"content":[)" + content + "]}";
}

QByteArray table(const QList<QList<QByteArray>> &rows)
{
    QByteArray out = R"({"type":"table","content":[)";
    for (qsizetype r = 0; r < rows.size(); ++r) {
        out += (r ? "," : "") + QByteArray(R"({"type":"tableRow","content":[)");
        for (qsizetype c = 0; c < rows[r].size(); ++c)
            out += (c ? "," : "") + rows[r][c];
        out += "]}";
    }
    return out + "]}";
}

QTextTable *tableOf(NoteEditor &editor)
{
    for (QTextFrame *frame : editor.QTextEdit::document()->rootFrame()->childFrames())
        if (auto *found = qobject_cast<QTextTable *>(frame))
            return found;
    return nullptr;
}

// The editor's only table as its node JSON, or "none".
QByteArray tableJson(NoteEditor &editor)
{
    QTextTable *found = tableOf(editor);
    return found ? velm::json::compact(velm::editor::tableToBlock(found).node.toObject()) : QByteArray("none");
}

// The document's first table node as saved, or "none".
QByteArray savedTableJson(NoteEditor &editor)
{
    QString error;
    const std::optional<velm::doc::Node> saved = editor.document(&error);
    if (!saved)
        return "invalid: " + error.toUtf8();
    for (const velm::doc::Node &node : saved->content)
        if (node.type == QLatin1String("table"))
            return velm::json::compact(node.toJson());
    return "none";
}

// Cells as "text(colspan x rowspan)", covered cells left out, rows split by " / ", cells by " | ":
// the way the Calc fixture writes openpyxl's reading.
QString spanNotation(const QJsonObject &tableNode)
{
    QStringList rows;
    for (const QJsonValue &row : tableNode.value(QLatin1String("content")).toArray()) {
        QStringList cells;
        for (const QJsonValue &value : row.toObject().value(QLatin1String("content")).toArray()) {
            const QJsonObject node = value.toObject();
            const QJsonObject attrs = node.value(QLatin1String("attrs")).toObject();
            QStringList paragraphs;
            for (const QJsonValue &p : node.value(QLatin1String("content")).toArray()) {
                QString line;
                for (const QJsonValue &run : p.toObject().value(QLatin1String("content")).toArray())
                    line += run.toObject().value(QLatin1String("text")).toString();
                paragraphs << line;
            }
            cells << QStringLiteral("%1(%2x%3)")
                         .arg(paragraphs.join(u'\n'))
                         .arg(attrs.value(QLatin1String("colspan")).toInt(1))
                         .arg(attrs.value(QLatin1String("rowspan")).toInt(1));
        }
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows.join(QStringLiteral(" / "));
}

void putHtmlOnTheClipboard(const QString &html)
{
    auto *data = new QMimeData;
    data->setHtml(html);
    QGuiApplication::clipboard()->setMimeData(data);
}

// A note of one empty paragraph, shown and focused, as a user pastes into it.
struct EmptyNote {
    NoteEditor editor;
    EmptyNote()
    {
        editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(paragraph(""))));
        editor.resize(760, 420);
        editor.show();
        QApplication::setActiveWindow(&editor);
        editor.setFocus();
    }
    // Pastes the HTML as the clipboard's only format; the note's table node, or an empty object.
    QJsonObject pasteTable(const QString &html)
    {
        putHtmlOnTheClipboard(html);
        editor.paste();
        QCoreApplication::processEvents();
        QTextTable *pasted = tableOf(editor);
        return pasted ? velm::editor::tableToBlock(pasted).node.toObject() : QJsonObject();
    }
};

void keepPicture(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VELMORA_TEST_GRABS");
    if (folder.isEmpty())
        return;
    QApplication::processEvents();
    QDir().mkpath(folder);
    QString file = name;
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    widget.grab().save(QDir(folder).filePath(file + QStringLiteral(".png")));
}

} // namespace

class TestTablePaste : public QObject {
    Q_OBJECT

private slots:
    void init() { QGuiApplication::clipboard()->clear(); }

    // Copying in the editor and pasting only the copy's HTML gives back the table the editor
    // showed: what another program, or this one after the fragment is lost, reads.
    void htmlOfACopyPastesTheSameTable_data()
    {
        QTest::addColumn<QByteArray>("tableNode");

        const QByteArray spans = R"({"colspan":2,"rowspan":1})";
        const QByteArray tall = R"({"colspan":1,"rowspan":2})";
        QTest::newRow("spans and header cells")
            << table({{cell(paragraph("Head"), spans, "tableHeader"), cell(paragraph("Side"), tall, "tableHeader")},
                      {cell(paragraph("a")), cell(paragraph("b"))},
                      {cell(paragraph("c")), cell(paragraph("d")), cell(paragraph("e"))}});
        QTest::newRow("formulas with their results")
            << table({{cell(paragraph("2")), cell(paragraph("3")), cell(paragraph("5"), R"({"formula":"=A1+B1"})")},
                      {cell(paragraph("4")), cell(paragraph("")),
                       cell(paragraph("9.5"), R"({"formula":"=SUM(A1:C1)-A2/8"})")}});
        QTest::newRow("alignment")
            << table({{cell(paragraph("left")), cell(paragraph("mid", R"({"textAlign":"center"})")),
                       cell(paragraph("right", R"({"textAlign":"right"})") + "," +
                            paragraph("both", R"({"textAlign":"justify"})"))}});
        QTest::newRow("lists and code in cells")
            << table({{cell(R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + paragraph("one") +
                            R"(]},{"type":"listItem","content":[)" + paragraph("two") + "]}]}"),
                       cell(R"({"type":"codeBlock","attrs":{"language":"python"},"content":[)" +
                            text("x = 1\\nprint(x)") + "]}")},
                      {cell(R"({"type":"orderedList","attrs":{"start":3},"content":[{"type":"listItem","content":[)" +
                            paragraph("three") + "]}]}," + paragraph("after")),
                       cell(paragraph("plain"))}});
        QTest::newRow("marks in a cell")
            << table({{cell(R"({"type":"paragraph","content":[)" + text("bold", R"({"type":"bold"})") + "," +
                            text(" and ") + "," + text("link", "{\"type\":\"link\",\"attrs\":{\"href\":\"https://example.com/\"}}") +
                            "]}")}});
    }
    void htmlOfACopyPastesTheSameTable()
    {
        QFETCH(QByteArray, tableNode);

        NoteEditor source;
        source.tableEditing().setConventions({U'.', U','});
        source.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(tableNode)));
        const QByteArray shown = tableJson(source);
        QVERIFY(shown != "none");
        source.selectAll();
        source.copy();
        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        QVERIFY(copied && copied->hasHtml());
        const QString html = copied->html();

        EmptyNote target;
        target.editor.tableEditing().setConventions({U'.', U','});
        putHtmlOnTheClipboard(html);
        target.editor.paste();
        QCoreApplication::processEvents();
        QCOMPARE(tableJson(target.editor), shown);
        QCOMPARE(savedTableJson(target.editor), savedTableJson(source));
        keepPicture(target.editor, QStringLiteral("copy-") + QTest::currentDataTag());
    }

    // Calc's HTML of a range (kept in the fixture with openpyxl's reading of the same sheet)
    // pastes as a table with the sheet's cells and merged ranges.
    void calcRangePastesAsATable_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("cells");
        for (const CalcSheet &sheet : calcSheets)
            QTest::newRow(sheet.name) << QString::fromUtf8(sheet.html) << QString::fromUtf8(sheet.cells);
    }
    void calcRangePastesAsATable()
    {
        QFETCH(QString, html);
        QFETCH(QString, cells);

        EmptyNote note;
        const QJsonObject node = note.pasteTable(html);
        QVERIFY(!node.isEmpty());
        QCOMPARE(spanNotation(node), cells);
        QCOMPARE(savedTableJson(note.editor), tableJson(note.editor));
        keepPicture(note.editor, QStringLiteral("calc-") + QTest::currentDataTag());
    }

    // A table as web pages write it: a caption, a header row, cells that span, aligned cells and
    // marks; the caption stays a paragraph before the table.
    void webTablePastesAsATable()
    {
        const QString html = QStringLiteral(
            "<html><body><!--StartFragment--><table class=\"wikitable\"><caption>Planets</caption>"
            "<thead><tr><th>Name</th><th colspan=\"2\">Distance</th></tr></thead>"
            "<tbody><tr><td rowspan=\"2\"><a href=\"https://example.org/inner\">Inner</a></td>"
            "<td style=\"text-align:right\">0.39</td><td>AU</td></tr>"
            "<tr><td align=\"right\">0.72</td><td><b>AU</b></td></tr>"
            "<tr><td>Mars</td><td align=\"center\">1.52</td><td>AU</td></tr></tbody></table>"
            "<!--EndFragment--></body></html>");
        EmptyNote note;
        const QJsonObject node = note.pasteTable(html);
        QVERIFY(!node.isEmpty());
        QCOMPARE(spanNotation(node), QStringLiteral("Name(1x1) | Distance(2x1) / Inner(1x2) | 0.39(1x1) | AU(1x1) / "
                                                    "0.72(1x1) | AU(1x1) / Mars(1x1) | 1.52(1x1) | AU(1x1)"));
        const QJsonArray rows = node.value(QLatin1String("content")).toArray();
        const auto cellAt = [&rows](int r, int c) {
            return rows.at(r).toObject().value(QLatin1String("content")).toArray().at(c).toObject();
        };
        QCOMPARE(cellAt(0, 1).value(QLatin1String("type")).toString(), QStringLiteral("tableHeader"));
        QCOMPARE(cellAt(1, 1).value(QLatin1String("type")).toString(), QStringLiteral("tableCell"));
        const auto alignOf = [&cellAt](int r, int c) {
            return cellAt(r, c)
                .value(QLatin1String("content"))
                .toArray()
                .at(0)
                .toObject()
                .value(QLatin1String("attrs"))
                .toObject()
                .value(QLatin1String("textAlign"))
                .toString();
        };
        QCOMPARE(alignOf(1, 1), QStringLiteral("right"));
        QCOMPARE(alignOf(2, 0), QStringLiteral("right"));
        QCOMPARE(alignOf(3, 1), QStringLiteral("center"));
        QVERIFY(velm::json::compact(cellAt(1, 0)).contains("https://example.org/inner"));
        QVERIFY(velm::json::compact(cellAt(2, 1)).contains("\"bold\""));
        QVERIFY(note.editor.toPlainText().contains(QStringLiteral("Planets")));
        QCOMPARE(savedTableJson(note.editor), tableJson(note.editor));
        keepPicture(note.editor, QStringLiteral("web-table"));
    }
};

VELM_TEST_MAIN(TestTablePaste)

#include "tst_tablepaste.moc"

} // namespace tst_tablepaste
