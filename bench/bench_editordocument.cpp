// Opening and saving a large note in the editor: building the text document from the note's
// blocks, and reading it back as a validated document. A 1 MB note has to open without a
// visible pause.
#include "widgetbenchmarks.h"
#include "document/blockconversion.h"
#include "document/json.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/style.h"
#include "editor/core/text/textdocument.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPalette>
#include <QTextDocument>
#include <benchmark/benchmark.h>

namespace {

// With no mark the node has no "marks" key at all; with one, such as "bold", it gets an array
// holding that single mark.
QJsonObject text(const QString &t, const char *mark = nullptr)
{
    QJsonObject node{{"type", "text"}, {"text", t}};
    if (mark)
        node.insert("marks", QJsonArray{QJsonObject{{"type", mark}}});
    return node;
}

// Four text runs, two of them marked, so a line changes character format several times. The number
// alters only the first run: equal numbers give equal paragraphs.
QJsonObject paragraph(int i)
{
    return {
        {"type", "paragraph"},
        {"content",
         QJsonArray{text(QStringLiteral("Line %1 of the note, with some ordinary words in it, ").arg(i)),
                    text(QStringLiteral("some of them bold"), "bold"), text(QStringLiteral(" and "), nullptr),
                    text(QStringLiteral("some italic."), "italic")}}};
}

// The text sits in a paragraph inside the cell, because a cell's content is blocks and not bare
// text.
QJsonObject cell(const QString &t)
{
    return {{"type", "tableCell"},
            {"content", QJsonArray{QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{text(t)}}}}}};
}

// Sections of a heading, paragraphs, a nested list, a checklist, a quote and a small table,
// until the note's JSON reaches the wanted size.
QByteArray note(qsizetype bytes)
{
    QJsonArray content;
    // The loop has no condition of its own; the size check at the bottom is the only way out.
    for (int s = 0;; ++s) {
        content.append(QJsonObject{{"type", "heading"},
                                   {"attrs", QJsonObject{{"level", 2}}},
                                   {"content", QJsonArray{text(QStringLiteral("Section %1").arg(s))}}});
        for (int p = 0; p < 4; ++p)
            content.append(paragraph(p));
        QJsonArray items;
        // Each item holds a paragraph and a one-item list, so this list adds six paragraphs on two
        // levels to the section.
        for (int i = 0; i < 3; ++i) {
            const QJsonObject inner{
                {"type", "bulletList"},
                {"content",
                 QJsonArray{QJsonObject{{"type", "listItem"}, {"content", QJsonArray{paragraph(i)}}}}}};
            items.append(QJsonObject{{"type", "listItem"}, {"content", QJsonArray{paragraph(i), inner}}});
        }
        content.append(QJsonObject{{"type", "bulletList"}, {"content", items}});
        content.append(
            QJsonObject{{"type", "taskList"},
                        {"content", QJsonArray{QJsonObject{{"type", "taskItem"},
                                                           {"attrs", QJsonObject{{"checked", true}}},
                                                           {"content", QJsonArray{paragraph(9)}}}}}});
        content.append(QJsonObject{{"type", "blockquote"}, {"content", QJsonArray{paragraph(7)}}});
        QJsonArray rows;
        for (int r = 0; r < 3; ++r)
            rows.append(QJsonObject{{"type", "tableRow"},
                                    {"content", QJsonArray{cell(QStringLiteral("Item %1").arg(r)),
                                                           cell(QString::number(r * 7))}}});
        content.append(QJsonObject{{"type", "table"}, {"content", rows}});
        // Measuring means writing out the whole note so far, so it is done only after every 16th
        // section (s = 15, 31, 47). The result is therefore a multiple of 16 sections, and can
        // pass the wanted size by nearly that much.
        if (s % 16 == 15) {
            const QByteArray json = velm::json::compact(QJsonObject{{"type", "doc"}, {"content", content}});
            if (json.size() >= bytes)
                return json;
        }
    }
}

// Base and Text are set here, so these two colours don't vary with the desktop's palette.
velm::editor::Style style()
{
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    return velm::editor::editorFont(palette, 15);
}

// Generating and parsing the JSON stay outside the loop. Each round times the conversion to
// blocks, the building of a fresh text document and its destruction at the end of the round.
void BM_LoadNote(benchmark::State &state)
{
    const QByteArray json = note(state.range(0));
    const velm::doc::Node document = *velm::doc::parseBytes(json).document;
    const velm::editor::Style s = style();
    for (auto _ : state) {
        QTextDocument text;
        velm::editor::buildTextDocument(&text, velm::blocks::fromDocument(document), s);
        benchmark::DoNotOptimize(text.blockCount());
    }
    // The rate counts the JSON really generated, which may be longer than the size asked for.
    state.SetBytesProcessed(state.iterations() * json.size());
}
// The argument, 1,048,576, reaches the function as state.range(0), the least number of JSON bytes.
BENCHMARK(BM_LoadNote)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The text document is built once and read in every round. Only the way back to a document node is
// timed: no JSON is written in the loop, though the rate is given in JSON bytes.
void BM_SaveNote(benchmark::State &state)
{
    const QByteArray json = note(state.range(0));
    QTextDocument text;
    velm::editor::buildTextDocument(&text, velm::blocks::fromDocument(*velm::doc::parseBytes(json).document),
                                    style());
    for (auto _ : state) {
        auto saved = velm::editor::textDocumentNode(text);
        benchmark::DoNotOptimize(saved);
    }
    state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_SaveNote)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Opening in the editor widget: building, measuring every atom again and working out the folds.
void BM_OpenInEditor(benchmark::State &state)
{
    const QByteArray json = note(state.range(0));
    const velm::doc::Node document = *velm::doc::parseBytes(json).document;
    // One editor serves all rounds, so from the second on the note is loaded over a copy of
    // itself. It is never shown, so painting is not part of the time.
    velm::editor::NoteEditor editor;
    for (auto _ : state)
        editor.loadDocument(document);
    state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_OpenInEditor)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// What every change of the content costs on top of the change: finding the hidden blocks again.
void BM_RefreshFolding(benchmark::State &state)
{
    // The note is loaded before timing and doesn't change between rounds, so every call meets the
    // same blocks.
    velm::editor::NoteEditor editor;
    editor.loadDocument(*velm::doc::parseBytes(note(state.range(0))).document);
    for (auto _ : state)
        editor.refreshFolding();
}
BENCHMARK(BM_RefreshFolding)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

} // namespace

// The BENCHMARK lines above only register their functions; the editors are made when these run. A
// widget can't be constructed before the QApplication exists, so no editor here may become a
// namespace-level object.
int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
