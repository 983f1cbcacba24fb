/*
 * Carries out the page-level commands of the paper editor, moves between pages, changes the zoom,
 * and puts pages and objects into words for announcements and accessibility. The page commands
 * return early on a read-only editor and make their change inside tryEdit, where a refusal is
 * thrown as OpError; attribute changes go through updatePageChecked, which tries them on a copy
 * first. Adding, duplicating and stepping end in goToPage, which sets the current page, scrolls
 * the viewport if there is one, and announces the page in describePage's words. Zoom runs two
 * ways: setZoom pushes a value to the viewport, while viewportZoomed takes one over from it. The
 * describing functions read only what they are given, and the sidebar uses describePage for its
 * rows too.
 */
#include "paper/ui/editor.h"

#include "document/ids.h"
#include "document/paperrules.h"
#include "paper/model/outlines.h"
#include "paper/model/pagetiles.h"
#include "paper/model/papers.h"
#include "paper/ui/editlimits.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace velm::paperui {

namespace paper = velm::paper;
using paper::PaperObject;
using paper::PaperPage;

namespace {

// A step this close above or below the zoom counts as reached, so a zoom that is a step give or
// take rounding moves on to the next one.
constexpr double zoomStepSlack = 0.001;

// Page labels are one line of at most this many characters.
constexpr qsizetype longestPageLabel = 80;

// What a typed or pasted name becomes as a page label: one line, no control characters (the
// store refuses them), at most 80 characters and never half a surrogate pair.
QString pageLabelFrom(const QString &name)
{
    QString label = name.trimmed();
    for (QChar &ch : label) {
        const char16_t u = ch.unicode();
        // Unwanted characters are replaced one for one, so a carriage return and line feed inside
        // a name become two spaces and the length stays the same.
        if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029)
            ch = QLatin1Char(' ');
    }
    if (label.size() > longestPageLabel) {
        label.truncate(longestPageLabel);
        // The cut counts UTF-16 units. If unit 80 is the first half of a pair, its second half was
        // unit 81 and is already gone, so the label ends at 79 units.
        if (label.back().isHighSurrogate())
            label.chop(1);
    }
    return label;
}

// Zero-based position of the page among all pages, or -1 when the id is unknown. Callers must test
// for -1 before they turn the result into an unsigned index.
int pageIndex(const std::vector<PaperPage> &pages, const QString &pageId)
{
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].id == pageId)
            return int(i);
    }
    return -1;
}

// The copy takes new ids throughout; objects grouped together stay grouped together, in a
// group of their own.
PaperPage copyOfPage(const PaperPage &source)
{
    // What isn't given a new id below, such as the label, the bookmark and the order of the
    // objects, carries over from the source.
    PaperPage copy = source;
    copy.id = velm::ids::newId();
    QHash<QString, QString> groups;
    for (PaperObject &object : copy.objects) {
        // The cast hands std::visit the variant that PaperObject is built on. The generic lambda
        // needs an id and an optional group in every kind of object.
        std::visit(
            [&](auto &item) {
                item.id = velm::ids::newId();
                if (item.group) {
                    // The first object of a group creates the new group id and later ones look it
                    // up: groups a, a, b become x, x, y. Ungrouped objects stay ungrouped.
                    auto it = groups.find(*item.group);
                    if (it == groups.end())
                        it = groups.insert(*item.group, velm::ids::newId());
                    item.group = *it;
                }
            },
            static_cast<PaperObject::variant &>(object));
    }
    return copy;
}

} // namespace

// ---- Pages -------------------------------------------------------------------------------------

void PaperEditor::updatePageChecked(const QString &pageId, const QString &label,
                                    const std::function<void(PaperPage &)> &edit)
{
    // The edit function runs twice, first on a copy and then on the document's own page. It must
    // therefore give the same result both times, keep no state between runs, and not rely on the
    // page's objects, which the copy lacks. Call this inside tryEdit, since it throws.
    const PaperPage *before = page(pageId);
    if (!before)
        throw paper::ops::OpError("no such page");
    PaperPage after = *before;
    // Only the page's attributes are compared and written here, so the trial copy doesn't need its
    // ink and pictures.
    after.objects.clear();
    edit(after);
    // Every attribute of the page as it would be, checked against the page as it is.
    checkEditFits(m_session.document(),
                  {paper::ops::updatePage(pageId, paper::writePage(after).attrs.value_or(QJsonObject()))});
    // Reached only when the check above did not throw, so a refused edit leaves the document
    // untouched.
    m_session.document().updatePage(pageId, label, edit);
}

void PaperEditor::addPage()
{
    if (!m_editable)
        return;
    const PaperPage *current = currentPage();
    const QString afterId = current ? current->id : QString();
    // Filled inside the edit and read only after tryEdit reports success.
    QString added;
    if (tryEdit([&] {
            paper::PaperDocument &document = m_session.document();
            // A note past the page limit could never be saved again.
            if (qsizetype(document.paper().pages.size()) >= velm::paper::kMaxPages)
                throw paper::ops::OpError("A paper has at most 1000 pages");
            added = document.addPage(afterId, {}).id;
        }))
        goToPage(added);
}

void PaperEditor::deletePage(const QString &pageId)
{
    // The last remaining page can't be deleted; the request is dropped without a message.
    const auto &pages = m_session.document().paper().pages;
    if (!m_editable || pages.size() < 2)
        return;
    // Looked up before the deletion, because the id can't be found afterwards and the position
    // decides which page becomes current.
    const int index = pageIndex(pages, pageId);
    if (!tryEdit([&] {
            if (index < 0)
                throw paper::ops::OpError("no such page");
            m_session.document().deletePage(pageId);
        }))
        return;
    const auto &left = m_session.document().paper().pages;
    // The page that moved into the gap becomes current, or the new last page if the end was
    // deleted. Deleting index 4 of five pages leaves four, and min(4, 3) picks index 3.
    if (!left.empty())
        setCurrentPage(left[std::size_t(std::min(index, int(left.size()) - 1))].id);
}

void PaperEditor::duplicatePage(const QString &pageId)
{
    const auto &pages = m_session.document().paper().pages;
    const int index = pageIndex(pages, pageId);
    if (!m_editable || index < 0)
        return;
    // Copied before the commit, so the new id is known for goToPage and the source is read while
    // the page list is still unchanged. The copy goes right behind its source: a page at index 2
    // gets its copy at index 3.
    const PaperPage copy = copyOfPage(pages[std::size_t(index)]);
    if (tryEdit([&] {
            commitChecked(QStringLiteral("Duplicate Page"),
                          {paper::ops::insertPage(qint32(index + 1), paper::writePage(copy))});
        }))
        goToPage(copy.id);
}

void PaperEditor::movePage(const QString &pageId, int index)
{
    if (!m_editable)
        return;
    tryEdit([&] {
        if (!page(pageId))
            throw paper::ops::OpError("no such page");
        // The index is passed on as given. The sidebar sends the place the page has once it is
        // taken out of the list: a drag from row 1 to before row 4 arrives as 3.
        m_session.document().movePage(pageId, index);
    });
}

void PaperEditor::renamePage(const QString &pageId, const QString &name)
{
    if (!m_editable)
        return;
    // A name of nothing but spaces trims to empty, which removes the label instead of storing an
    // empty one.
    const QString label = pageLabelFrom(name);
    tryEdit([&] {
        updatePageChecked(pageId, QStringLiteral("Rename Page"), [&](PaperPage &target) {
            target.label = label.isEmpty() ? std::nullopt : std::optional(label);
        });
    });
}

void PaperEditor::setPage(const QString &pageId, const std::optional<QString> &templateName,
                          const std::optional<QString> &tint, const std::optional<double> &spacing,
                          const std::optional<bool> &margin)
{
    if (!m_editable)
        return;
    // An argument that is not given leaves its attribute alone, so one call can change the tint
    // and keep the template, spacing and margin.
    tryEdit([&] {
        updatePageChecked(pageId, QStringLiteral("Page Style"), [&](PaperPage &target) {
            // Blank and white are what an absent template and tint mean: they are never stored.
            if (templateName)
                target.templateName = *templateName == QLatin1String("blank") ? std::nullopt : templateName;
            if (tint)
                target.tint = *tint == QLatin1String("white") ? std::nullopt : tint;
            if (spacing)
                target.spacing = spacing;
            if (margin)
                target.margin = *margin;
        });
    });
}

void PaperEditor::toggleBookmark(const QString &pageId)
{
    const PaperPage *target = page(pageId);
    if (!m_editable || !target)
        return;
    // Chosen from the state before the flip, so the label names what the edit does.
    const QString label = target->bookmark ? QStringLiteral("Remove Bookmark") : QStringLiteral("Bookmark Page");
    tryEdit([&] {
        updatePageChecked(pageId, label, [](PaperPage &changed) { changed.bookmark = !changed.bookmark; });
    });
}

std::vector<const PaperPage *> PaperEditor::visiblePages() const
{
    // The pointers lead into the document's own page list and hold only until that list changes.
    // Fetch them again after an edit, as the sidebar does for each slice of its fill.
    std::vector<const PaperPage *> shown;
    for (const PaperPage &each : m_session.document().paper().pages) {
        if (!bookmarkedOnly || each.bookmark)
            shown.push_back(&each);
    }
    return shown;
}

// ---- Navigation --------------------------------------------------------------------------------

void PaperEditor::goToPage(const QString &pageId)
{
    const auto &pages = m_session.document().paper().pages;
    // The position counts all pages, so the announced number stays the same while only bookmarked
    // pages are listed.
    const int index = pageIndex(pages, pageId);
    if (index < 0)
        return;
    setCurrentPage(pageId);
    if (m_viewport)
        m_viewport->showPage(pageId);
    // The page asked for, even when scrolling there has already made another page current.
    emit announce(describePage(pages[std::size_t(index)], index, int(pages.size())));
}

void PaperEditor::stepPage(int delta)
{
    const auto &pages = m_session.document().paper().pages;
    // Without this, the clamp below would get an upper bound of -1 under its lower bound of 0,
    // which is undefined.
    if (pages.empty())
        return;
    // Added in 64 bits so that a large delta can't overflow. With ten pages, index 8 and a delta
    // of 5, the 13 is clamped to 9.
    const qint64 wanted = qint64(currentPageIndex()) + delta;
    const auto index = std::size_t(std::clamp<qint64>(wanted, 0, qint64(pages.size()) - 1));
    goToPage(pages[index].id);
}

// ---- Zoom --------------------------------------------------------------------------------------

void PaperEditor::setZoom(double zoom)
{
    // Stored before the viewport is told: should the viewport report the same value back through
    // viewportZoomed, it equals m_zoom and ends there without a second signal.
    m_zoom = paper::clampZoom(zoom);
    if (m_viewport)
        m_viewport->setZoom(m_zoom);
    emit zoomChanged(m_zoom);
}

void PaperEditor::viewportZoomed(double zoom)
{
    // This direction never calls the viewport's setZoom, so the two can't keep setting each other
    // off.
    const double limited = paper::clampZoom(zoom);
    if (limited == m_zoom)
        return;
    m_zoom = limited;
    emit zoomChanged(m_zoom);
}

void PaperEditor::resetZoom()
{
    if (m_viewport) {
        // This path sets neither m_zoom nor the signal itself; viewportZoomed is where a zoom
        // reached by the viewport is taken over.
        m_viewport->zoomToFit();
        return;
    }
    m_zoom = paper::clampZoom(1.0);
    emit zoomChanged(m_zoom);
}

void PaperEditor::zoomIn()
{
    const double current = m_zoom;
    // Relies on zoomSteps rising from front to back. If 1 and 1.25 were neighbouring steps, a zoom
    // of 0.99 would go to 1, but 0.9995 would go to 1.25, because 1 is not above 1.0005. Past the
    // last step the zoom settles on that step.
    const auto next = std::find_if(zoomSteps.cbegin(), zoomSteps.cend(),
                                   [&](double step) { return step > current + zoomStepSlack; });
    setZoom(next == zoomSteps.cend() ? zoomSteps.back() : *next);
}

void PaperEditor::zoomOut()
{
    const double current = m_zoom;
    // Searched from the back, so the first match is the largest step clearly below the zoom.
    const auto previous = std::find_if(zoomSteps.crbegin(), zoomSteps.crend(),
                                       [&](double step) { return step < current - zoomStepSlack; });
    setZoom(previous == zoomSteps.crend() ? zoomSteps.front() : *previous);
}

// ---- Descriptions ------------------------------------------------------------------------------

QString PaperEditor::describePage(const PaperPage &page, int index, int pageCount)
{
    // The index is zero-based and the text counts from one. Index 2 of 12 with the label Biology,
    // a ruled template and no objects gives "Page 3 of 12, Biology, ruled, empty".
    QStringList parts{QStringLiteral("Page %1 of %2").arg(index + 1).arg(pageCount)};
    if (page.label)
        parts.append(*page.label);
    parts.append(templateDisplayName(page.templateName));
    if (page.bookmark)
        parts.append(QStringLiteral("bookmarked"));
    qsizetype strokes = 0, boxes = 0, stickies = 0, shapes = 0, pictures = 0;
    for (const PaperObject &object : page.objects) {
        // Whatever is not ink, a shape or a text box counts as a picture, so a new kind of object
        // needs a branch of its own here.
        if (std::holds_alternative<paper::InkStroke>(object))
            ++strokes;
        else if (std::holds_alternative<paper::PaperShape>(object))
            ++shapes;
        else if (const auto *box = std::get_if<paper::PaperTextBox>(&object))
            ++(box->sticky ? stickies : boxes);
        else
            ++pictures;
    }
    // The order of this table is the order in which the counts are spoken; kinds with none are
    // left out.
    const std::pair<qsizetype, std::pair<const char *, const char *>> counts[] = {
        {strokes, {"ink stroke", "ink strokes"}}, {boxes, {"text box", "text boxes"}},
        {stickies, {"sticky note", "sticky notes"}}, {shapes, {"shape", "shapes"}},
        {pictures, {"picture", "pictures"}},
    };
    for (const auto &[n, words] : counts) {
        if (n > 0)
            parts.append(countPhrase(n, QLatin1String(words.first), QLatin1String(words.second)));
    }
    if (page.objects.empty())
        parts.append(QStringLiteral("empty"));
    return parts.join(QStringLiteral(", "));
}

QString PaperEditor::templateDisplayName(const std::optional<QString> &templateName)
{
    // An absent template turns into an empty name and, like a name not listed here, ends up as
    // "blank".
    const QString name = templateName.value_or(QString());
    if (name == QLatin1String("ruled"))
        return QStringLiteral("ruled");
    if (name == QLatin1String("grid"))
        return QStringLiteral("grid");
    if (name == QLatin1String("dot"))
        return QStringLiteral("dotted");
    if (name == QLatin1String("engineering"))
        return QStringLiteral("engineering grid");
    return QStringLiteral("blank");
}

QString PaperEditor::shapeDisplayName(const QString &name)
{
    if (name == QLatin1String("line"))
        return QStringLiteral("Line");
    if (name == QLatin1String("arrow"))
        return QStringLiteral("Arrow");
    if (name == QLatin1String("rect"))
        return QStringLiteral("Rectangle");
    if (name == QLatin1String("ellipse"))
        return QStringLiteral("Ellipse");
    if (name == QLatin1String("triangle"))
        return QStringLiteral("Triangle");
    if (name == QLatin1String("diamond"))
        return QStringLiteral("Diamond");
    return QStringLiteral("Shape");
}

std::pair<QString, QString> PaperEditor::directionWords(double dx, double dy)
{
    // A direction counts as straight when one axis is at least twice the other: (10, 4) reads left
    // to right, while (10, 6) is diagonal. Two equal points give (0, 0), which also reads left to
    // right.
    if (std::abs(dx) >= 2 * std::abs(dy))
        return dx >= 0 ? std::pair{QStringLiteral("left"), QStringLiteral("right")}
                       : std::pair{QStringLiteral("right"), QStringLiteral("left")};
    if (std::abs(dy) >= 2 * std::abs(dx))
        return dy >= 0 ? std::pair{QStringLiteral("top"), QStringLiteral("bottom")}
                       : std::pair{QStringLiteral("bottom"), QStringLiteral("top")};
    // Y grows downwards, so a positive dy starts at the top. The end is the opposite corner: (10,
    // -6) runs from "bottom left" to "top right".
    const QString start = QLatin1String(dy >= 0 ? "top " : "bottom ") + QLatin1String(dx >= 0 ? "left" : "right");
    const QString end = QLatin1String(dy >= 0 ? "bottom " : "top ") + QLatin1String(dx >= 0 ? "right" : "left");
    return {start, end};
}

QString PaperEditor::describeShape(const paper::PaperShape &shape)
{
    QString text = shapeDisplayName(shape.shape);
    // The sizes are tested before the coordinates are read. A line or arrow without exactly two
    // points of two numbers gets its name alone.
    if ((shape.shape == QLatin1String("line") || shape.shape == QLatin1String("arrow")) && shape.points.size() == 2 &&
        shape.points[0].size() == 2 && shape.points[1].size() == 2) {
        const auto [from, to] =
            directionWords(shape.points[1][0] - shape.points[0][0], shape.points[1][1] - shape.points[0][1]);
        text += QStringLiteral(" from ") + from + QStringLiteral(" to ") + to;
    }
    if (shape.sourceInk)
        text += QStringLiteral(", recognised from ink");
    return text;
}

QString PaperEditor::describeObject(const PaperObject &object)
{
    if (const auto *stroke = std::get_if<paper::InkStroke>(&object))
        return stroke->brush == QLatin1String("highlighter") ? QStringLiteral("Highlight")
                                                             : QStringLiteral("Handwriting stroke");
    if (const auto *shape = std::get_if<paper::PaperShape>(&object))
        return describeShape(*shape);
    if (const auto *box = std::get_if<paper::PaperTextBox>(&object)) {
        QString text = paper::textBoxPlainText(*box);
        if (text.isEmpty())
            text = QStringLiteral("empty");
        // The sticky value is both the mark that the box is a sticky note and a word in its
        // description.
        if (box->sticky)
            return QStringLiteral("Sticky note, ") + *box->sticky + QStringLiteral(": ") + text;
        return QStringLiteral("Text box: ") + text;
    }
    // std::get throws if the object is any other kind, so a new kind must be handled before this
    // line.
    const auto &picture = std::get<paper::PaperImage>(object);
    return picture.alt ? QStringLiteral("Picture: ") + *picture.alt : QStringLiteral("Picture");
}

std::vector<PaperEditor::AccessibleElement> PaperEditor::accessibleElements(const PaperPage &page,
                                                                            const paper::GeometryContext &context)
{
    std::vector<AccessibleElement> elements;
    // Strokes are gathered into one element that carries all their ids, so a page of handwriting
    // isn't read out stroke by stroke. They are copied because objectsBounds takes a list of
    // objects.
    std::vector<PaperObject> strokes;
    struct Placed {
        // Points into the page passed in, so the page must stay unchanged until the elements are
        // built.
        const PaperObject *object;
        QRectF bounds;
    };
    std::vector<Placed> others;
    for (const PaperObject &object : page.objects) {
        if (std::holds_alternative<paper::InkStroke>(object))
            strokes.push_back(object);
        else
            others.push_back({&object, paper::objectBounds(object, context)});
    }
    if (!strokes.empty()) {
        // If no bounds can be found for the strokes, the handwriting element is left out.
        if (const std::optional<QRectF> bounds = paper::objectsBounds(strokes, context)) {
            QList<QString> ids;
            for (const PaperObject &stroke : strokes)
                ids.append(stroke.id());
            elements.push_back({QStringLiteral("Handwriting, ") +
                                    countPhrase(qsizetype(strokes.size()), QStringLiteral("stroke"),
                                                QStringLiteral("strokes")),
                                *bounds, ids});
        }
    }
    // Rows first, tops within a point of each other count as one row, then left to right.
    std::stable_sort(others.begin(), others.end(), [](const Placed &a, const Placed &b) {
        const double top = a.bounds.top();
        const double otherTop = b.bounds.top();
        if (top < otherTop - 1)
            return true;
        if (std::abs(top - otherTop) <= 1)
            return a.bounds.left() < b.bounds.left();
        return false;
    });
    for (const Placed &placed : others)
        elements.push_back({describeObject(*placed.object), placed.bounds, {placed.object->id()}});
    return elements;
}

QString describeObject(const PaperObject &object)
{
    // The class name is required: without it, this function would call itself without end.
    return PaperEditor::describeObject(object);
}

QString describeShape(const paper::PaperShape &shape)
{
    return PaperEditor::describeShape(shape);
}

} // namespace velm::paperui
