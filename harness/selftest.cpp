/*
 * Checks in two runs of the program that a note survives a restart. The "write" run creates a note
 * and edits it through the real window and editor, then closes; the "verify" run finds it by title
 * in the library and compares blocks, attachment, task, tag and shortcut with what was typed. Both
 * sides share the same constants and the same order of blocks, so a change to the typed text needs
 * the matching change in the checks. The result is 0 for success, 1 for a failed check and 2 when
 * no test was run.
 */
#include "harness/selftest.h"

#include "apps/windows/mainwindow.h"
#include "document/blockconversion.h"
#include "document/blocks.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/noteeditor.h"
#include "harness/inputsteps.h"
#include "notes/noteview.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextCursor>

#include <cstdio>
#include <exception>
#include <memory>

namespace velm::app {

QString selfTestMode()
{
    return qEnvironmentVariable("VELMORA_SELF_TEST");
}

void selfTestPrint(const QString &message)
{
    std::printf("[self-test] %s\n", message.toUtf8().constData());
    // Output to a pipe is buffered, so without the flush the last lines would be lost if the
    // program crashed later.
    std::fflush(stdout);
}

int selfTestFail(const QString &reason)
{
    selfTestPrint(QStringLiteral("FAILED: ") + reason);
    return 1;
}

// Without an explicit data folder nothing is read or written. Exceptions from either mode, such as
// those the store throws, end as a printed failure with result 1 instead of leaving the program.
int runSelfTest(const QString &mode, store::Library &library)
{
    if (qEnvironmentVariable("VELMORA_DATA_DIR").isEmpty()) {
        selfTestPrint(QStringLiteral("refusing to self-test without VELMORA_DATA_DIR"));
        return 2;
    }
    try {
        if (mode == QLatin1String("write"))
            return writeSelfTestNote(library);
        if (mode == QLatin1String("verify"))
            return verifySelfTestNote(library);
    } catch (const std::exception &error) {
        return selfTestFail(QString::fromUtf8(error.what()));
    }
    selfTestPrint(QStringLiteral("unknown mode ") + mode);
    return 2;
}

int writeSelfTestNote(store::Library &library)
{
    const QJsonObject emptyDocument{
        {QStringLiteral("type"), QStringLiteral("doc")},
        {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}}}}};
    const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(emptyDocument);
    if (!prepared)
        return selfTestFail(QStringLiteral("an empty note isn't valid"));
    const QString noteId =
        library.createNote(QString(), QString::fromUtf8(selfTestNoteTitle), prepared).id;

    // A failure from here on leaves the window to be destroyed on return, without a close.
    auto window = std::make_unique<MainWindow>(library, nullptr);
    window->show();
    window->setFilter(store::Scope{store::Scope::Kind::all, QString()});
    window->selectNote(noteId);
    // Lets the events queued by showing the window and selecting the note run before the view is
    // examined. The check below compares the id as well, since a view may be open on another note.
    QCoreApplication::processEvents();
    NoteView *view = window->openNoteView();
    if (!view || view->shownNoteId() != noteId || !view->editor())
        return selfTestFail(QStringLiteral("the note didn't open"));

    editor::NoteEditor *editor = view->editor();
    editor->setFocus(Qt::OtherFocusReason);
    editor->moveCursor(QTextCursor::Start);

    // The Markdown marks are typed as a user would type them, and the editor has to turn them into
    // structure: verification expects a level 2 heading reading "Plan", without the "##".
    typeText(editor, QStringLiteral("## Plan"));
    sendKey(editor, Qt::Key_Return, QStringLiteral("\r"));
    typeText(editor, QStringLiteral("Ship today"));

    QTextCursor cursor = editor->textCursor();
    // The cursor stands behind the 10 characters of "Ship today"; going 5 to the left with the
    // anchor kept selects "today", which leaves "Ship " plain.
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 5);
    editor->setTextCursor(cursor);
    editor->toggleMark(QStringLiteral("bold"));

    // Moving without the anchor drops the selection; otherwise Return would replace the bold word.
    editor->moveCursor(QTextCursor::EndOfBlock);
    sendKey(editor, Qt::Key_Return, QStringLiteral("\r"));
    // The dash is typed for the first item only. Return has to continue the list, as listHolds
    // later asks for the same list id on both items.
    typeText(editor, QStringLiteral("- alpha"));
    sendKey(editor, Qt::Key_Return, QStringLiteral("\r"));
    typeText(editor, QStringLiteral("beta"));

    {
        // A folder of its own: in the shared temporary folder a file or link of that name, left by
        // someone else or by a run at the same time, would decide what gets attached.
        QTemporaryDir folder;
        if (!folder.isValid())
            return selfTestFail(QStringLiteral("the attachment couldn't be written"));
        const QString path = folder.filePath(QString::fromUtf8(selfTestAttachmentName));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(selfTestAttachmentBytes) < 0)
            return selfTestFail(QStringLiteral("the attachment couldn't be written"));
        // Closing writes out what QFile still buffers, so that attachFiles finds the complete file
        // at the path. The temporary folder is deleted at the end of this block, so verification
        // can succeed only if the library holds bytes of its own.
        file.close();
        if (editor->attachFiles({path}) != 1) {
            // Kept for a look at what failed.
            folder.setAutoRemove(false);
            return selfTestFail(QStringLiteral("the file wasn't attached"));
        }
    }

    editor->moveCursor(QTextCursor::End);
    editor::TaskBlocks &tasks = editor->taskBlocks();
    tasks.insertTask();
    QLineEdit *title = tasks.titleField();
    if (!title)
        return selfTestFail(QStringLiteral("no task title field"));
    title->setText(QString::fromUtf8(selfTestTaskTitle));
    tasks.commitTitle(false);

    // Caught here and not left to runSelfTest, so that the message says which step failed.
    try {
        const store::Tag tag = library.tagNamed(QString::fromUtf8(selfTestTagName));
        library.setNoteTags(noteId, {tag.id});
        library.addShortcut(store::ShortcutKind::note, noteId);
    } catch (const std::exception &error) {
        return selfTestFail(QStringLiteral("tag or shortcut: ") + QString::fromUtf8(error.what()));
    }

    selfTestPrint(QStringLiteral("wrote the note, closing"));
    // The window gets its regular close event first and is destroyed afterwards, while the library
    // it was given still exists.
    window->close();
    window.reset();
    return 0;
}

namespace {

// Each block as its label and text: the node's type for node blocks, the kind's number for the rest.
QString describeBlocks(const blocks::BlockList &list)
{
    QStringList parts;
    for (const blocks::Block &block : list) {
        const QString label = block.kind == blocks::BlockKind::node ? block.objectType()
                                                                    : QString::number(int(block.kind));
        parts << label + QLatin1Char(':') + block.plainText();
    }
    return parts.join(QStringLiteral(" | "));
}

bool headingHolds(const blocks::Block &block)
{
    return block.kind == blocks::BlockKind::heading && block.level == 2 &&
           block.plainText() == QLatin1String("Plan") && !block.anchorId.isEmpty();
}

// The size check comes before the runs are read. As the whole text is "Ship today" and the second
// run is "today", the first run must be "Ship ", so its text needs no check of its own.
bool marksHold(const blocks::Block &block)
{
    if (block.plainText() != QLatin1String("Ship today") || block.runs.size() != 2)
        return false;
    const blocks::Run &plain = block.runs.at(0);
    const blocks::Run &bold = block.runs.at(1);
    return plain.marks.isEmpty() && bold.text == QLatin1String("today") && bold.marks.size() == 1 &&
           bold.marks.at(0).type == QLatin1String("bold");
}

// Equal level ids mean that both items belong to one list, not to two lists that happen to follow
// each other. A single level each means that neither item is nested.
bool listHolds(const blocks::Block &alpha, const blocks::Block &beta)
{
    return alpha.plainText() == QLatin1String("alpha") && beta.plainText() == QLatin1String("beta") &&
           alpha.levels.size() == 1 && beta.levels.size() == 1 &&
           alpha.levels.at(0).kind == blocks::LevelKind::bullet && alpha.levels.at(0).id == beta.levels.at(0).id;
}

// A missing "attrs", a missing name and a value that isn't a string all give an empty string,
// which the callers treat as not found.
QString nodeAttribute(const blocks::Block &block, const char *name)
{
    return block.node.value(QLatin1String("attrs")).toObject().value(QLatin1String(name)).toString();
}

} // namespace

int verifySelfTestNote(store::Library &library)
{
    QString noteId;
    for (const store::NoteSummary &summary : library.scopeNotes(store::Scope{store::Scope::Kind::all, QString()}))
        if (summary.title == QLatin1String(selfTestNoteTitle))
            noteId = summary.id;
    if (noteId.isEmpty())
        return selfTestFail(QStringLiteral("the note wasn't found after the restart"));

    const store::Note note = library.note(noteId);
    const blocks::BlockList list = blocks::fromDocument(note.document);
    const QString description = describeBlocks(list);

    // Six is what the write run produces at least: heading, paragraph, two list items, attachment
    // and task. The check also keeps at(0) to at(3) below within range.
    if (list.size() < 6)
        return selfTestFail(QStringLiteral("too few blocks: ") + description);
    if (!headingHolds(list.at(0)))
        return selfTestFail(QStringLiteral("the heading: ") + description);
    if (!marksHold(list.at(1)))
        return selfTestFail(QStringLiteral("the marks: ") + description);
    if (!listHolds(list.at(2), list.at(3)))
        return selfTestFail(QStringLiteral("the list: ") + description);

    // Attachment and task are found by type, not by position, so further blocks around them don't
    // matter. An id that stays empty makes the checks below fail without a lookup.
    QString resourceId;
    QString taskId;
    for (const blocks::Block &block : list) {
        if (block.kind != blocks::BlockKind::node)
            continue;
        const QString type = block.objectType();
        if (type == QLatin1String("attachment") &&
            nodeAttribute(block, "filename") == QLatin1String(selfTestAttachmentName))
            resourceId = nodeAttribute(block, "resourceId");
        else if (type == QLatin1String("task"))
            taskId = nodeAttribute(block, "taskId");
    }

    const std::optional<store::Resource> resource =
        resourceId.isEmpty() ? std::nullopt : library.resource(resourceId);
    // The record alone isn't enough: the file store must also hold a file under the record's hash.
    if (!resource || !library.resourceFiles() || !library.resourceFiles()->exists(resource->sha256))
        return selfTestFail(QStringLiteral("the attachment or its bytes: ") + description);

    const std::optional<payload::Task> task = taskId.isEmpty() ? std::nullopt : library.task(taskId);
    if (!task || task->title != QLatin1String(selfTestTaskTitle) || task->noteId != noteId || task->deletedAt)
        return selfTestFail(QStringLiteral("the task: ") + description);

    // The tag must exist under its name and its id must be on the note; either one alone doesn't
    // count.
    bool tagged = false;
    for (const store::Tag &tag : library.tags())
        if (tag.name == QLatin1String(selfTestTagName) && note.summary.tagIds.contains(tag.id))
            tagged = true;
    bool shortcut = false;
    for (const store::Shortcut &entry : library.shortcuts())
        if (entry.kind == store::ShortcutKind::note && entry.entityId == noteId)
            shortcut = true;
    if (!tagged || !shortcut)
        return selfTestFail(QStringLiteral("the tag or the shortcut"));

    selfTestPrint(QStringLiteral("verified: %1 blocks, heading, marks, list, attachment, task, tag and shortcut intact")
                      .arg(list.size()));
    return 0;
}

} // namespace velm::app
