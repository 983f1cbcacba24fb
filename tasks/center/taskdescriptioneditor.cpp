/*
 * Keeps a task's description in an embedded note editor and holds no copy of it: the document in
 * that editor is the only state. The buttons and the keyboard shortcuts both end in toggleMark or
 * toggleContainer on it. setDetails loads a document, or one empty paragraph where there is
 * nothing to load, and details turns such a blank document back into nullopt. Changes leave as
 * edited and loss of focus as editingFinished.
 */
#include "tasks/center/taskdescriptioneditor.h"

#include "document/blockconversion.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace velm::app {

namespace {

// The document of one empty paragraph that stands for no description. The parse result is
// dereferenced unchecked, so this literal must stay one that doc::parse accepts.
doc::Node emptyDescription()
{
    const QJsonObject empty{{QStringLiteral("type"), QStringLiteral("doc")},
                            {QStringLiteral("content"),
                             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}}}}};
    return *doc::parse(empty).document;
}

} // namespace

TaskDescriptionEditor::TaskDescriptionEditor(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("taskDescription"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(1);
    layout->addLayout(buttons);

    inner = new editor::NoteEditor(this);
    inner->setObjectName(QStringLiteral("taskDescriptionEditor"));
    inner->setAccessibleName(tr("Description"));
    inner->setTextSize(13);
    inner->setPlaceholderText(tr("What is this task about?"));
    inner->installEventFilter(this);
    layout->addWidget(inner, 1);

    const auto addButton = [&](const QString &text, const QString &tip, const std::function<void(QFont &)> &styled,
                               const std::function<void()> &action) {
        auto *button = new QToolButton(this);
        button->setText(text);
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        button->setAutoRaise(true);
        // The selection stays in the text while a button is used.
        button->setFocusPolicy(Qt::NoFocus);
        if (styled) {
            QFont font = button->font();
            styled(font);
            button->setFont(font);
        }
        connect(button, &QToolButton::clicked, this, action);
        buttons->addWidget(button);
    };
    // The returned lambdas outlive the constructor, so they hold this and the char pointer by
    // value. The pointer stays good because string literals are passed, which live as long as the
    // program.
    const auto mark = [this](const char *type) { return [this, type] { inner->toggleMark(QLatin1String(type)); }; };
    const auto container = [this](blocks::LevelKind kind) { return [this, kind] { inner->toggleContainer(kind); }; };
    addButton(QStringLiteral("B"), tr("Bold (Ctrl+B)"), [](QFont &f) { f.setWeight(QFont::Weight(700)); }, mark("bold"));
    addButton(QStringLiteral("I"), tr("Italic (Ctrl+I)"), [](QFont &f) { f.setItalic(true); }, mark("italic"));
    addButton(QStringLiteral("U"), tr("Underline (Ctrl+U)"), [](QFont &f) { f.setUnderline(true); }, mark("underline"));
    addButton(QStringLiteral("S"), tr("Strikethrough"), [](QFont &f) { f.setStrikeOut(true); }, mark("strike"));
    addButton(QString(QChar(0x2022)), tr("Bulleted List"), {}, container(blocks::LevelKind::bullet));
    addButton(QStringLiteral("1."), tr("Numbered List"), {}, container(blocks::LevelKind::ordered));
    addButton(QString(QChar(0x2610)), tr("Checklist"), {}, container(blocks::LevelKind::task));
    buttons->addStretch();

    const auto shortcut = [this](QKeySequence::StandardKey key, const char *type) {
        auto *keys = new QShortcut(QKeySequence(key), inner);
        // Limited to the text area itself: with the focus elsewhere in the window, Ctrl+B does
        // nothing here.
        keys->setContext(Qt::WidgetShortcut);
        connect(keys, &QShortcut::activated, this, [this, type] { inner->toggleMark(QLatin1String(type)); });
    };
    shortcut(QKeySequence::Bold, "bold");
    shortcut(QKeySequence::Italic, "italic");
    shortcut(QKeySequence::Underline, "underline");

    connect(inner, &editor::NoteEditor::edited, this, &TaskDescriptionEditor::edited);
    setDetails(std::nullopt);
}

std::optional<QJsonObject> TaskDescriptionEditor::details() const
{
    QString error;
    const std::optional<doc::Node> document = inner->document(&error);
    if (!document)
        return std::nullopt;
    const blocks::BlockList list = blocks::fromDocument(*document);
    // Empty means that the blocks hold nothing but white space. A block of kind node counts as
    // content even without text. A list with no blocks is empty too, as all_of is true for it.
    const bool empty = std::all_of(list.begin(), list.end(), [](const blocks::Block &block) {
        return block.kind != blocks::BlockKind::node && block.plainText().trimmed().isEmpty();
    });
    if (empty)
        return std::nullopt;
    return document->toJson();
}

void TaskDescriptionEditor::setDetails(const std::optional<QJsonObject> &details)
{
    if (details) {
        const doc::ParseResult parsed = doc::parse(*details);
        if (parsed.document) {
            inner->loadDocument(*parsed.document);
            return;
        }
    }
    inner->loadDocument(emptyDescription());
}

bool TaskDescriptionEditor::eventFilter(QObject *object, QEvent *event)
{
    // Only watches: the event goes on to the base class, so the editor still handles its own loss
    // of focus. FocusOut also comes when the whole window is deactivated, so editingFinished can
    // be emitted several times during one edit.
    if (object == inner && event->type() == QEvent::FocusOut)
        emit editingFinished();
    return QWidget::eventFilter(object, event);
}

} // namespace velm::app
