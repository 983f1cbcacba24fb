/*
 * Puts a policy between the program's text widgets and the system clipboard. Under policy 1 a copy
 * is held inside the process, under policy 2 it is published with a privacy mark and can be
 * cleared after a delay, and under other values it is published as it is. A sequence number noted
 * at the time of a copy later tells whether another copy has replaced it, both when pasting and
 * before clearing. The first nonzero policy installs an application-wide event filter that sends
 * the widgets' copy, cut, paste and menu actions through the same functions. Access to the system
 * clipboard goes through four replaceable hooks.
 */
#include "editor/core/clipboard/appclipboard.h"

#include "editor/core/noteeditor.h"
#include "platform/clipboardprivacy.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTimer>
#include <cmath>
#include <memory>
#include <optional>

namespace velm::editor {

namespace {

// A held copy and its sequence number belong together and are set and dropped as a pair. The
// published number is set just for copies that are to expire, so an empty value means there is
// nothing to clear. The timer is a child of the application, and the QPointer turns null when the
// application deletes it.
struct ClipboardState {
    int policy = 0;
    bool expire = false;
    std::unique_ptr<QMimeData> held;
    std::optional<unsigned int> heldSequence;
    std::optional<unsigned int> publishedSequence;
    QPointer<QTimer> clearTimer;
    int changeCount = 0;
    bool watching = false;
};

ClipboardState &clipboardState()
{
    static ClipboardState state;
    return state;
}

void watchClipboardChanges()
{
    ClipboardState &state = clipboardState();
    // Without a GUI application the flag stays false, so a later call can still connect. Once it
    // is set, further calls do nothing; a second connection would count each change twice.
    if (state.watching || !QCoreApplication::instance() || !qobject_cast<QGuiApplication *>(qApp))
        return;
    state.watching = true;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, QCoreApplication::instance(),
                     [] { ++clipboardState().changeCount; });
}

// Runs when the timer fires and from AppClipboard::clear().
void clearIfStillOurs()
{
    ClipboardState &state = clipboardState();
    if (state.clearTimer)
        state.clearTimer->stop();
    // Clears only if nothing was copied since: published at 5 and still 5 clears, but 6 means the
    // content is someone else's and is left alone. The first pair of brackets fetches the hook,
    // the second calls it.
    if (state.publishedSequence && AppClipboard::sequenceNumber()() == *state.publishedSequence)
        AppClipboard::systemClear()();
    state.publishedSequence.reset();
}

// On X11 a text widget publishes its selection as the PRIMARY selection, which any program
// reads without a paste. While a policy keeps copies inside the program or out of monitors,
// whatever the program publishes there is withdrawn at once.
void keepSelectionPrivate()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!application)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    // Platforms without a separate mouse selection have nothing to withdraw.
    if (!clipboard->supportsSelection())
        return;
    const auto withdraw = [clipboard] {
        // The policy is read on each call, so the connection can stay in place and does nothing
        // under policy 0. The ownership test leaves other programs' selections alone.
        if (AppClipboard::policy() != 0 && clipboard->ownsSelection())
            clipboard->clear(QClipboard::Selection);
    };
    static QPointer<QObject> watch;
    // The watch object is the connection's context and a child of the application. One connection
    // is made per application, and it goes away together with it.
    if (!watch) {
        watch = new QObject(application);
        QObject::connect(clipboard, &QClipboard::selectionChanged, watch, withdraw);
    }
    // The signal reports later changes only, so a selection that is already published is dealt
    // with here.
    withdraw();
}

// The guard is installed once, by the first policy that needs it; under policy 0 it lets every
// event pass.
void installGuard()
{
    static QPointer<AppClipboardGuard> guard;
    QCoreApplication *application = QCoreApplication::instance();
    if (guard || !application)
        return;
    guard = new AppClipboardGuard(application);
    // A filter on the application object sees events before the widgets they are meant for, so
    // widgets need no set-up of their own.
    application->installEventFilter(guard);
}

// QTextCursor::selectedText() separates paragraphs with U+2029 and lines with U+2028, which plain
// text for other programs should hold as line feeds.
QString withLineFeeds(QString text)
{
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

// The text widget an event belongs to: the widget itself or the edit whose viewport it is.
QWidget *guardedTextWidget(QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QTextEdit *>(widget) ||
        qobject_cast<QPlainTextEdit *>(widget))
        return widget;
    // Qt delivers mouse events to a text edit's viewport but keys to the edit itself, so both must
    // lead to the same widget. Comparing with viewport() rules out other children of the edit.
    auto *area = qobject_cast<QAbstractScrollArea *>(widget->parentWidget());
    if (area && area->viewport() == widget &&
        (qobject_cast<QTextEdit *>(area) || qobject_cast<QPlainTextEdit *>(area)))
        return area;
    return nullptr;
}

// Returns true if something was copied. A cut on a read-only widget still copies and just leaves
// the text in place.
bool copyFromWidget(QWidget *widget, bool cut)
{
    if (auto *line = qobject_cast<QLineEdit *>(widget)) {
        // A password field never hands out what it hides.
        if (!line->hasSelectedText() || line->echoMode() != QLineEdit::Normal)
            return false;
        AppClipboard::setText(line->selectedText());
        if (cut && !line->isReadOnly())
            line->del();
        return true;
    }
    if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
        QTextCursor cursor = plain->textCursor();
        if (!cursor.hasSelection())
            return false;
        AppClipboard::setText(withLineFeeds(cursor.selectedText()));
        if (cut && !plain->isReadOnly()) {
            cursor.removeSelectedText();
            // textCursor() returns a copy, so the edited cursor has to be set back for the widget
            // to follow.
            plain->setTextCursor(cursor);
        }
        return true;
    }
    if (auto *rich = qobject_cast<QTextEdit *>(widget)) {
        QTextCursor cursor = rich->textCursor();
        if (!cursor.hasSelection())
            return false;
        auto *data = new QMimeData;
        data->setText(withLineFeeds(cursor.selectedText()));
        // HTML is offered only by edits that accept rich text; others give plain text alone. The
        // data object's ownership passes to setMimeData.
        if (rich->acceptRichText())
            data->setHtml(cursor.selection().toHtml());
        AppClipboard::setMimeData(data);
        if (cut && !rich->isReadOnly()) {
            cursor.removeSelectedText();
            rich->setTextCursor(cursor);
        }
        return true;
    }
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        if (!label->hasSelectedText())
            return false;
        AppClipboard::setText(label->selectedText());
        return true;
    }
    return false;
}

bool pasteIntoWidget(QWidget *widget)
{
    const QMimeData *data = AppClipboard::mimeData();
    // Content without text, such as a bare image, isn't pasted.
    if (!data || !data->hasText())
        return false;
    const QString text = data->text();
    if (auto *line = qobject_cast<QLineEdit *>(widget)) {
        if (line->isReadOnly())
            return false;
        // A line edit has a single line, so line feeds become spaces and carriage returns vanish:
        // "a\r\nb" is inserted as "a b", with one space.
        QString single = text;
        single.replace(u'\n', u' ');
        single.remove(u'\r');
        line->insert(single);
        return true;
    }
    if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
        if (plain->isReadOnly())
            return false;
        plain->insertPlainText(text);
        return true;
    }
    if (auto *rich = qobject_cast<QTextEdit *>(widget)) {
        if (rich->isReadOnly())
            return false;
        // Inserted as plain text even here, so pasted formatting is dropped.
        rich->insertPlainText(text);
        return true;
    }
    return false;
}

bool widgetReadOnly(QWidget *widget)
{
    if (auto *line = qobject_cast<QLineEdit *>(widget))
        return line->isReadOnly();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
        return plain->isReadOnly();
    if (auto *rich = qobject_cast<QTextEdit *>(widget))
        return rich->isReadOnly();
    // An unknown kind of widget counts as read-only, which keeps its paste action disabled.
    return true;
}

void rerouteMenuActions(QMenu *menu, QWidget *target)
{
    // The widget may be destroyed before an action runs; the QPointer then reads as null and the
    // action does nothing.
    const QPointer<QWidget> guarded(target);
    for (QAction *action : menu->actions()) {
        // Qt gives the actions of its standard edit menus these object names. They don't change
        // with the language, unlike the visible texts.
        const QString name = action->objectName();
        const bool paste = name == QLatin1String("edit-paste");
        const bool cut = name == QLatin1String("edit-cut");
        if (!paste && !cut && name != QLatin1String("edit-copy"))
            continue;
        // Removes Qt's own handler. Left connected, it would run beside the new one and use the
        // system clipboard directly.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        if (paste) {
            const QMimeData *data = AppClipboard::mimeData();
            // Qt enabled the action by looking at the system clipboard, which knows nothing of a
            // held copy, so the state is worked out again.
            action->setEnabled(!widgetReadOnly(target) && data && data->hasText());
            QObject::connect(action, &QAction::triggered, menu, [guarded] {
                if (guarded)
                    pasteIntoWidget(guarded);
            });
        } else {
            QObject::connect(action, &QAction::triggered, menu, [guarded, cut] {
                if (guarded)
                    copyFromWidget(guarded, cut);
            });
        }
    }
}

} // namespace

// Returns a reference so that the function can be replaced; this holds for all four hooks. The
// number is only ever compared for equality, so its starting value doesn't matter.
std::function<unsigned int()> &AppClipboard::sequenceNumber()
{
    // This platform offers no clipboard sequence number: the count of changes seen stands in.
    static std::function<unsigned int()> hook = [] {
        watchClipboardChanges();
        return static_cast<unsigned int>(clipboardState().changeCount);
    };
    return hook;
}

std::function<const QMimeData *()> &AppClipboard::systemGet()
{
    static std::function<const QMimeData *()> hook = []() -> const QMimeData * {
        if (!qobject_cast<QGuiApplication *>(qApp))
            return nullptr;
        return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    };
    return hook;
}

// The hook takes ownership of the data: QClipboard keeps it, or it is deleted here when there is
// no GUI application.
std::function<void(QMimeData *)> &AppClipboard::systemSet()
{
    static std::function<void(QMimeData *)> hook = [](QMimeData *data) {
        // Connected before the clipboard is set, so that this very change is counted too.
        watchClipboardChanges();
        if (!qobject_cast<QGuiApplication *>(qApp)) {
            delete data;
            return;
        }
        QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
    };
    return hook;
}

std::function<void()> &AppClipboard::systemClear()
{
    static std::function<void()> hook = [] {
        if (qobject_cast<QGuiApplication *>(qApp))
            QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    };
    return hook;
}

// Takes ownership of the data whenever it is not null and returns true; null changes nothing and
// returns false.
bool AppClipboard::setMimeData(QMimeData *data)
{
    if (!data)
        return false;
    ClipboardState &state = clipboardState();
    if (state.policy == 1) {
        state.held.reset(data);
        // Nothing goes to the system clipboard. The current number is noted so that mimeData() can
        // notice a copy made elsewhere afterwards.
        state.heldSequence = sequenceNumber()();
        return true;
    }
    if (state.policy != 2) {
        systemSet()(data);
        return true;
    }
    // Has to come before publishing, since the data belongs to the clipboard from then on.
    velm::platform::markClipboardPrivate(data);
    systemSet()(data);
    if (!state.expire)
        return true;
    // Read after publishing so that it includes the program's own change. Read before, the copy
    // would later look replaced and would not be cleared.
    state.publishedSequence = sequenceNumber()();
    // One timer serves all copies. A new copy starts the full delay again, so an older copy's
    // deadline can't cut it short.
    if (state.clearTimer) {
        state.clearTimer->stop();
    } else if (QCoreApplication::instance()) {
        state.clearTimer = new QTimer(QCoreApplication::instance());
        state.clearTimer->setObjectName(QStringLiteral("appClipboardClearTimer"));
        state.clearTimer->setSingleShot(true);
        QObject::connect(state.clearTimer, &QTimer::timeout, [] { clearIfStillOurs(); });
    }
    if (state.clearTimer)
        state.clearTimer->start(expiryMilliseconds);
    return true;
}

bool AppClipboard::setText(const QString &text)
{
    auto *data = new QMimeData;
    data->setText(text);
    return setMimeData(data);
}

// Held under number 3 and still 3, the held copy is returned; at 4 the system clipboard's content
// is. A held object without any format is passed over as well. The caller doesn't own the result.
const QMimeData *AppClipboard::mimeData()
{
    ClipboardState &state = clipboardState();
    // Another program's later copy changes the sequence number and wins over the held copy.
    if (state.policy == 1 && state.held && state.heldSequence && sequenceNumber()() == *state.heldSequence &&
        !state.held->formats().isEmpty())
        return state.held.get();
    return systemGet()();
}

// Drops the held copy, but touches the system clipboard only for an expiring copy that is still
// there. Copies published without expiry stay.
void AppClipboard::clear()
{
    ClipboardState &state = clipboardState();
    state.held.reset();
    state.heldSequence.reset();
    clearIfStillOurs();
}

void AppClipboard::setPolicy(int policy, bool expire)
{
    ClipboardState &state = clipboardState();
    // Setting the same values again must not lose a held copy or cut short a running delay.
    if (state.policy == policy && state.expire == expire)
        return;
    // Copies don't outlive the policy they were made under: text held under policy 1 can't be
    // pasted after a switch to policy 0.
    clear();
    state.policy = policy;
    state.expire = expire;
    if (policy != 0) {
        installGuard();
        keepSelectionPrivate();
    }
}

int AppClipboard::policy()
{
    return clipboardState().policy;
}

AppClipboardGuard::AppClipboardGuard(QObject *parent) : QObject(parent) {}

// Returning true stops an event before it reaches its widget; whatever isn't handled here goes on
// as usual.
bool AppClipboardGuard::eventFilter(QObject *watched, QEvent *event)
{
    const int policy = AppClipboard::policy();
    if (policy == 0)
        return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        if (policy != 1 || press->button() != Qt::LeftButton)
            break;
        // Dragging a selection out would hand it to the system clipboard's drag data.
        QWidget *target = guardedTextWidget(watched);
        auto *area = qobject_cast<QAbstractScrollArea *>(target);
        // Only presses on the viewport of a multi-line edit count; line edits aren't scroll areas
        // and drop out here.
        if (!area || area->viewport() != watched)
            break;
        const QPoint point(int(std::lround(press->position().x())), int(std::lround(press->position().y())));
        if (auto *rich = qobject_cast<QTextEdit *>(target)) {
            QTextCursor cursor = rich->textCursor();
            const int position = rich->cursorForPosition(point).position();
            // A press inside the selection could start a drag, so the selection is dropped first.
            // For a selection from 4 to 9, positions 4 to 8 count as inside and 9 doesn't.
            if (cursor.hasSelection() && cursor.selectionStart() <= position &&
                position < cursor.selectionEnd()) {
                cursor.clearSelection();
                rich->setTextCursor(cursor);
            }
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(target)) {
            QTextCursor cursor = plain->textCursor();
            const int position = plain->cursorForPosition(point).position();
            if (cursor.hasSelection() && cursor.selectionStart() <= position &&
                position < cursor.selectionEnd()) {
                cursor.clearSelection();
                plain->setTextCursor(cursor);
            }
        }
        // The press still reaches the widget, which now sees an ordinary click without a
        // selection.
        break;
    }
    case QEvent::KeyPress: {
        QWidget *target = guardedTextWidget(watched);
        // Labels aren't text edits but can have selected text, so they are accepted here for
        // copying.
        if (!target)
            target = qobject_cast<QLabel *>(watched);
        // The note editor's keys are left to the editor itself, and so are its context menus
        // below.
        if (!target || qobject_cast<NoteEditor *>(target))
            break;
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)) {
            copyFromWidget(target, key->matches(QKeySequence::Cut));
            // Consumed even if nothing was copied, since otherwise the widget's own copy would run
            // and bypass the policy.
            return true;
        }
        if (key->matches(QKeySequence::Paste) && !qobject_cast<QLabel *>(target)) {
            pasteIntoWidget(target);
            return true;
        }
        break;
    }
    case QEvent::ContextMenu: {
        QWidget *target = guardedTextWidget(watched);
        if (!target || qobject_cast<NoteEditor *>(target))
            break;
        auto *request = static_cast<QContextMenuEvent *>(event);
        QMenu *menu = nullptr;
        if (auto *line = qobject_cast<QLineEdit *>(target))
            menu = line->createStandardContextMenu();
        else if (auto *plain = qobject_cast<QPlainTextEdit *>(target))
            menu = plain->createStandardContextMenu(plain->viewport()->mapFromGlobal(request->globalPos()));
        else if (auto *rich = qobject_cast<QTextEdit *>(target))
            menu = rich->createStandardContextMenu(rich->viewport()->mapFromGlobal(request->globalPos()));
        if (!menu)
            break;
        rerouteMenuActions(menu, target);
        menu->exec(request->globalPos());
        delete menu;
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velm::editor
