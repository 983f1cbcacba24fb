/*
 * Presents the paper canvas to assistive technology as a tree: the canvas holds its child widgets
 * and then the pages, and each page holds its elements. Editor signals only mark the tree dirty;
 * the next query that goes through ensureBuilt rebuilds it from the document. A rebuild hands
 * existing interfaces on to pages and elements that are still there and retires the others through
 * a queued deletion. Page and element interfaces look themselves up in the tree on each query, so
 * one whose subject is gone reports itself invalid.
 */
#include "paper/ui/accessibility.h"

#include "paper/model/paper.h"
#include "paper/model/papers.h"
#include "paper/ui/canvas.h"
#include "paper/ui/editor.h"
#include "platform/accessiblewidget.h"

#include <QAccessible>
#include <QFocusFrame>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <variant>
#include <vector>

namespace velm::paperui {

namespace paper = velm::paper;

namespace accessibility {

namespace {

// Key shared by an element of several objects and one of a single stroke. Object ids would change
// as strokes come and go; a fixed key lets the same interface stand for the page's ink across
// rebuilds.
const QString inkKey = QStringLiteral("ink");

class CanvasAccessible;
class PageAccessible;
class ElementAccessible;

// The interface is registered with QAccessible and is deleted through its id, not with delete. It
// is null only during a rebuild, once it has been handed to a new entry.
struct PageEntry {
    QString pageId;
    PageAccessible *interface = nullptr;
    QAccessible::Id id = 0;
};

// What a rebuild recorded about one element. The key finds its interface again at the next
// rebuild; ids are the objects it selects, and bounds are in page points.
struct ElementEntry {
    QString key;
    QList<QString> ids;
    QString text;
    QRectF bounds;
    bool isTextBox = false;
    ElementAccessible *interface = nullptr;
    QAccessible::Id id = 0;
};

// A page or element rectangle in points, on the screen.
QRect screenRect(const PaperCanvas &canvas, const QString &pageId, const QRectF &rect)
{
    if (rect.isEmpty())
        return {};
    // Two opposite corners are mapped and then normalized, so the result has a positive size
    // whichever way the corners fall.
    const QRectF mapped =
        QRectF(canvas.mapFromPage(pageId, rect.topLeft()), canvas.mapFromPage(pageId, rect.bottomRight())).normalized();
    // Rounds outward, so a thin element still covers a pixel: 10.2 to 10.6 becomes 10 to 11.
    QRect aligned = mapped.toAlignedRect();
    if (aligned.isEmpty())
        return {};
    // The mapped rectangle is in viewport coordinates; moving its corner to the global position
    // keeps the size.
    aligned.moveTopLeft(canvas.viewport()->mapToGlobal(aligned.topLeft()));
    return aligned;
}

// The pointer leads into page.objects, so it must not be kept across a change to the document.
const paper::PaperObject *objectOn(const paper::PaperPage &page, const QString &id)
{
    for (const paper::PaperObject &object : page.objects) {
        if (object.id() == id)
            return &object;
    }
    return nullptr;
}

// Root of the tree and owner of the page interfaces, which it keeps in document order. Child
// indices count the widgets first and the pages after them; child, childCount and indexOfChild
// must agree on that.
class CanvasAccessible final : public velm::platform::AccessibleActionWidget {
public:
    explicit CanvasAccessible(PaperCanvas *canvas);
    ~CanvasAccessible() override;

    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

    // Null when the object is gone, so callers check it before use.
    PaperCanvas *canvas() const { return qobject_cast<PaperCanvas *>(object()); }
    // Brings the tree up to date with the document when it has changed since it was built.
    void ensureBuilt();
    int pageIndex(const PageAccessible *page);
    bool holdsPage(const PageAccessible *page);
    // Deletes the interfaces after the current event, so that nobody holding one sees it freed.
    void deleteLater(QAccessible::Id id);

private:
    QList<QWidget *> childWidgets() const;
    void rebuild();

    std::vector<PageEntry> pages;
    // Starts true, so the first query builds the tree.
    bool dirty = true;
    std::vector<QAccessible::Id> pendingDeletion;
    // Context object for the signal connections and the queued deletion, since this class is not a
    // QObject. Destroying it cuts both off, and no lambda can then run with a dead this.
    std::unique_ptr<QObject> receiver;
};

// One page of the document, known by its id and not by a pointer, because the document may move or
// drop the page between queries. Its canvasInterface stays usable because the canvas deletes both
// its current and its retired pages in its own destructor.
class PageAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PageAccessible(CanvasAccessible *canvasInterface, const QString &pageId)
        : canvasInterface(canvasInterface), pageId(pageId)
    {
    }
    ~PageAccessible() override;

    bool isValid() const override;
    // Null because a page is not a QObject; CanvasAccessible::indexOfChild tells pages from
    // widgets by this.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return canvasInterface->window(); }
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *parent() const override { return canvasInterface; }
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Grouping; }
    QAccessible::State state() const override;
    // The static_cast is needed: with two bases the action part may sit at another address than
    // this, and a void pointer cannot adjust for it later.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // The page as the document holds it now, or null when it is gone.
    const paper::PaperPage *livePage() const;
    PaperEditor *editor() const;
    const ElementEntry *entryOf(const ElementAccessible *element) const;

    CanvasAccessible *canvasInterface;
    QString pageId;
    // Filled only by CanvasAccessible::rebuild; the methods here call ensureBuilt, directly or
    // through isValid, before reading it.
    std::vector<ElementEntry> elements;
};

// A leaf of the tree. It keeps no data of its own beyond the key; text, bounds and ids come from
// the page's entry that points back to this interface.
class ElementAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ElementAccessible(PageAccessible *pageInterface, const QString &key) : pageInterface(pageInterface), key(key) {}

    // The page is checked first, which also brings the tree up to date; an element that the
    // rebuild dropped then has no entry.
    bool isValid() const override { return pageInterface->isValid() && pageInterface->entryOf(this); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return pageInterface->window(); }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return pageInterface; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {QObject::tr("Select")}; }
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // The element's entry while it is still on a live page of the tree.
    const ElementEntry *found() const
    {
        return pageInterface->isValid() ? pageInterface->entryOf(this) : nullptr;
    }

    PageAccessible *pageInterface;
    QString key;
};

// ---- The canvas ----------------------------------------------------------------------------------

CanvasAccessible::CanvasAccessible(PaperCanvas *canvas)
    : AccessibleActionWidget(canvas, QAccessible::Grouping), receiver(std::make_unique<QObject>())
{
    PaperEditor &editor = canvas->paperEditor();
    // Only sets a flag, so a burst of edits costs a single rebuild at the next query.
    QObject::connect(&editor, &PaperEditor::changed, receiver.get(), [this] { dirty = true; });
    QObject::connect(&editor, &PaperEditor::damaged, receiver.get(), [this] { dirty = true; });
}

CanvasAccessible::~CanvasAccessible()
{
    // Drops a deferred deletion not run yet: the ids it would take are deleted here.
    receiver.reset();
    std::vector<PageEntry> held;
    // The list is emptied before its interfaces are deleted, so no entry is left pointing at a
    // freed one. Deleting a page also deletes its elements, through its destructor.
    held.swap(pages);
    for (const PageEntry &entry : held)
        QAccessible::deleteAccessibleInterface(entry.id);
    std::vector<QAccessible::Id> pending;
    pending.swap(pendingDeletion);
    for (const QAccessible::Id id : pending)
        QAccessible::deleteAccessibleInterface(id);
}

void CanvasAccessible::deleteLater(QAccessible::Id id)
{
    pendingDeletion.push_back(id);
    // Only the first id of a batch posts the call; if one rebuild retires three interfaces, the
    // other two join the same batch.
    if (pendingDeletion.size() != 1)
        return;
    QMetaObject::invokeMethod(
        receiver.get(),
        [this] {
            std::vector<QAccessible::Id> ids;
            // Swapped out first, so an id added while these are being deleted finds an empty list
            // and posts a new call.
            ids.swap(pendingDeletion);
            for (const QAccessible::Id each : ids)
                QAccessible::deleteAccessibleInterface(each);
        },
        Qt::QueuedConnection);
}

void CanvasAccessible::ensureBuilt()
{
    if (dirty && canvas())
        rebuild();
}

// Matches the new pages and elements with the old ones to keep their interfaces, so that a client
// holding one goes on with the same object. If pages A, B, C become A, C, D, then A and C keep
// theirs, D gets a new one and B's is retired. Needs a canvas, which ensureBuilt has checked.
void CanvasAccessible::rebuild()
{
    // Cleared before the work: a query made meanwhile does not start a second rebuild, and a
    // signal that arrives meanwhile sets it again.
    dirty = false;
    PaperCanvas *shown = canvas();
    PaperEditor &editor = shown->paperEditor();
    const paper::Paper &paper = editor.session().document().paper();

    std::vector<PageEntry> old;
    old.swap(pages);
    for (const paper::PaperPage &page : paper.pages) {
        PageEntry entry{page.id, nullptr, 0};
        const auto kept = std::find_if(old.begin(), old.end(), [&](const PageEntry &o) {
            return o.interface && o.pageId == page.id;
        });
        if (kept != old.end()) {
            entry.interface = kept->interface;
            entry.id = kept->id;
            // Marks the interface as taken. What is still set in old after the loop belongs to
            // pages that are gone, and a repeated page id cannot claim the same interface twice.
            kept->interface = nullptr;
        } else {
            entry.interface = new PageAccessible(this, page.id);
            entry.id = QAccessible::registerAccessibleInterface(entry.interface);
        }
        pages.push_back(entry);
    }
    for (const PageEntry &gone : old) {
        if (gone.interface)
            deleteLater(gone.id);
    }

    const auto context = editor.session().inkCache().geometryContext();
    // Runs over the current pages only; the elements of a retired page are deleted with it.
    for (const PageEntry &entry : pages) {
        PageAccessible &pageInterface = *entry.interface;
        std::vector<ElementEntry> oldElements;
        oldElements.swap(pageInterface.elements);
        if (const paper::PaperPage *page = editor.page(entry.pageId)) {
            for (const PaperEditor::AccessibleElement &element : PaperEditor::accessibleElements(*page, context)) {
                const paper::PaperObject *only = element.ids.size() == 1 ? objectOn(*page, element.ids.front()) : nullptr;
                QString key;
                // Several ids or a lone stroke give the ink key, so drawing a second stroke keeps
                // the interface. Any other single object uses its own id, and an element without
                // ids has an empty key.
                if (element.ids.size() > 1 || (only && std::holds_alternative<paper::InkStroke>(*only)))
                    key = inkKey;
                else if (!element.ids.isEmpty())
                    key = element.ids.front();
                const paper::PaperObject *named = key == inkKey ? nullptr : objectOn(*page, key);
                ElementEntry made{key, element.ids, element.description, element.rect,
                                  named && std::holds_alternative<paper::PaperTextBox>(*named), nullptr, 0};
                // The same handover as for pages, by key.
                const auto kept = std::find_if(oldElements.begin(), oldElements.end(), [&](const ElementEntry &o) {
                    return o.interface && o.key == key;
                });
                if (kept != oldElements.end()) {
                    made.interface = kept->interface;
                    made.id = kept->id;
                    kept->interface = nullptr;
                } else {
                    made.interface = new ElementAccessible(&pageInterface, key);
                    made.id = QAccessible::registerAccessibleInterface(made.interface);
                }
                pageInterface.elements.push_back(made);
            }
        }
        for (const ElementEntry &gone : oldElements) {
            if (gone.interface)
                deleteLater(gone.id);
        }
    }
}

// Compares addresses without following the pointer. Since it rebuilds first, -1 means the page is
// no longer in the document.
int CanvasAccessible::pageIndex(const PageAccessible *page)
{
    ensureBuilt();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].interface == page)
            return int(i);
    }
    return -1;
}

bool CanvasAccessible::holdsPage(const PageAccessible *page)
{
    return pageIndex(page) >= 0;
}

QList<QWidget *> CanvasAccessible::childWidgets() const
{
    QList<QWidget *> widgets;
    const PaperCanvas *shown = canvas();
    if (!shown)
        return widgets;
    for (QObject *each : shown->children()) {
        // Tests isHidden and not isVisible, so a widget that merely waits for its window to be
        // shown still counts and the indices do not shift.
        QWidget *widget = qobject_cast<QWidget *>(each);
        if (!widget || widget->isWindow() || widget->isHidden() || qobject_cast<QFocusFrame *>(widget) ||
            qobject_cast<QMenu *>(widget))
            continue;
        // A widget that lets the mouse through is taken for decoration unless it has an accessible
        // name.
        if (widget->testAttribute(Qt::WA_TransparentForMouseEvents) && widget->accessibleName().isEmpty())
            continue;
        widgets.append(widget);
    }
    return widgets;
}

int CanvasAccessible::childCount() const
{
    // The interface declares this const, while building the tree on demand changes members.
    auto *self = const_cast<CanvasAccessible *>(this);
    self->ensureBuilt();
    return int(childWidgets().size() + qsizetype(pages.size()));
}

QAccessibleInterface *CanvasAccessible::child(int index) const
{
    if (index < 0)
        return nullptr;
    const QList<QWidget *> widgets = childWidgets();
    if (index < widgets.size())
        return QAccessible::queryAccessibleInterface(widgets.at(index));
    auto *self = const_cast<CanvasAccessible *>(this);
    self->ensureBuilt();
    // With two widgets and three pages, indices 0 and 1 are widgets, 2 to 4 are pages, and 5 gives
    // null.
    const auto at = std::size_t(index - widgets.size());
    return at < pages.size() ? pages[at].interface : nullptr;
}

int CanvasAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    const QList<QWidget *> widgets = childWidgets();
    // A child with a QObject can only be a widget here; one that childWidgets leaves out gives -1.
    if (QObject *object = child->object()) {
        QWidget *widget = qobject_cast<QWidget *>(object);
        return widget ? int(widgets.indexOf(widget)) : -1;
    }
    auto *self = const_cast<CanvasAccessible *>(this);
    self->ensureBuilt();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].interface == child)
            return int(i + std::size_t(widgets.size()));
    }
    return -1;
}

QAccessibleInterface *CanvasAccessible::childAt(int x, int y) const
{
    const PaperCanvas *shown = canvas();
    if (!shown)
        return nullptr;
    const QPoint point(x, y);
    // The text box editor lies over the pages: the search goes on into the viewport that holds it.
    for (QObject *each : shown->viewport()->children()) {
        QWidget *widget = qobject_cast<QWidget *>(each);
        if (!widget || widget->isWindow() || !widget->isVisible())
            continue;
        QAccessibleInterface *overlay = QAccessible::queryAccessibleInterface(widget);
        if (overlay && overlay->rect().contains(point))
            return QAccessible::queryAccessibleInterface(shown->viewport());
    }
    auto *self = const_cast<CanvasAccessible *>(this);
    self->ensureBuilt();
    // Pages are asked before the child widgets, so where both contain the point the page answers.
    // The tree was built just above, so rect() does not rebuild the list during this loop.
    for (const PageEntry &entry : pages) {
        if (entry.interface->rect().contains(point))
            return entry.interface;
    }
    for (QWidget *widget : childWidgets()) {
        QAccessibleInterface *inner = QAccessible::queryAccessibleInterface(widget);
        if (inner && inner->isValid() && inner->rect().contains(point))
            return inner;
    }
    return nullptr;
}

// ---- Pages -------------------------------------------------------------------------------------

PageAccessible::~PageAccessible()
{
    std::vector<ElementEntry> held;
    held.swap(elements);
    for (const ElementEntry &entry : held)
        QAccessible::deleteAccessibleInterface(entry.id);
}

// Can trigger a rebuild through holdsPage, so pointers to entries taken earlier may be stale after
// this call.
bool PageAccessible::isValid() const
{
    return canvasInterface->isValid() && canvasInterface->holdsPage(this);
}

PaperEditor *PageAccessible::editor() const
{
    PaperCanvas *canvas = canvasInterface->canvas();
    return canvas ? &canvas->paperEditor() : nullptr;
}

// The pointer belongs to the editor's document and is meant for immediate use, not for keeping.
const paper::PaperPage *PageAccessible::livePage() const
{
    if (!isValid())
        return nullptr;
    PaperEditor *shown = editor();
    return shown ? shown->page(pageId) : nullptr;
}

// The result points into elements, and the next rebuild invalidates it.
const ElementEntry *PageAccessible::entryOf(const ElementAccessible *element) const
{
    canvasInterface->ensureBuilt();
    for (const ElementEntry &entry : elements) {
        if (entry.interface == element)
            return &entry;
    }
    return nullptr;
}

QAccessibleInterface *PageAccessible::childAt(int x, int y) const
{
    // Besides rejecting a dead page this refreshes elements, so the rect() calls below do not
    // replace the vector being walked.
    if (!isValid())
        return nullptr;
    const QPoint point(x, y);
    // Goes from the last element to the first, so where two overlap the later one answers.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        if (it->interface->rect().contains(point))
            return it->interface;
    }
    return nullptr;
}

QAccessibleInterface *PageAccessible::child(int index) const
{
    canvasInterface->ensureBuilt();
    return index >= 0 && std::size_t(index) < elements.size() ? elements[std::size_t(index)].interface : nullptr;
}

int PageAccessible::childCount() const
{
    canvasInterface->ensureBuilt();
    return int(elements.size());
}

int PageAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    canvasInterface->ensureBuilt();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].interface == child)
            return int(i);
    }
    return -1;
}

QString PageAccessible::text(QAccessible::Text t) const
{
    const paper::PaperPage *page = livePage();
    if (t != QAccessible::Name || !page)
        return {};
    // livePage has returned a page, so editor() cannot be null here. The index is zero-based.
    return PaperEditor::describePage(*page, canvasInterface->pageIndex(this),
                                     int(editor()->session().document().paper().pages.size()));
}

QRect PageAccessible::rect() const
{
    const paper::PaperPage *page = livePage();
    if (!page)
        return {};
    return screenRect(*canvasInterface->canvas(), pageId, QRectF(QPointF(0, 0), page->size));
}

QAccessible::State PageAccessible::state() const
{
    QAccessible::State state;
    const paper::PaperPage *page = livePage();
    if (!page) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    const paper::PaperPage *current = editor()->currentPage();
    state.active = current && current->id == pageId;
    const QRect shown = rect();
    const QWidget *viewport = canvasInterface->canvas()->viewport();
    const QRect viewportRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    // An empty rectangle counts as offscreen too, since it has no place on the screen to compare
    // with the viewport.
    state.offscreen = shown.isEmpty() || !shown.intersects(viewportRect);
    return state;
}

QStringList PageAccessible::actionNames() const
{
    QStringList names{QObject::tr("Next Page"), QObject::tr("Previous Page")};
    const PaperEditor *shown = editor();
    // The editing actions are offered only while the editor accepts edits.
    if (shown && shown->editable())
        names << QObject::tr("Add Page") << QObject::tr("Bookmark");
    names << QAccessibleActionInterface::setFocusAction();
    return names;
}

void PageAccessible::doAction(const QString &actionName)
{
    if (!livePage())
        return;
    PaperEditor &shown = *editor();
    // The page the action was asked on, without scrolling to it.
    shown.setCurrentPage(pageId);
    // Names are compared in translated form, as actionNames gives them. stepPage is given no page,
    // so the setCurrentPage call above is what ties the step to this one.
    if (actionName == QObject::tr("Next Page")) {
        shown.stepPage(1);
    } else if (actionName == QObject::tr("Previous Page")) {
        shown.stepPage(-1);
    } else if (actionName == QObject::tr("Add Page")) {
        shown.addPage();
    } else if (actionName == QObject::tr("Bookmark")) {
        shown.toggleBookmark(pageId);
    } else if (actionName == QAccessibleActionInterface::setFocusAction()) {
        shown.goToPage(pageId);
        if (PaperCanvas *canvas = canvasInterface->canvas())
            canvas->setFocus(Qt::OtherFocusReason);
    }
}

// ---- Elements ----------------------------------------------------------------------------------

QString ElementAccessible::text(QAccessible::Text t) const
{
    const ElementEntry *entry = found();
    return t == QAccessible::Name && entry ? entry->text : QString();
}

QRect ElementAccessible::rect() const
{
    const ElementEntry *entry = found();
    if (!entry)
        return {};
    return screenRect(*pageInterface->canvasInterface->canvas(), pageInterface->pageId, entry->bounds);
}

QAccessible::Role ElementAccessible::role() const
{
    const ElementEntry *entry = found();
    // An element that has gone reports Graphic; state() is what marks it invalid.
    return entry && entry->isTextBox ? QAccessible::StaticText : QAccessible::Graphic;
}

QAccessible::State ElementAccessible::state() const
{
    QAccessible::State state;
    const ElementEntry *entry = found();
    if (!entry) {
        state.invalid = true;
        return state;
    }
    state.selectable = true;
    const PaperEditor &shown = *pageInterface->editor();
    // Every id must be selected: ink of three strokes with two of them selected is not. The empty
    // test is needed because all_of is true for an empty list.
    state.selected = !entry->ids.isEmpty() && shown.selectionPage() == pageInterface->pageId &&
                     std::all_of(entry->ids.cbegin(), entry->ids.cend(),
                                 [&](const QString &id) { return shown.selection().contains(id); });
    return state;
}

void ElementAccessible::doAction(const QString &actionName)
{
    if (actionName != QObject::tr("Select"))
        return;
    const ElementEntry *entry = found();
    if (!entry)
        return;
    // Copies: selecting may rebuild the tree under the entry.
    const QList<QString> ids = entry->ids;
    const QString pageId = pageInterface->pageId;
    PaperEditor &shown = *pageInterface->editor();
    // The page is made current first, so the selection lands on the page being worked on.
    shown.setCurrentPage(pageId);
    shown.select(ids, pageId);
}

// Qt calls this with class names from the object's inheritance chain. Only the name of PaperCanvas
// itself is answered; null leaves the object to other factories.
QAccessibleInterface *factory(const QString &key, QObject *object)
{
    if (!object || !object->isWidgetType() || key != QLatin1String(PaperCanvas::staticMetaObject.className()))
        return nullptr;
    if (auto *canvas = qobject_cast<PaperCanvas *>(object))
        return new CanvasAccessible(canvas);
    return nullptr;
}

} // namespace

// Later calls do nothing. It has to run before a canvas is first queried, because Qt keeps the
// interface it has already made for an object.
void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(factory);
}

} // namespace accessibility

void renamePageDialog(PaperEditor &editor, const QString &pageId, QWidget *parent)
{
    const paper::PaperPage *page = editor.page(pageId);
    if (!page || !editor.editable())
        return;
    bool accepted = false;
    // A page without a label starts with an empty field.
    const QString text = QInputDialog::getText(parent, QObject::tr("Rename Page"), QObject::tr("Page title:"),
                                               QLineEdit::Normal, page->label.value_or(QString()), &accepted);
    // The dialog runs its own event loop, during which the document may change, so page is not
    // used again and the rename goes by id.
    if (accepted)
        editor.renamePage(pageId, text);
}

} // namespace velm::paperui
