// Typing in a long note: each key press in a 5,000-paragraph note with headings and lists, with
// the visible part of the editor painted after it, as the user sees it. Typing has to stay
// instant however long the note is, also while the job thread drains its queue.
#include "widgetbenchmarks.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "jobs/runner/jobservice.h"
#include "store/content/jobs.h"
#include "store/core/library.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <benchmark/benchmark.h>

namespace {

QJsonObject paragraph(const QString &text)
{
    return {{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

QJsonObject list(const char *type, const char *item, int first)
{
    QJsonArray items;
    for (int i = 0; i < 4; ++i)
        items.append(QJsonObject{
            {"type", item},
            {"content", QJsonArray{paragraph(QStringLiteral("Item %1 of the list").arg(first + i))}}});
    return {{"type", type}, {"content", items}};
}

// Sections of a heading, four paragraphs, a bulleted, a numbered and a check list: 5,000
// paragraphs in all.
velm::doc::Node longNote()
{
    QJsonArray content;
    int paragraphs = 0;
    for (int s = 0; paragraphs < 5000; ++s) {
        content.append(QJsonObject{
            {"type", "heading"},
            {"attrs", QJsonObject{{"level", 2}}},
            {"content",
             QJsonArray{QJsonObject{{"type", "text"}, {"text", QStringLiteral("Section %1").arg(s)}}}}});
        for (int p = 0; p < 4; ++p)
            content.append(paragraph(
                QStringLiteral("Paragraph %1 of section %2, with a few ordinary words.").arg(p).arg(s)));
        content.append(list("bulletList", "listItem", 0));
        content.append(list("orderedList", "listItem", 0));
        content.append(list("taskList", "taskItem", 0));
        paragraphs += 17;
    }
    const velm::doc::ParseResult result =
        velm::doc::parse(QJsonObject{{"type", "doc"}, {"content", content}});
    if (!result.document)
        qFatal("the note does not parse: %s", qPrintable(result.error));
    return *result.document;
}

void send(QWidget &widget, Qt::Key key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&widget, &press);
}

// A letter and a Backspace at the block of the given number, each followed by a paint.
void typeAt(benchmark::State &state, int blockNumber, const std::function<void()> &started = {})
{
    velm::editor::NoteEditor editor;
    editor.resize(900, 700);
    editor.show();
    editor.loadDocument(longNote());
    const QTextBlock block = editor.QTextEdit::document()->findBlockByNumber(blockNumber);
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(cursor);
    editor.ensureCursorVisible();
    QApplication::processEvents();
    if (started)
        started();
    for (auto _ : state) {
        send(editor, Qt::Key_A, QStringLiteral("a"));
        editor.viewport()->repaint();
        send(editor, Qt::Key_Backspace, QString());
        editor.viewport()->repaint();
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["paragraphs"] = editor.QTextEdit::document()->blockCount();
}

void typeInAListNearTheEnd(benchmark::State &state)
{
    typeAt(state, 4990);
}

void typeInAParagraphInTheMiddle(benchmark::State &state)
{
    typeAt(state, 2501);
}

void typeAtTheTop(benchmark::State &state)
{
    typeAt(state, 1);
}

// Answers at once: the pictures are decoded for real, the recognition is left out.
class InstantRecognizer : public velm::jobs::TextRecognizer {
public:
    bool available() override { return true; }
    QString recognize(const QImage &image) override { return QStringLiteral("%1 pixels").arg(image.width()); }
    int maxImageDimension() override { return 4096; }
};

// A library of 3,000 photographs' worth of pictures, their text and preview jobs queued; made once.
const QString &libraryWithQueuedPictures()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
    static bool made = false;
    if (made)
        return path;
    made = true;
    auto library = velm::store::Library::open(path);
    QRandomGenerator random(7);
    for (int i = 0; i < 3000; ++i) {
        QImage image(1280, 960, QImage::Format_RGB32);
        image.fill(QColor::fromRgb(random.generate() | 0xff000000));
        QPainter painter(&image);
        for (int s = 0; s < 40; ++s) {
            painter.setPen(QColor::fromRgb(random.generate() | 0xff000000));
            painter.drawLine(int(random.bounded(1280)), int(random.bounded(960)), int(random.bounded(1280)),
                             int(random.bounded(960)));
        }
        painter.end();
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        image.save(&buffer, "JPEG", 85);
        buffer.seek(0);
        library->addResource(buffer, QStringLiteral("photo%1.jpg").arg(i), QStringLiteral("image"), QString(), QString());
    }
    return path;
}

// Typing in the middle while the job thread works through the pictures (goal: within 1.2x of
// typing alone, typeInAParagraphInTheMiddle).
void typeInAParagraphInTheMiddleWhileJobsDrain(benchmark::State &state)
{
    const QString path = libraryWithQueuedPictures();
    velm::jobs::JobService jobs(path, [] {
        return std::make_unique<velm::jobs::LocalPerformer>(QString(), std::make_unique<InstantRecognizer>());
    });
    const auto library = velm::store::Library::open(path);
    const auto done = [&] {
        return velm::store::jobCounts(*library, QStringLiteral("extract_text")).done
               + velm::store::jobCounts(*library, QStringLiteral("thumbnail")).done;
    };
    const int before = done();
    typeAt(state, 2501, [&] {
        jobs.start();
        // The runner has begun once its first job is recorded.
        while (done() == before)
            QThread::msleep(5);
    });
    jobs.stop(library.get());
    const int ran = done() - before;
    state.counters["jobs_done"] = ran;
    if (velm::store::jobCounts(*library, {}).queued == 0)
        state.SkipWithError("the queue ran dry while typing: the measure no longer holds");
}

} // namespace

BENCHMARK(typeInAListNearTheEnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(typeInAParagraphInTheMiddle)->Unit(benchmark::kMicrosecond);
BENCHMARK(typeAtTheTop)->Unit(benchmark::kMicrosecond);
BENCHMARK(typeInAParagraphInTheMiddleWhileJobsDrain)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
