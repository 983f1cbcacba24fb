/*
 * Turns the state of a PaperEditor into the actions of a menu the caller passes in. Whether an
 * action is enabled or ticked is worked out once, while filling, but its handler calls the live
 * editor or tool state when it is triggered, so a menu must be refilled before it is shown again.
 * Each action is made by addCommand. The small helpers for arranging, bookmarks, templates and
 * colours are shared between the fill functions, so their wording and ticks agree. Handlers keep
 * page ids, never page pointers, and act through the editor's own methods.
 */
#include "paper/ui/menus.h"

#include "paper/model/paper.h"
#include "paper/model/papers.h"
#include "paper/ui/accessibility.h"
#include "paper/ui/editor.h"
#include "paper/ui/toolstate.h"

#include <QAction>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <variant>

namespace velm::paperui {

namespace paper = velm::paper;

namespace {

// The keys themselves belong to the canvas's bindings; the shortcut on an action is only the
// hint the menu shows, so it must never fire window-wide as well.
QAction *addCommand(PaperEditor &editor, QMenu &menu, const QString &text, bool enabled,
                    const std::function<void()> &handler, const QString &shortcut = QString())
{
    // The action belongs to the menu, so clearing or deleting the menu takes it away; callers use
    // the returned pointer only while filling.
    QAction *action = menu.addAction(text);
    action->setEnabled(enabled);
    // PortableText reads "Ctrl+D" alike in every locale. An empty string leaves the action without
    // a hint.
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut, QKeySequence::PortableText));
    action->setShortcutContext(Qt::WidgetShortcut);
    // The editor as context: an action left in a menu outliving the note does nothing.
    QObject::connect(action, &QAction::triggered, &editor, [handler] { handler(); });
    // Returned unticked and not checkable; callers showing a choice set both themselves.
    return action;
}

// Adds straight into the menu it is given: the Paper menu passes its Arrange submenu, the context
// menu passes itself.
void addArrange(QMenu &menu, PaperEditor &editor, bool enabled)
{
    // QT_TR_NOOP leaves a plain literal in the table; the text goes through tr at each fill
    // instead.
    const struct {
        const char *text;
        const char *shortcut;
        paper::ops::ZOrder order;
    } items[] = {
        {QT_TR_NOOP("Bring to Front"), "Ctrl+Shift+]", paper::ops::ZOrder::bringToFront},
        {QT_TR_NOOP("Bring Forward"), "Ctrl+]", paper::ops::ZOrder::bringForward},
        {QT_TR_NOOP("Send Backward"), "Ctrl+[", paper::ops::ZOrder::sendBackward},
        {QT_TR_NOOP("Send to Back"), "Ctrl+Shift+[", paper::ops::ZOrder::sendToBack},
    };
    for (const auto &item : items) {
        // The table is a local that is gone before any action fires, so the handler keeps a copy
        // of the order and nothing of item.
        const paper::ops::ZOrder order = item.order;
        addCommand(editor, menu, QObject::tr(item.text), enabled, [&editor, order] { editor.arrange(order); },
                   QString::fromLatin1(item.shortcut));
    }
}

// For labels only: "blank" becomes "Blank" with the rest of the name untouched, while the handlers
// go on passing the raw name to the editor.
QString capitalised(const QString &name)
{
    return name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1);
}

// A null page reads as one without a bookmark. The short form changes only the wording for adding;
// the wording for removing is the same in every menu.
QString bookmarkText(const paper::PaperPage *page, bool shortForm)
{
    if (page && page->bookmark)
        return QObject::tr("Remove Bookmark");
    return shortForm ? QObject::tr("Bookmark") : QObject::tr("Bookmark Page");
}

// The template items of the Paper menu and the page menu; checked by the page's own template.
void addTemplates(QMenu &menu, PaperEditor &editor, const QString &pageId, const paper::PaperPage *page, bool enabled)
{
    // A page that names no template counts as "blank", so that entry gets the tick. Without a
    // page, current stays empty and nothing is ticked.
    const QString current = page ? page->templateName.value_or(QStringLiteral("blank")) : QString();
    for (const QString &name : paper::templateNames()) {
        // setPage takes four optional values after the id: template, tint, spacing and margin.
        // Each call in these menus fills exactly one and passes nullopt for the others.
        QAction *action = addCommand(editor, menu, capitalised(name), enabled, [&editor, pageId, name] {
            editor.setPage(pageId, name, std::nullopt, std::nullopt, std::nullopt);
        });
        action->setCheckable(true);
        // setChecked emits toggled but not triggered, so ticking an entry here does not run its
        // handler and change the page. No action group is needed for a single tick, as every name
        // is compared with the same current value.
        action->setChecked(page && current == name);
    }
}

// Works as addTemplates does, with the tint in setPage's second optional value.
void addColours(QMenu &menu, PaperEditor &editor, const QString &pageId, const paper::PaperPage *page, bool enabled)
{
    // A page without a tint of its own is shown as "white".
    const QString current = page ? page->tint.value_or(QStringLiteral("white")) : QString();
    for (const QString &name : paper::paperColorNames()) {
        QAction *action = addCommand(editor, menu, capitalised(name), enabled, [&editor, pageId, name] {
            editor.setPage(pageId, std::nullopt, name, std::nullopt, std::nullopt);
        });
        action->setCheckable(true);
        action->setChecked(page && current == name);
    }
}

// Stops at the first text box, so a mixed selection of strokes and one text box counts too. It
// decides whether the sticky note colours are offered.
bool anyTextBoxSelected(const PaperEditor &editor)
{
    for (const paper::PaperObject &object : editor.selectedObjects()) {
        if (std::holds_alternative<paper::PaperTextBox>(object))
            return true;
    }
    return false;
}

} // namespace

void fillPaperMenu(QMenu &menu, PaperEditor &editor, const std::function<void()> &insertPicture)
{
    // Handlers hold this by reference, and their connection ends with the editor, not with the
    // tool state: the tool state has to live as long as the editor.
    PaperToolState &tools = editor.tools();
    const bool e = editor.editable();
    const qsizetype s = editor.selection().size();
    // Fixed at filling: duplicating, bookmarking, deleting and restyling act on this page even if
    // another becomes current before the click. Add Page and the page steps take no id and go by
    // the editor's state at the click.
    const QString p = editor.currentPageId();
    const paper::PaperPage *current = editor.currentPage();
    const std::size_t pages = editor.session().document().paper().pages.size();

    QMenu *toolMenu = menu.addMenu(QObject::tr("Tool"));
    for (const int tool : allTools()) {
        const bool picture = tool == int(Tool::Picture);
        QAction *action = addCommand(
            editor, *toolMenu, toolName(tool), e,
            [&tools, tool, picture, insertPicture] {
                // Picture is a command rather than a mode: choosing it runs insertPicture and
                // leaves the tool in hand as it was, which is why it gets no tick below.
                if (picture) {
                    // Calling an empty std::function throws, so a caller without a picture dialog
                    // may pass one and the entry does nothing.
                    if (insertPicture)
                        insertPicture();
                } else {
                    tools.setTool(tool);
                }
            },
            QString(toolShortcut(tool).toUpper()));
        if (!picture) {
            action->setCheckable(true);
            action->setChecked(tools.tool == tool);
        }
    }

    QMenu *penMenu = menu.addMenu(QObject::tr("Pen"));
    penMenu->setEnabled(e);
    for (const int pen : allPens()) {
        // Choosing a pen also takes up the pen tool, so one click is enough while, say, the eraser
        // is in hand.
        QAction *action = addCommand(editor, *penMenu, penName(pen), e, [&tools, pen] {
            tools.pen = pen;
            tools.setTool(int(Tool::Pen));
        });
        action->setCheckable(true);
        // Ticked only while the pen tool is in hand: with the eraser active no pen is ticked,
        // though tools.pen still holds the last one.
        action->setChecked(tools.tool == int(Tool::Pen) && tools.pen == pen);
    }

    QMenu *eraserMenu = menu.addMenu(QObject::tr("Eraser"));
    eraserMenu->setEnabled(e);
    for (const int mode : allEraserModes()) {
        QAction *action = addCommand(editor, *eraserMenu, eraserModeName(mode), e, [&tools, mode] {
            tools.eraserMode = mode;
            tools.setTool(int(Tool::Eraser));
        });
        action->setCheckable(true);
        // Unlike the pens, the mode stays ticked whichever tool is in hand.
        action->setChecked(tools.eraserMode == mode);
    }

    // Flips the setting as it stands at the click, without reading the action's own tick.
    QAction *recognise = addCommand(editor, menu, QObject::tr("Recognise Shapes Automatically"), e,
                                    [&tools] { tools.setAutoRecognize(!tools.autoRecognize); });
    recognise->setCheckable(true);
    recognise->setChecked(tools.autoRecognize);
    addCommand(editor, menu, QObject::tr("Insert Picture…"), e, [insertPicture] {
        if (insertPicture)
            insertPicture();
    });

    menu.addSeparator();
    addCommand(editor, menu, QObject::tr("Duplicate"), e && s > 0, [&editor] { editor.duplicateSelection(); },
               QStringLiteral("Ctrl+D"));
    // A group needs two objects, so with s at 1 Duplicate is enabled and Group is greyed.
    addCommand(editor, menu, QObject::tr("Group"), e && s > 1, [&editor] { editor.group(); }, QStringLiteral("Ctrl+G"));
    addCommand(editor, menu, QObject::tr("Ungroup"), e && editor.selectionHasGroup(), [&editor] { editor.ungroup(); },
               QStringLiteral("Ctrl+Shift+G"));
    QMenu *arrangeMenu = menu.addMenu(QObject::tr("Arrange"));
    arrangeMenu->setEnabled(e && s > 0);
    addArrange(*arrangeMenu, editor, e && s > 0);
    QMenu *rotateMenu = menu.addMenu(QObject::tr("Rotate"));
    rotateMenu->setEnabled(e && s > 0);
    // Negative degrees turn left, positive ones right.
    addCommand(editor, *rotateMenu, QObject::tr("Rotate Left 90°"), e && s > 0,
               [&editor] { editor.rotateSelection(-90); });
    addCommand(editor, *rotateMenu, QObject::tr("Rotate Right 90°"), e && s > 0,
               [&editor] { editor.rotateSelection(90); });
    addCommand(editor, menu, QObject::tr("Revert to Ink"), e && editor.canRevertToInk(),
               [&editor] { editor.revertToInk(); });
    addCommand(editor, menu, QObject::tr("Edit Text"), e && editor.hasTextBoxSelected(),
               [&editor] { editor.editSelectedText(); }, QStringLiteral("Return"));

    menu.addSeparator();
    addCommand(editor, menu, QObject::tr("Add Page"), e, [&editor] { editor.addPage(); },
               QStringLiteral("Ctrl+Return"));
    addCommand(editor, menu, QObject::tr("Duplicate Page"), e, [&editor, p] { editor.duplicatePage(p); });
    addCommand(editor, menu, bookmarkText(current, false), e, [&editor, p] { editor.toggleBookmark(p); });
    QMenu *templateMenu = menu.addMenu(QObject::tr("Page Template"));
    templateMenu->setEnabled(e);
    addTemplates(*templateMenu, editor, p, current, e);
    QMenu *colourMenu = menu.addMenu(QObject::tr("Paper Colour"));
    colourMenu->setEnabled(e);
    addColours(*colourMenu, editor, p, current, e);
    // Greyed for a note of one page, so its last page can't be deleted from here.
    addCommand(editor, menu, QObject::tr("Delete Page"), e && pages > 1, [&editor, p] { editor.deletePage(p); });
    // Stepping and zooming don't edit the note, so they stay enabled when it is read-only. They
    // are also enabled on the first and last page; the ends are left to stepPage.
    addCommand(editor, menu, QObject::tr("Previous Page"), true, [&editor] { editor.stepPage(-1); },
               QStringLiteral("Ctrl+Up"));
    addCommand(editor, menu, QObject::tr("Next Page"), true, [&editor] { editor.stepPage(1); },
               QStringLiteral("Ctrl+Down"));

    menu.addSeparator();
    addCommand(editor, menu, QObject::tr("Zoom In"), true, [&editor] { editor.zoomIn(); }, QStringLiteral("Ctrl+="));
    addCommand(editor, menu, QObject::tr("Zoom Out"), true, [&editor] { editor.zoomOut(); }, QStringLiteral("Ctrl+-"));
    addCommand(editor, menu, QObject::tr("Actual Size"), true, [&editor] { editor.setZoom(1); },
               QStringLiteral("Ctrl+0"));
    addCommand(editor, menu, QObject::tr("Fit Width"), true, [&editor] { editor.resetZoom(); },
               QStringLiteral("Ctrl+9"));
}

void fillContextMenu(QMenu &menu, PaperEditor &editor, const QString &pageId, const QPointF &point)
{
    const bool e = editor.editable();
    const qsizetype s = editor.selection().size();

    // The selection picks the menu's shape: commands for the objects when there is one, commands
    // for the page otherwise. Paste is in both.
    if (s > 0) {
        addCommand(editor, menu, QObject::tr("Cut"), e, [&editor] { editor.cutSelection(); }, QStringLiteral("Ctrl+X"));
        // Copying changes nothing in the note, so it stays enabled in a read-only one.
        addCommand(editor, menu, QObject::tr("Copy"), true, [&editor] { editor.copySelection(); },
                   QStringLiteral("Ctrl+C"));
    }
    // The point and page id are captured by copy, since the caller's own may be gone by the click.
    // The clipboard is not looked at while filling, so Paste is enabled whenever the note is
    // editable.
    addCommand(editor, menu, QObject::tr("Paste"), e, [&editor, pageId, point] {
        editor.paste(nullptr, std::optional<QPointF>(point), pageId);
    }, QStringLiteral("Ctrl+V"));
    if (s > 0) {
        addCommand(editor, menu, QObject::tr("Duplicate"), e, [&editor] { editor.duplicateSelection(); },
                   QStringLiteral("Ctrl+D"));
        addCommand(editor, menu, QObject::tr("Delete"), e, [&editor] { editor.deleteSelection(); },
                   QStringLiteral("Del"));
        menu.addSeparator();
        // Edit Text and Revert to Ink are left out when they don't apply, where the Paper menu
        // greys them.
        if (editor.hasTextBoxSelected())
            addCommand(editor, menu, QObject::tr("Edit Text"), e, [&editor] { editor.editSelectedText(); },
                       QStringLiteral("Return"));
        if (editor.canRevertToInk())
            addCommand(editor, menu, QObject::tr("Revert to Ink"), e, [&editor] { editor.revertToInk(); });
        addCommand(editor, menu, QObject::tr("Group"), e && s > 1, [&editor] { editor.group(); },
                   QStringLiteral("Ctrl+G"));
        addCommand(editor, menu, QObject::tr("Ungroup"), e && editor.selectionHasGroup(),
                   [&editor] { editor.ungroup(); }, QStringLiteral("Ctrl+Shift+G"));
        menu.addSeparator();
        addArrange(menu, editor, e);
        if (anyTextBoxSelected(editor)) {
            menu.addSeparator();
            QMenu *sticky = menu.addMenu(QObject::tr("Sticky Note Colour"));
            // nullopt stands for no sticky colour, a plain text box. No entry here is ticked, as
            // the selected boxes may differ in colour.
            addCommand(editor, *sticky, QObject::tr("None (Text Box)"), e,
                       [&editor] { editor.setSticky(std::nullopt); });
            for (const QString &name : stickyColors())
                addCommand(editor, *sticky, capitalised(name), e, [&editor, name] { editor.setSticky(name); });
        }
    } else {
        menu.addSeparator();
        addCommand(editor, menu, QObject::tr("Add Page"), e, [&editor] { editor.addPage(); },
                   QStringLiteral("Ctrl+Return"));
        // The page is looked up by the id under the click, which need not be the current page.
        addCommand(editor, menu, bookmarkText(editor.page(pageId), false), e,
                   [&editor, pageId] { editor.toggleBookmark(pageId); });
    }
}

void fillPageMenu(QMenu &menu, PaperEditor &editor, const QString &pageId, QWidget *parent)
{
    // An id the editor doesn't know leaves the menu as it came, with nothing added. The pointer
    // serves only for filling; handlers keep the id, as an edit may replace the page.
    const paper::PaperPage *page = editor.page(pageId);
    if (!page)
        return;
    const bool e = editor.editable();
    const std::size_t pages = editor.session().document().paper().pages.size();

    addCommand(editor, menu, QObject::tr("Add Page After"), e, [&editor, pageId] {
        // addPage takes no id, so the row's page must become current first; in the other order the
        // new page would be placed by whichever page was current before.
        editor.setCurrentPage(pageId);
        editor.addPage();
    });
    addCommand(editor, menu, QObject::tr("Duplicate Page"), e, [&editor, pageId] { editor.duplicatePage(pageId); });
    // The dialog's parent may go while the menu is open; the dialog then has none.
    QPointer<QWidget> dialogParent(parent);
    addCommand(editor, menu, QObject::tr("Rename…"), e,
               [&editor, pageId, dialogParent] { renamePageDialog(editor, pageId, dialogParent.data()); });
    addCommand(editor, menu, bookmarkText(page, true), e, [&editor, pageId] { editor.toggleBookmark(pageId); });

    QMenu *templateMenu = menu.addMenu(QObject::tr("Template"));
    templateMenu->setEnabled(e);
    addTemplates(*templateMenu, editor, pageId, page, e);
    templateMenu->addSeparator();
    // The new value is settled while filling: for a page with a margin it is false, and the
    // handler sends false however the page has changed since.
    const bool newMargin = !page->margin;
    QAction *margin = addCommand(editor, *templateMenu, QObject::tr("Margin"), e, [&editor, pageId, newMargin] {
        editor.setPage(pageId, std::nullopt, std::nullopt, std::nullopt, newMargin);
    });
    margin->setCheckable(true);
    margin->setChecked(page->margin);
    QMenu *spacingMenu = templateMenu->addMenu(QObject::tr("Spacing"));
    for (const double spacing : std::array<double, 4>{16, 20, 24, 32}) {
        QAction *action = addCommand(editor, *spacingMenu, QObject::tr("%1 pt").arg(spacing), e,
                                     [&editor, pageId, spacing] {
                                         editor.setPage(pageId, std::nullopt, std::nullopt, spacing, std::nullopt);
                                     });
        action->setCheckable(true);
        // A page with no spacing of its own, or with one outside the four such as 18, has no entry
        // ticked.
        action->setChecked(page->spacing && *page->spacing == spacing);
    }

    QMenu *colourMenu = menu.addMenu(QObject::tr("Paper Colour"));
    colourMenu->setEnabled(e);
    addColours(*colourMenu, editor, pageId, page, e);
    menu.addSeparator();
    addCommand(editor, menu, QObject::tr("Delete Page"), e && pages > 1,
               [&editor, pageId] { editor.deletePage(pageId); });
}

} // namespace velm::paperui
