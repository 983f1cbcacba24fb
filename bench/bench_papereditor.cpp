// The paper editor on a full page: 5,000 objects (the limit of a page), 50 of them pictures.
//
// Goals: selectAll, selectionBounds, a nudge of everything selected and the editor's handling of
// the change that nudge makes each under 50 ms; each picture is decoded once however often the
// pictures in view are loaded (the counter "decodesPerPicture" must stay 1).

#include "document/ids.h"
#include "editor/core/atoms/resourceprovider.h"
#include "paper/model/livestroke.h"
#include "paper/model/papers.h"
#include "paper/model/session.h"
#include "paper/ui/editor.h"
#include "widgetbenchmarks.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

namespace velm::paperui {
class PaperEditorTestAccess {
public:
    static void documentChanged(PaperEditor &editor, const velm::paper::PaperDocument::Change &change)
    {
        editor.onDocumentChanged(change);
    }
};
} // namespace velm::paperui

namespace {

using namespace velm::paper;
using velm::paperui::PaperEditor;
using velm::paperui::PaperToolState;

class Pictures final : public velm::editor::ResourceProvider {
public:
    velm::editor::ResourceEvents &events() override { return m_events; }
    bool allowsRemoteImage(const QString &) override { return false; }
    void fetchRemoteImages(const QList<QPair<QString, velm::html::PastedImage>> &, const QString &) override {}
    QHash<QString, velm::html::PastedImage> failedRemoteImages() override { return {}; }
    void forgetFailedRemoteImages(const QSet<QString> &) override {}
    std::optional<velm::editor::ResourceInfo> resource(const QString &id) override
    {
        ++asked;
        velm::editor::ResourceInfo info;
        info.id = id;
        info.kind = QStringLiteral("image");
        info.data = png;
        return info;
    }
    std::optional<velm::editor::ResourceInfo> importFile(const QString &) override { return std::nullopt; }
    std::optional<velm::editor::ResourceInfo> importData(const QByteArray &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    void open(const QString &) override {}
    void saveAs(const QString &, QWidget *) override {}
    std::optional<QString> exportCopy(const QString &, QWidget *) override { return std::nullopt; }
    velm::editor::TextState textState(const QString &) override { return velm::editor::TextState::none; }
    void copyText(const QString &, QWidget *) override {}
    void retryImport(const QString &) override {}

    QByteArray png;
    int asked = 0;

private:
    velm::editor::ResourceEvents m_events;
};

class Memory final : public PaperPersistence {
public:
    Base loadBase(const QString &) override { return {document, 1}; }
    std::vector<JournalEntry> journal(const QString &) override { return {}; }
    void appendJournal(const QString &, const std::vector<JournalEntry> &) override {}
    SaveOutcome saveBase(const QString &, const velm::doc::Node &, int, std::optional<qint64>) override
    {
        return {1, false, std::nullopt};
    }
    velm::doc::Node document;
};

// The full page: 4,950 strokes of 20 points and 50 pictures, spread over a letter page.
struct FullPage {
    FullPage()
    {
        QImage image(800, 600, QImage::Format_RGB32);
        image.fill(Qt::darkYellow);
        QBuffer buffer(&pictures.png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");

        Paper paper = *readPaper(*paperBlock(newDocument(QStringLiteral("letter"))));
        PaperPage &page = paper.pages.front();
        for (int i = 0; i < 4950; ++i) {
            LiveStroke live(QStringLiteral("ballpoint"), QStringLiteral("#202020"), 1.2, std::nullopt, QStringLiteral("t"));
            std::vector<StylusPoint> points;
            const double x = 20 + (i % 70) * 8;
            const double y = 20 + (i / 70) * 10;
            for (int k = 0; k < 20; ++k) {
                StylusPoint p;
                p.x = x + k * 0.3;
                p.y = y + (k % 4);
                p.time = k * 0.01;
                points.push_back(p);
            }
            live.add(points, {});
            page.objects.push_back(*live.toStroke(velm::ids::newId()));
        }
        for (int i = 0; i < 50; ++i) {
            PaperImage picture;
            picture.id = velm::ids::newId();
            picture.resourceId = QStringLiteral("picture%1").arg(i);
            picture.x = 10 + (i % 10) * 55;
            picture.y = 600 + (i / 10) * 35;
            picture.w = 50;
            picture.h = 30;
            page.objects.push_back(picture);
        }
        velm::doc::Node document;
        document.type = QStringLiteral("doc");
        document.content.push_back(writePaper(paper));
        persistence.document = document;
        session = openSession(QStringLiteral("bench"), persistence, {});
        editor = std::make_unique<PaperEditor>(*session, tools, true, &pictures);
    }

    Memory persistence;
    Pictures pictures;
    PaperToolState tools{false};
    std::unique_ptr<PaperSession> session;
    std::unique_ptr<PaperEditor> editor;
};

// Kept to the end of the process: the session must not outlive the application it was made in.
FullPage &fullPage()
{
    static FullPage *page = new FullPage;
    return *page;
}

void BM_SelectAll(benchmark::State &state)
{
    FullPage &page = fullPage();
    for (auto _ : state) {
        page.editor->selectAll();
        state.PauseTiming();
        page.editor->clearSelection();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond);

void BM_SelectionBounds(benchmark::State &state)
{
    FullPage &page = fullPage();
    page.editor->selectAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(page.editor->selectionBounds());
}
BENCHMARK(BM_SelectionBounds)->Unit(benchmark::kMillisecond);

// The whole nudge: building the moves, checking them, applying, and every subscriber's work.
void BM_NudgeAll(benchmark::State &state)
{
    FullPage &page = fullPage();
    page.editor->selectAll();
    for (auto _ : state) {
        page.editor->nudge(1, 0);
        state.PauseTiming();
        page.session->document().undoStack().clear();
        state.ResumeTiming();
    }
    state.counters["selected"] = double(page.editor->selection().size());
}
BENCHMARK(BM_NudgeAll)->Unit(benchmark::kMillisecond);

// The editor's part of that nudge's change alone.
void BM_DocumentChangedAfterNudge(benchmark::State &state)
{
    FullPage &page = fullPage();
    page.editor->selectAll();
    std::optional<PaperDocument::Change> last;
    const int id = page.session->document().subscribe([&](const PaperDocument::Change &c) { last = c; });
    page.editor->nudge(1, 0);
    page.session->document().unsubscribe(id);
    for (auto _ : state)
        velm::paperui::PaperEditorTestAccess::documentChanged(*page.editor, *last);
    state.counters["ops"] = double(last->ops.size());
}
BENCHMARK(BM_DocumentChangedAfterNudge)->Unit(benchmark::kMillisecond);

void BM_LoadPicturesAgain(benchmark::State &state)
{
    FullPage &page = fullPage();
    page.editor->loadVisiblePictures();
    for (auto _ : state)
        page.editor->loadVisiblePictures();
    state.counters["decodesPerPicture"] = page.pictures.asked / 50.0;
    if (page.pictures.asked != 50)
        state.SkipWithError("a picture was read more than once");
}
BENCHMARK(BM_LoadPicturesAgain)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
