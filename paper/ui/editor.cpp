/*
 * Carries out the user's actions on a paper note as labelled commits to the session's document,
 * and keeps the selection, the gesture, the open text box and the decoded pictures in step with
 * it. An action builds its operations from the selected ids inside tryEdit, and commitChecked
 * tests them before they go in. The way back is onDocumentChanged, which repairs the current page
 * and the selection, loads pictures and emits changed. Selections are held as ids and the open
 * text box as a copy, so both outlast changes to the objects they stand for. Typed text reaches
 * the document when endTextEditing runs, which undo and redo do first.
 */
#include "paper/ui/editor.h"

#include "document/ids.h"
#include "editor/core/atoms/resourceprovider.h"
#include "paper/model/builders.h"
#include "paper/model/outlines.h"
#include "paper/model/papers.h"
#include "paper/ui/editlimits.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace velm::paperui {

namespace paper = velm::paper;
using paper::PaperObject;
using paper::PaperPage;
using paper::PaperTextBox;

namespace {

// Pictures larger than this are decoded scaled down: the canvas never shows more.
constexpr int largestPictureSide = 2048;

// Drops the projective column of the matrix, which translations and rotations leave at 0, 0, 1.
paper::Affine toAffine(const QTransform &t)
{
    return paper::Affine{t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
}

bool isTextBox(const PaperObject &object)
{
    return std::holds_alternative<PaperTextBox>(object);
}

} // namespace

QString countPhrase(qsizetype n, const QString &singular, const QString &plural)
{
    if (n == 1)
        return QStringLiteral("1 ") + singular;
    return QString::number(n) + QLatin1Char(' ') + plural;
}

// Wraps the nodes in a throwaway box to use the same text extraction as real boxes. Only line
// breaks are taken out, so a single space counts as text.
bool contentIsBlank(const std::vector<velm::doc::Node> &content)
{
    PaperTextBox box;
    box.content = content;
    return paper::textBoxPlainText(box).remove(QLatin1Char('\n')).isEmpty();
}

PaperEditor::PaperEditor(paper::PaperSession &session, PaperToolState &tools, bool editable,
                         velm::editor::ResourceProvider *resources, QObject *parent)
    : QObject(parent), m_session(session), m_tools(tools), m_editable(editable), m_resources(resources)
{
    const auto &pages = session.document().paper().pages;
    // In a note without pages the id stays empty, and currentPage returns null.
    if (!pages.empty())
        m_currentPageId = pages.front().id;
    m_subscription = session.document().subscribe(
        [this](const paper::PaperDocument::Change &change) { onDocumentChanged(change); });
    // Both handlers are set by plain assignment, so a session serves one editor at a time. A
    // picture not decoded yet comes back from the loader as a null image.
    session.onDamage = [this](const paper::PaperDamage &damage) { emit damaged(damage); };
    // Drawing only looks decoded pictures up: files are read when pages come into view.
    session.renderer().pictureLoader = [this](const QString &resourceId) { return m_pictures.value(resourceId); };
}

// The session outlives the editor and its three callbacks capture this, so each must be taken out
// here or the next change would call into a destroyed object.
PaperEditor::~PaperEditor()
{
    m_session.document().unsubscribe(m_subscription);
    m_session.onDamage = {};
    m_session.renderer().pictureLoader = {};
}

void PaperEditor::setViewport(PaperViewport *viewport)
{
    m_viewport = viewport;
}

// Good for one round of editing: endTextEditing reads the source once and clears it, so it has to
// be set again for the next box.
void PaperEditor::setTextSource(std::function<std::vector<velm::doc::Node>()> source)
{
    m_textSource = std::move(source);
}

// ---- Reading ---------------------------------------------------------------------------------

const PaperPage *PaperEditor::page(const QString &id) const
{
    // The pointer leads into the document's own paper. Keep the id across an edit and look the
    // page up again.
    return paper::findPage(m_session.document().paper(), id);
}

// Falls back to the first page when the stored id names none, so null means that the note has no
// pages.
const PaperPage *PaperEditor::currentPage() const
{
    if (const PaperPage *current = page(m_currentPageId))
        return current;
    const auto &pages = m_session.document().paper().pages;
    return pages.empty() ? nullptr : &pages.front();
}

// 0 is also the answer for an unknown id or an empty note, so it does not prove that a page
// exists.
int PaperEditor::currentPageIndex() const
{
    const auto &pages = m_session.document().paper().pages;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].id == m_currentPageId)
            return int(i);
    }
    return 0;
}

void PaperEditor::setCurrentPage(const QString &pageId)
{
    if (pageId == m_currentPageId)
        return;
    m_currentPageId = pageId;
    emit currentPageChanged(m_currentPageId);
}

// Returns copies in the page's order, not in the order of selection. Ids no longer on the page are
// left out without an error, so the result can be shorter than m_selection; liveSelection is the
// strict counterpart.
std::vector<PaperObject> PaperEditor::selectedObjects() const
{
    std::vector<PaperObject> objects;
    const PaperPage *selected = m_selection.isEmpty() ? nullptr : page(m_selectionPage);
    if (!selected)
        return objects;
    const QSet<QString> ids(m_selection.cbegin(), m_selection.cend());
    objects.reserve(std::size_t(m_selection.size()));
    for (const PaperObject &object : selected->objects) {
        if (ids.contains(object.id()))
            objects.push_back(object);
    }
    return objects;
}

std::optional<QRectF> PaperEditor::selectionBounds() const
{
    if (m_selection.isEmpty())
        return std::nullopt;
    return paper::objectsBounds(selectedObjects(), m_session.inkCache().geometryContext());
}

bool PaperEditor::selectionHasGroup() const
{
    const std::vector<PaperObject> objects = selectedObjects();
    return std::any_of(objects.cbegin(), objects.cend(), [](const PaperObject &o) { return o.group().has_value(); });
}

// Both sizes are checked because one selected id may yield no object when it has gone from the
// page.
bool PaperEditor::canRevertToInk() const
{
    if (m_selection.size() != 1)
        return false;
    const std::vector<PaperObject> objects = selectedObjects();
    if (objects.size() != 1)
        return false;
    const auto *shape = std::get_if<paper::PaperShape>(&objects.front());
    return shape && shape->sourceInk.has_value();
}

// Sticky notes count too, being text boxes with a sticky colour.
bool PaperEditor::hasTextBoxSelected() const
{
    if (m_selection.size() != 1)
        return false;
    const std::vector<PaperObject> objects = selectedObjects();
    return objects.size() == 1 && isTextBox(objects.front());
}

QString PaperEditor::selectionDescription(const std::vector<PaperObject> &objects)
{
    if (objects.empty())
        return QStringLiteral("Nothing selected");
    if (objects.size() == 1)
        return QStringLiteral("Selected: ") + describeObject(objects.front());
    return QStringLiteral("Selected ") +
           countPhrase(qsizetype(objects.size()), QStringLiteral("object"), QStringLiteral("objects"));
}

// ---- Selection -------------------------------------------------------------------------------

void PaperEditor::select(const QList<QString> &ids, const QString &pageId)
{
    // An empty selection has an empty page id whatever the caller passed, so clearing twice is no
    // change and emits nothing.
    const QString newPage = ids.isEmpty() ? QString() : pageId;
    if (ids == m_selection && newPage == m_selectionPage)
        return;
    // Both members are set before the signals, so that slots already read the new selection.
    m_selection = ids;
    m_selectionPage = newPage;
    emit selectionChanged();
    emit gestureChanged();
    if (!ids.isEmpty())
        emit announce(selectionDescription(selectedObjects()));
}

void PaperEditor::clearSelection()
{
    select({}, QString());
}

void PaperEditor::selectAll()
{
    const PaperPage *target = currentPage();
    if (!target)
        return;
    QList<QString> ids;
    ids.reserve(qsizetype(target->objects.size()));
    for (const PaperObject &object : target->objects)
        ids.append(object.id());
    select(ids, target->id);
}

// The tolerance shrinks as the view grows: 2 points at zoom 2, 4 at zoom 1, 16 at 0.25 and below.
// Returns whether an object was hit, even if the toggle then deselected it.
bool PaperEditor::selectAt(const QPointF &point, const QString &pageId, bool toggle)
{
    const PaperPage *target = page(pageId);
    const PaperObject *hit = nullptr;
    if (target) {
        // Four screen pixels, never more than 16 points.
        const double tolerance = 4.0 / std::max(m_zoom, 0.25);
        hit = paper::objectAt(*target, point.x(), point.y(), tolerance, m_session.inkCache().geometryContext());
    }
    // A plain click on empty ground clears the selection; a toggling one keeps it, so a near miss
    // does not lose what was gathered.
    if (!hit) {
        if (!toggle)
            clearSelection();
        return false;
    }
    const QString hitId = hit->id();
    const QStringList hitSet = paper::withWholeGroups(*target, {hitId});
    // A selection belongs to a single page, so toggling on another page starts a new one instead
    // of mixing the two.
    if (!toggle || m_selectionPage != pageId) {
        select(hitSet, pageId);
        return true;
    }
    QList<QString> next;
    // Groups come and go whole. With A and B grouped and A, B, C selected, a click on A leaves C;
    // a second click brings back A and B.
    if (m_selection.contains(hitId)) {
        for (const QString &id : m_selection) {
            if (!hitSet.contains(id))
                next.append(id);
        }
    } else {
        next = paper::withWholeGroups(*target, m_selection + hitSet);
    }
    select(next, pageId);
    return true;
}

// ---- Object edits ----------------------------------------------------------------------------

bool PaperEditor::tryEdit(const std::function<void()> &edit)
{
    // Callers build their operations inside the lambda because liveSelection throws as well, not
    // just the commit. Exceptions not derived from std::exception pass through.
    try {
        edit();
        return true;
    } catch (const std::exception &) {
        QApplication::beep();
        return false;
    }
}

void PaperEditor::commitChecked(const QString &label, std::vector<paper::ops::Op> ops)
{
    // Has to come before the commit: it throws when the operations do not fit, and nothing here
    // would take a finished commit back. It also reads ops before they are moved away.
    checkEditFits(m_session.document(), ops);
    m_session.document().commit(label, std::move(ops));
}

// Makes an edit all or nothing: if one of three selected ids has gone, the throw refuses the edit
// for the other two as well. Callers run it inside tryEdit.
QStringList PaperEditor::liveSelection() const
{
    const PaperPage *selected = page(m_selectionPage);
    if (!selected)
        throw paper::ops::OpError("no such page");
    QSet<QString> present;
    for (const PaperObject &object : selected->objects)
        present.insert(object.id());
    for (const QString &id : m_selection) {
        if (!present.contains(id))
            throw paper::ops::OpError("no such object");
    }
    return m_selection;
}

void PaperEditor::nudge(double dx, double dy)
{
    if (!m_editable || m_selection.isEmpty())
        return;
    tryEdit([&] {
        commitChecked(QStringLiteral("Move"),
                      paper::ops::transform(m_session.document(), liveSelection(),
                                            toAffine(QTransform::fromTranslate(dx, dy))));
    });
}

void PaperEditor::rotateSelection(double degrees)
{
    if (!m_editable)
        return;
    // Also covers the empty selection, for which there are no bounds.
    const std::optional<QRectF> bounds = selectionBounds();
    if (!bounds)
        return;
    // QTransform applies the leftmost factor of a product first. With the centre at (50, 25) and a
    // turn of 90 degrees, the point (100, 25) moves to (50, 0), turns to (0, 50) and ends at (50,
    // 75).
    const QPointF centre = bounds->center();
    // Read right to left: to the centre, turn, back.
    const QTransform turn =
        QTransform::fromTranslate(-centre.x(), -centre.y()) * QTransform().rotate(degrees) *
        QTransform::fromTranslate(centre.x(), centre.y());
    tryEdit([&] {
        commitChecked(QStringLiteral("Rotate"), paper::ops::transform(m_session.document(), liveSelection(), toAffine(turn)));
    });
}

void PaperEditor::deleteSelection()
{
    if (!m_editable || m_selection.isEmpty())
        return;
    // A refused delete keeps the selection, so the user still sees what it was about.
    if (tryEdit([&] {
            commitChecked(QStringLiteral("Delete"), paper::ops::deleteObjects(m_session.document(), liveSelection()));
        }))
        clearSelection();
}

void PaperEditor::group()
{
    if (!m_editable || m_selection.size() < 2)
        return;
    const QString groupId = velm::ids::newId();
    tryEdit([&] {
        commitChecked(QStringLiteral("Group"), paper::ops::group(m_session.document(), liveSelection(), groupId));
    });
}

// Uses the same operation as group, with no group id. selectionHasGroup is false for an empty
// selection, so that needs no check of its own.
void PaperEditor::ungroup()
{
    if (!m_editable || !selectionHasGroup())
        return;
    tryEdit([&] {
        commitChecked(QStringLiteral("Ungroup"),
                      paper::ops::group(m_session.document(), liveSelection(), std::nullopt));
    });
}

void PaperEditor::arrange(paper::ops::ZOrder order)
{
    if (!m_editable || m_selection.isEmpty())
        return;
    tryEdit([&] {
        commitChecked(QStringLiteral("Arrange"), paper::ops::arrange(m_session.document(), liveSelection(), order));
    });
}

// False has two meanings: nothing in the selection can take a style, which is silent, or the edit
// was refused, which beeps.
bool PaperEditor::restyleSelection(const std::optional<QString> &color, const std::optional<double> &width,
                                   const std::optional<double> &opacity)
{
    if (!m_editable)
        return false;
    const QStringList ids = paper::ops::styledAmong(m_session.document(), m_selection);
    if (ids.isEmpty())
        return false;
    return tryEdit([&] {
        commitChecked(QStringLiteral("Style"), paper::ops::restyle(m_session.document(), ids, color, width, opacity));
    });
}

void PaperEditor::revertToInk()
{
    if (!m_editable || !canRevertToInk())
        return;
    // The ids and the page are copied before the commit. Once the shape has left the page,
    // onDocumentChanged empties the selection and m_selectionPage with it.
    const QString shapeId = m_selection.front();
    const QString strokeId = velm::ids::newId();
    const QString pageId = m_selectionPage;
    if (tryEdit([&] {
            commitChecked(QStringLiteral("Revert to Ink"),
                          paper::ops::revertToInk(m_session.document(), shapeId, strokeId));
        }))
        select({strokeId}, pageId);
}

bool PaperEditor::undo()
{
    // Open text is committed first, so that undo applies to it too. canUndo is asked after this,
    // since that commit can change the answer; the result tells whether there was a step to undo.
    endTextEditing();
    dropGesture();
    const bool can = m_session.document().undoStack().canUndo();
    m_session.document().undo();
    return can;
}

bool PaperEditor::redo()
{
    endTextEditing();
    dropGesture();
    const bool can = m_session.document().undoStack().canRedo();
    m_session.document().redo();
    return can;
}

// PathGesture occurs twice in the variant, so a caller must pick the alternative by index; plain
// conversion from a PathGesture does not compile. The shape preview is left as it is, unlike in
// dropGesture.
void PaperEditor::setGesture(Gesture gesture)
{
    m_gesture = std::move(gesture);
    emit gestureChanged();
}

void PaperEditor::dropGesture()
{
    m_gesture = std::monostate();
    m_shapePreview.reset();
    emit gestureChanged();
}

// ---- Text boxes and sticky notes ---------------------------------------------------------------

void PaperEditor::beginTextEditing(const PaperTextBox &box, const QString &pageId)
{
    if (!m_editable)
        return;
    clearSelection();
    m_textEditing = TextEditing{pageId, box, false};
    emit textEditingChanged();
}

// Opens a new box without touching the document. It is added when endTextEditing finds text in it,
// so an abandoned one leaves no undo step.
void PaperEditor::addTextBox(const QPointF &point, const QString &pageId, const std::optional<QString> &sticky)
{
    const PaperPage *target = page(pageId);
    if (!m_editable || !target)
        return;
    PaperTextBox box;
    box.id = velm::ids::newId();
    box.w = sticky ? 180 : 220;
    // A plain box has no height set, and addBox counts that as 0.
    if (sticky)
        box.h = 140;
    // On a page 600 wide, a plain box placed at x 500 moves to 380 to fit its width of 220. The
    // inner max keeps the upper limit from falling below 0 on a page narrower than the box, as
    // std::clamp requires.
    box.x = std::clamp(point.x(), 0.0, std::max(target->size.width() - box.w, 0.0));
    box.y = std::max(point.y() - 12, 0.0);
    box.sticky = sticky;
    box.content = {velm::doc::Node{QStringLiteral("paragraph"), std::nullopt, {}, {}, std::nullopt}};
    m_textEditing = TextEditing{pageId, box, true};
    emit textEditingChanged();
}

void PaperEditor::editSelectedText()
{
    if (!hasTextBoxSelected())
        return;
    // hasTextBoxSelected has established that there is exactly one object and that it is a text
    // box, so front and std::get cannot fail.
    const std::vector<PaperObject> objects = selectedObjects();
    beginTextEditing(std::get<PaperTextBox>(objects.front()), m_selectionPage);
}

bool PaperEditor::addBox(PaperTextBox box, const QString &pageId, bool clamp)
{
    // Typing is never thrown away: a box whose page went meanwhile lands on the page in view.
    QString targetId = pageId;
    if (!page(targetId)) {
        const PaperPage *current = currentPage();
        if (!current)
            return false;
        targetId = current->id;
    }
    // Clamping is for a box whose page or stored object has gone: it gets a fresh id, leaves its
    // old group and is moved inside the target page. Otherwise the id and position stay as given.
    if (clamp) {
        const PaperPage *target = page(targetId);
        box.id = velm::ids::newId();
        box.group.reset();
        box.x = std::clamp(box.x, 0.0, std::max(target->size.width() - box.w, 0.0));
        // With a page height of 600 and a box height of 140, y 550 becomes 460.
        box.y = std::clamp(box.y, 0.0, std::max(target->size.height() - box.h.value_or(0), 0.0));
    }
    const QString label = box.sticky ? QStringLiteral("Add Sticky Note") : QStringLiteral("Add Text Box");
    const QString id = box.id;
    const paper::PaperDocument &document = m_session.document();
    if (!tryEdit([&] {
            // Looked up inside the lambda so that a missing node ends in tryEdit's beep and a
            // false result.
            const velm::doc::Node *pageNode = document.pageNode(targetId);
            if (!pageNode)
                throw paper::ops::OpError("no such page");
            commitChecked(label, {paper::ops::insert(*pageNode, {paper::writeObject(PaperObject(box))})});
        }))
        return false;
    select({id}, targetId);
    return true;
}

void PaperEditor::endTextEditing()
{
    if (!m_textEditing)
        return;
    // The text is fetched before textEditingChanged, whose slots may take down the widget it comes
    // from. m_textEditing is emptied before the signal too, so a nested call returns at once and
    // nothing is committed twice.
    std::vector<velm::doc::Node> content = m_textSource ? m_textSource() : m_textEditing->box.content;
    m_textSource = {};
    const TextEditing editing = *std::exchange(m_textEditing, std::nullopt);
    emit textEditingChanged();
    const bool blank = contentIsBlank(content);
    PaperTextBox box = editing.box;

    if (editing.isNew) {
        if (blank)
            return;
        box.content = std::move(content);
        addBox(box, editing.pageId, !page(editing.pageId));
        return;
    }

    const PaperObject *stored = m_session.document().object(box.id);
    // If the text is blank or just as it was when editing began, the deletion stands.
    if (!stored || !isTextBox(*stored)) {
        // Deleted elsewhere while it was edited: what was typed becomes a box of its own.
        if (blank || content == box.content)
            return;
        box.content = std::move(content);
        addBox(box, editing.pageId, true);
        return;
    }
    const PaperTextBox &current = std::get<PaperTextBox>(*stored);
    // A plain box emptied of text is deleted, while an emptied sticky note stays and has its
    // content updated. The reference current leads into the document, so do not use it after a
    // commit.
    if (blank && !current.sticky) {
        if (tryEdit([&] {
                commitChecked(QStringLiteral("Delete"), paper::ops::deleteObjects(m_session.document(), {box.id}));
            }))
            clearSelection();
        return;
    }
    // Compared with what the document holds now, not with the copy taken at the start. Unchanged
    // text makes no undo step.
    if (content != current.content) {
        QJsonArray json;
        for (const velm::doc::Node &node : content)
            json.append(node.toJson());
        tryEdit([&] {
            commitChecked(QStringLiteral("Typing"), {paper::ops::update(box.id, {{QStringLiteral("content"), json}})});
        });
    }
    select({box.id}, editing.pageId);
}

void PaperEditor::setSticky(const std::optional<QString> &color)
{
    if (!m_editable)
        return;
    QStringList ids;
    for (const PaperObject &object : selectedObjects()) {
        if (isTextBox(object))
            ids.append(object.id());
    }
    if (ids.isEmpty())
        return;
    // No colour is written as an explicit null, because leaving the key out would say nothing
    // about sticky at all.
    const QJsonObject patch{{QStringLiteral("sticky"), color ? QJsonValue(*color) : QJsonValue(QJsonValue::Null)}};
    tryEdit([&] { commitChecked(QStringLiteral("Sticky Note"), paper::ops::restyle(m_session.document(), ids, patch)); });
}

// ---- Document changes and pictures -------------------------------------------------------------

void PaperEditor::onDocumentChanged(const paper::PaperDocument::Change &change)
{
    const auto &pages = m_session.document().paper().pages;
    // Repaired first, because loadVisiblePictures may fall back to the current page.
    if (!page(m_currentPageId) && !pages.empty())
        setCurrentPage(pages.front().id);

    if (!m_selection.isEmpty()) {
        QSet<QString> present;
        // If the page itself has gone, present stays empty and the whole selection is dropped.
        if (const PaperPage *selected = page(m_selectionPage)) {
            for (const PaperObject &object : selected->objects)
                present.insert(object.id());
        }
        QList<QString> kept;
        for (const QString &id : m_selection) {
            if (present.contains(id))
                kept.append(id);
        }
        // Reselects just when an id was lost, so ordinary edits do not announce the selection
        // again.
        if (kept.size() < m_selection.size())
            select(kept, kept.isEmpty() ? QString() : m_selectionPage);
    }

    using Kind = paper::PaperDocument::Change::Kind;
    // A reload or rebase may move what a gesture started from, so the gesture is dropped. Clearing
    // the attempts gives failed pictures another try; decoded ones are still skipped.
    if (change.kind == Kind::reloaded || change.kind == Kind::rebased) {
        dropGesture();
        m_pictureAttempts.clear();
    }
    loadVisiblePictures();
    emit changed();
}

void PaperEditor::loadVisiblePictures()
{
    if (!m_resources)
        return;
    QSet<QString> pageIds = m_session.activePages();
    if (pageIds.isEmpty()) {
        if (const PaperPage *current = currentPage())
            pageIds.insert(current->id);
    }
    const auto &pages = m_session.document().paper().pages;
    QSet<QString> arrived;
    for (const PaperPage &shown : pages) {
        if (!pageIds.contains(shown.id))
            continue;
        for (const PaperObject &object : shown.objects) {
            const auto *picture = std::get_if<paper::PaperImage>(&object);
            if (!picture || m_pictures.contains(picture->resourceId) || m_pictureAttempts.contains(picture->resourceId))
                continue;
            // Recorded before the lookup, so a missing or unreadable picture is tried once and not
            // at every document change.
            m_pictureAttempts.insert(picture->resourceId);
            const std::optional<velm::editor::ResourceInfo> record = m_resources->resource(picture->resourceId);
            if (!record || (record->data.isEmpty() && record->path.isEmpty()))
                continue;
            // The buffer is declared before the reader so that it is destroyed after it; the
            // reader uses the device without owning it.
            QBuffer buffer;
            QImageReader reader;
            if (!record->data.isEmpty()) {
                buffer.setData(record->data);
                buffer.open(QIODevice::ReadOnly);
                reader.setDevice(&buffer);
            } else {
                reader.setFileName(record->path);
            }
            reader.setAutoTransform(true);
            const QSize size = reader.size();
            // An unknown size counts as 0, and the picture is then decoded unscaled.
            const int longer = size.isValid() ? std::max(size.width(), size.height()) : 0;
            if (longer > largestPictureSide) {
                // The same proportions, the longer side at the limit.
                const double factor = double(largestPictureSide) / longer;
                // 6000 by 3000 becomes 2048 by 1024. The minimum of 1 matters for thin strips:
                // 10000 by 2 would round to a height of 0.
                reader.setScaledSize(QSize(std::max(1, qRound(size.width() * factor)),
                                           std::max(1, qRound(size.height() * factor))));
            }
            const QImage image = reader.read();
            if (image.isNull())
                continue;
            m_pictures.insert(picture->resourceId, image);
            arrived.insert(picture->resourceId);
        }
    }
    if (arrived.isEmpty())
        return;
    paper::PaperDamage damage;
    // Searches all pages, not just those in view, since the same picture may sit on another page
    // whose cached drawing lacks it.
    for (const PaperPage &holder : pages) {
        for (const PaperObject &object : holder.objects) {
            const auto *picture = std::get_if<paper::PaperImage>(&object);
            if (picture && arrived.contains(picture->resourceId)) {
                damage.markWhole(holder.id);
                break;
            }
        }
    }
    // The caches are invalidated before the signal, so that a repaint it sets off does not reuse
    // drawings without the picture.
    m_session.tiles().invalidate(damage);
    m_session.thumbnails().invalidate(damage);
    emit damaged(damage);
}

} // namespace velm::paperui
