/*
 * Turns a JSON fixture into a library note, opens it in a paper pane and drives that pane through
 * a fixed run of states, saving a picture of each. The placeholders for ink and the picture are
 * swapped for ids the library hands out before the note is prepared and created. Both colour
 * passes open the same note in a pane of their own and add to one failure counter. Steps within a
 * pass build on each other: zoom, page, tool and selection stay as the last step left them, so
 * moving a step changes the pictures after it.
 */
#include "harness/papershots.h"

#include "harness/picturesteps.h"
#include "harness/schemesteps.h"
#include "notes/resourcelibrary.h"
#include "paper/model/document.h"
#include "paper/model/paper.h"
#include "paper/model/session.h"
#include "paper/ui/canvas.h"
#include "paper/ui/editor.h"
#include "paper/ui/pane.h"
#include "paper/ui/toolbar.h"
#include "paper/ui/toolstate.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>

#include <memory>
#include <optional>
#include <variant>

namespace velm::app {

namespace {

// The picture the fixture's "pic-1" stands for: a sketch of the quay on a pale board.
std::optional<QByteArray> boardPicture()
{
    QImage image(640, 420, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the image is encoded, so all drawing is finished
        // by the time it is saved.
        QPainter painter(&image);
        QLinearGradient gradient(QPointF(0, 0), QPointF(640, 420));
        gradient.setColorAt(0, QColor(244, 241, 234));
        gradient.setColorAt(1, QColor(217, 228, 240));
        painter.fillRect(image.rect(), gradient);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(31, 58, 147), 6, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        const QPointF line[] = {{60, 330}, {220, 120}, {380, 280}, {560, 90}};
        painter.drawPolyline(line, 4);
        painter.setPen(QPen(QColor(198, 40, 40), 4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(380, 280), 26, 26);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

// The fixture made into a note of the library; nothing when it can't be read or isn't a note.
std::optional<QString> createFixtureNote(store::Library &library, const QString &fixturePath)
{
    QFile file(fixturePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject fixture = QJsonDocument::fromJson(file.readAll()).object();
    // As flat text the document can have its placeholders swapped by byte replacement at any
    // depth, without walking the nodes.
    QByteArray text = QJsonDocument(fixture.value(QStringLiteral("document")).toObject()).toJson(QJsonDocument::Compact);

    const QJsonObject entries = fixture.value(QStringLiteral("inkEntries")).toObject();
    for (auto entry = entries.constBegin(); entry != entries.constEnd(); ++entry) {
        std::vector<QByteArray> strokes;
        for (const QJsonValue &encoded : entry.value().toArray())
            strokes.push_back(QByteArray::fromBase64(encoded.toString().toLatin1()));
        // Sealing comes first because the chunk's id is known only afterwards. The key is replaced
        // wherever its bytes occur, so a key must not turn up in the fixture's other text.
        const store::SealedInkChunk chunk = library.sealInkChunk(strokes);
        text.replace(entry.key().toUtf8(), chunk.id.toUtf8());
    }

    const std::optional<QByteArray> board = boardPicture();
    if (!board)
        return std::nullopt;
    QBuffer boardBytes;
    // QBuffer ignores setData while it is open, so the data goes in before the open.
    boardBytes.setData(*board);
    if (!boardBytes.open(QIODevice::ReadOnly))
        return std::nullopt;
    const store::Resource resource =
        library.addResource(boardBytes, QStringLiteral("board.png"), QString(), QString(), QString());
    // The quotes belong to the pattern, so only the whole string matches: "pic-1" is replaced,
    // while "pic-12" would stay as it is.
    text.replace(QByteArrayLiteral("\"pic-1\""), '"' + resource.id.toUtf8() + '"');

    const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(QJsonDocument::fromJson(text).object());
    if (!prepared)
        return std::nullopt;
    return library.createNote(library.defaultNotebookId(), fixture.value(QStringLiteral("title")).toString(), prepared)
        .id;
}

// Points into the session's own page list, so the pointer holds only while that list is unchanged;
// fetch it anew for each step. Null when the note has too few pages.
const paper::PaperPage *pageAt(const paperui::PaperEditor &editor, size_t index)
{
    const std::vector<paper::PaperPage> &pages = editor.session().document().paper().pages;
    return index < pages.size() ? &pages[index] : nullptr;
}

// Returns a copy, which stays usable after the document changes; empty when there is no such page.
QString pageIdAt(const paperui::PaperEditor &editor, size_t index)
{
    const paper::PaperPage *page = pageAt(editor, index);
    return page ? page->id : QString();
}

// The pictures of one pane in one pass; the dark pass takes only the first.
void takePanePictures(paperui::PaperPaneWidget &pane, bool dark, const WidgetShot &shot)
{
    paperui::PaperEditor &editor = pane.paperEditor();
    paperui::PaperCanvas &canvas = *pane.canvas();
    const QString firstPage = pageIdAt(editor, 0);

    editor.setZoom(1);
    editor.goToPage(firstPage);
    shot(pane, dark ? "pane-dark" : "pane");
    if (dark)
        return;

    editor.setZoom(2);
    canvas.zoomAt(2, canvas.mapFromPage(firstPage, QPointF(60, 100)));
    // Measured after the zoom, this is where page point (40, 80) lies in the view. Adding it to
    // the scroll values brings that point to the top left: with the horizontal bar at 500 and
    // corner.x() at 120, the bar moves to 620. A scroll bar clamps to its range, so near an edge
    // the point may stop short.
    const QPointF corner = canvas.mapFromPage(firstPage, QPointF(40, 80));
    canvas.horizontalScrollBar()->setValue(int(canvas.horizontalScrollBar()->value() + corner.x()));
    canvas.verticalScrollBar()->setValue(int(canvas.verticalScrollBar()->value() + corner.y()));
    shot(pane, "zoom");

    const QString secondPage = pageIdAt(editor, 1);
    editor.goToPage(secondPage);
    editor.resetZoom();
    // Going to the page again settles the position at the new zoom, whatever the zoom change did
    // to the scrolling.
    editor.goToPage(secondPage);
    shot(pane, "shapes");

    editor.setZoom(1);
    editor.goToPage(firstPage);
    editor.tools().setTool(int(paperui::Tool::Lasso));
    QList<QString> strokes;
    if (const paper::PaperPage *page = pageAt(editor, 0)) {
        for (const paper::PaperObject &object : page->objects) {
            // Only ink strokes are gathered; text boxes and other objects on the page stay out of
            // the selection.
            if (std::holds_alternative<paper::InkStroke>(object))
                strokes.append(object.id());
        }
    }
    editor.select(strokes, firstPage);
    QCoreApplication::processEvents();
    shot(pane, "lasso");

    // Drops the lasso selection so that it doesn't show in the text box picture.
    editor.select({}, QString());
    std::optional<paper::PaperTextBox> sticky;
    if (const paper::PaperPage *page = pageAt(editor, 0)) {
        for (const paper::PaperObject &object : page->objects) {
            const auto *box = std::get_if<paper::PaperTextBox>(&object);
            if (box && box->sticky) {
                // The first sticky box is copied out, so editing doesn't depend on a pointer into
                // the page's objects.
                sticky = *box;
                break;
            }
        }
    }
    // Without a sticky box on the first page the picture is still taken, just with no text being
    // edited.
    if (sticky)
        editor.beginTextEditing(*sticky, firstPage);
    QCoreApplication::processEvents();
    shot(pane, "textbox");

    editor.endTextEditing();
    editor.tools().setTool(int(paperui::Tool::Pen));
    QCoreApplication::processEvents();
    shot(*pane.toolBar(), "toolbar");

    const QString penName = paperui::toolName(int(paperui::Tool::Pen));
    for (QToolButton *button : pane.toolBar()->findChildren<QToolButton *>()) {
        // The pen button is recognised by its accessible name, which must equal toolName's text
        // for the pen; tool buttons without a menu are passed over.
        if (!button->menu() || button->accessibleName() != penName)
            continue;
        QMenu *menu = button->menu();
        // Unlike exec, popup returns at once, which leaves this code free to grab the menu while
        // it is open.
        menu->popup(button->mapToGlobal(button->rect().bottomLeft()));
        QCoreApplication::processEvents();
        shot(*menu, "pen-menu");
        menu->hide();
    }

    QCoreApplication::processEvents();
    shot(*pane.pageSidebar(), "sidebar");

    auto menu = std::make_unique<QMenu>();
    pane.fillMenu(menu.get());
    menu->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    shot(*menu, "menu");
    menu->hide();
}

} // namespace

QString paperFixturePath()
{
    // The macro must expand to a string literal, so the path is fixed when the program is built.
    return QStringLiteral(VELMORA_PAPER_FIXTURE);
}

int paperScreenshots(store::Library &library, const QString &folder)
{
    return paperScreenshotsFrom(library, folder, paperFixturePath());
}

int paperScreenshotsFrom(store::Library &library, const QString &folder, const QString &fixturePath)
{
    const std::optional<QString> noteId = createFixtureNote(library, fixturePath);
    if (!noteId)
        return 1;

    // The resources, the tool state and the counter are declared before the panes and the step
    // that refer to them, and so outlive them.
    ResourceLibrary resources(library);
    paperui::PaperToolState tools(false);
    int failures = 0;
    const WidgetShot shot = paperShot(folder, failures);
    for (const bool dark : {false, true}) {
        // The scheme is set before the pane is built, so the pane is created under the colours it
        // is pictured in.
        useColorScheme(dark ? platform::ColorScheme::Dark : platform::ColorScheme::Light);
        auto pane = std::make_unique<paperui::PaperPaneWidget>(library, &resources, library.note(*noteId), true,
                                                               &tools, paper::PaperAutosave::Timing{100, 400, 2000});
        pane->setPageSidebarVisible(true);
        pane->resize(1360, 900);
        pane->show();
        QCoreApplication::processEvents();
        takePanePictures(*pane, dark, shot);
        pane.reset();
    }
    useColorScheme(platform::ColorScheme::Light);
    return failures;
}

} // namespace velm::app
