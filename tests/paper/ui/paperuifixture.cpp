/*
 * Builds what the paper editor's tests stand on: a note open in memory, records for its objects,
 * pictures behind a counted lookup, mouse events and a child process. OpenNote writes a whole
 * paper into its persistence and only then opens the session on it. The functions that make
 * shapes, strokes, text boxes and pictures return plain records, which belong to no note until put
 * adds them to a page.
 */
#include "paperuifixture.h"

#include "paper/model/livestroke.h"
#include "paper/model/papers.h"

#include <QApplication>
#include <QBuffer>
#include <QMouseEvent>
#include <QCoreApplication>
#include <QProcess>
#include <QImage>
#include <QTest>

namespace velm::testing::paperui {

namespace paper = velm::paper;

std::optional<velm::editor::ResourceInfo> CountingResources::resource(const QString &id)
{
    // Counted before the lookup, so requests for unknown ids show up in asked too.
    ++asked[id];
    const auto it = records.constFind(id);
    return it == records.cend() ? std::nullopt : std::optional(*it);
}

void CountingResources::addPicture(const QString &id, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed QVERIFY returns from this function only: no record is inserted, and the calling
    // test runs on with the failure noted.
    QVERIFY(image.save(&buffer, "PNG"));
    velm::editor::ResourceInfo info;
    info.id = id;
    info.kind = QStringLiteral("image");
    info.pixelWidth = width;
    info.pixelHeight = height;
    info.data = bytes;
    records.insert(id, info);
}

OpenNote::OpenNote(int pages, QSizeF size, const paper::PaperSession::Options &options)
{
    // Built as records and written once: a thousand pages added one edit at a time take minutes.
    paper::Paper paper = *paper::readPaper(*paper::paperBlock(paper::newDocument(QStringLiteral("letter"))));
    // Only adds pages; a request for fewer than the new document starts with removes none.
    while (int(paper.pages.size()) < pages)
        paper.pages.push_back(paper::newPage(paper));
    for (paper::PaperPage &page : paper.pages)
        page.size = size;
    // The stored document must be complete before openSession below, since the session is opened
    // on this persistence.
    persistence.document.type = QStringLiteral("doc");
    persistence.document.content = {paper::writePaper(paper)};
    session = paper::openSession(QStringLiteral("note"), persistence, options);
}

void OpenNote::put(const std::vector<paper::PaperObject> &objects, int page)
{
    document().addObjects(objects, pageId(page), QStringLiteral("Setup"));
    // Takes the "Setup" step away again, so that an undo in a test reaches only what the test
    // itself did.
    document().undoStack().clear();
}

paper::PaperShape rectShape(const QString &id, const QRectF &r, std::optional<QString> group)
{
    paper::PaperShape shape;
    shape.id = id;
    shape.shape = QStringLiteral("rect");
    // The corners go round from the top left, so neighbouring points share an edge.
    shape.points = {{r.left(), r.top()}, {r.right(), r.top()}, {r.right(), r.bottom()}, {r.left(), r.bottom()}};
    shape.color = QStringLiteral("#202020");
    shape.width = 2;
    shape.group = std::move(group);
    return shape;
}

paper::InkStroke stroke(const QString &id, const std::vector<QPointF> &points)
{
    paper::LiveStroke live(QStringLiteral("ballpoint"), QStringLiteral("#202020"), 2, std::nullopt, QStringLiteral("t"));
    std::vector<paper::StylusPoint> samples;
    double t = 0;
    for (const QPointF &p : points) {
        paper::StylusPoint s;
        s.x = p.x();
        s.y = p.y();
        // Times rise by 0.01 from one point to the next, the first being at 0.01, so no two
        // samples share a time.
        s.time = t += 0.01;
        samples.push_back(s);
    }
    live.add(samples, {});
    // The result is dereferenced without a check, so the points passed in have to be enough to
    // make a stroke.
    return *live.toStroke(id);
}

paper::PaperTextBox textBox(const QString &id, double x, double y, const QString &text, std::optional<QString> sticky)
{
    paper::PaperTextBox box;
    box.id = id;
    box.x = x;
    box.y = y;
    box.w = 200;
    box.sticky = std::move(sticky);
    // The text is passed as one line, so a line break in it does not start a second paragraph.
    box.content = paragraphs({text});
    return box;
}

paper::PaperImage picture(const QString &id, const QString &resourceId, const QRectF &r)
{
    paper::PaperImage image;
    image.id = id;
    image.resourceId = resourceId;
    image.x = r.x();
    image.y = r.y();
    image.w = r.width();
    image.h = r.height();
    return image;
}

std::vector<velm::doc::Node> paragraphs(const QStringList &lines)
{
    std::vector<velm::doc::Node> nodes;
    for (const QString &line : lines) {
        velm::doc::Node paragraph;
        paragraph.type = QStringLiteral("paragraph");
        // An empty line becomes a paragraph without children, not one that holds an empty text
        // node.
        if (!line.isEmpty()) {
            velm::doc::Node text;
            text.type = QStringLiteral("text");
            text.text = line;
            paragraph.content.push_back(text);
        }
        nodes.push_back(paragraph);
    }
    return nodes;
}

void sendMouse(QWidget *target, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, modifiers);
    // sendEvent delivers at once and returns after the handlers have run, so the event can live on
    // the stack and the caller can check the outcome directly.
    QApplication::sendEvent(target, &event);
}

void startChildToKill(QProcess &child, const char *variable, const QString &value)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(variable), value);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Killed on purpose: its leaks are no finding.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // Must be set before start, as a running process does not take up a changed environment.
    child.setProcessEnvironment(environment);
    // The same program runs without arguments, so the variable is what tells the child its part.
    // start does not wait; the caller has to wait for the child itself.
    child.start(QCoreApplication::applicationFilePath(), {});
}

} // namespace velm::testing::paperui
