/*
 * Builds the accessible tree of a note editor. A factory creates an EditorAccessible, whose
 * children are the editor's child widgets followed by the inline objects and tables; a table's
 * children are its cells. Object interfaces store no position: each query looks itself up in the
 * owner's list, which is rebuilt on the first question after a change and hands interfaces on by
 * key. Text offsets are document positions, while returned text has its object characters
 * expanded. Interfaces dropped by a rebuild are deleted later, from the event loop. Beside the
 * tree, an announcer per editor speaks the table cell the caret enters.
 */
#include "editor/core/accessibility/editoraccessibility.h"

#include "calendar/datetexts.h"
#include "document/ids.h"
#include "document/zones.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/atoms/atomobject.h"
#include "editor/core/atoms/processdiagrams.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/cards/eventcardcontent.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "platform/announcements.h"
#include "process/model.h"
#include "process/outline.h"
#include "tables/formulas/describe.h"
#include "tables/formulas/reference.h"
#include "tables/formulas/tablejson.h"
#include "tasks/taskrecord.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFocusFrame>
#include <QHash>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace velm::editor::accessibility {

namespace {

// The character that stands in the document's text for an inline object; expandObjects swaps it
// for the object's spoken text.
constexpr char16_t objectCharacter = 0xfffc;

// Text with line breaks goes in through the editor's own paste, exactly as a pasted plain text
// would; a member pointer named through a subclass reaches the protected override.
struct PasteAccess : NoteEditor {
    static void paste(NoteEditor &editor, const QMimeData *source)
    {
        void (NoteEditor::*insert)(const QMimeData *) = &PasteAccess::insertFromMimeData;
        (editor.*insert)(source);
    }
};

void pasteForAccessibility(NoteEditor &editor, const QMimeData *source)
{
    PasteAccess::paste(editor, source);
}

QString tr(const char *text)
{
    return QCoreApplication::translate("velm::editor::accessibility", text);
}

// Raises the first character and leaves the rest alone, so "row 2, column 3" becomes "Row 2,
// column 3". Empty text has to return early because there is no first character to read.
QString capitalizeFirst(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString result = text;
    result[0] = result.at(0).toUpper();
    return result;
}

// The stored JSON of the node paragraph that contains the position. A position outside the
// document or a paragraph of another kind gives an empty object, so callers can read attributes
// from the result without a check and get empty values.
QJsonObject nodeAt(const QTextDocument *document, int position)
{
    const QTextBlock block = document->findBlock(position);
    if (!block.isValid())
        return {};
    const velm::blocks::Block record = readBlock(block.blockFormat());
    if (record.kind != velm::blocks::BlockKind::node)
        return {};
    return record.node.toObject();
}

// Only the exact start of a node paragraph counts. Such a paragraph has length 2, one character
// and the paragraph's end, so with a picture at position 10 the answer for 10 is image and for 11
// there is none. Tables aren't reported here, because they aren't node paragraphs.
std::optional<ObjectKind> kindAt(const QTextDocument *document, int position)
{
    const QTextBlock block = document->findBlock(position);
    if (!block.isValid() || block.position() != position || block.length() != 2)
        return std::nullopt;
    const velm::blocks::Block record = readBlock(block.blockFormat());
    if (record.kind != velm::blocks::BlockKind::node)
        return std::nullopt;
    return objectKindOf(record.objectType());
}

// characterCount includes the end mark of the last paragraph, and the caret can't go behind that,
// so the last caret position is one less: an empty document has a count of 1 and an end of 0.
int endPosition(const QTextDocument *document)
{
    return std::max(0, document->characterCount() - 1);
}


// Takes a rectangle in viewport coordinates. Fractions are rounded outwards, so a partly covered
// pixel is kept, and an empty rectangle stays empty instead of becoming a point somewhere on the
// screen.
QRect toScreenRect(const NoteEditor *editor, const QRectF &rect)
{
    if (rect.isEmpty())
        return {};
    const QRect aligned = rect.toAlignedRect();
    return QRect(editor->viewport()->mapToGlobal(aligned.topLeft()), aligned.size());
}

// Layout positions count from the top of the document. Subtracting this offset turns them into
// viewport positions and adding it goes the other way: at a vertical scroll value of 300,
// something 340 down the document is 40 down the viewport.
QPointF scrollOffset(const NoteEditor *editor)
{
    return {double(editor->horizontalScrollBar()->value()), double(editor->verticalScrollBar()->value())};
}

QString rowsText(int rows)
{
    return rows == 1 ? tr("1 row") : tr("%1 rows").arg(rows);
}

QString columnsText(int columns)
{
    return columns == 1 ? tr("1 column") : tr("%1 columns").arg(columns);
}

// ---------------------------------------------------------------------------------------------
// Describing objects

struct ObjectDescription {
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    // The phrase that replaces the object character when the editor's text is read; the name and
    // description serve the object's own interface instead.
    QString text;
    bool checkable = false;
    bool checked = false;
};

struct FileKindRow {
    const char *text;
    std::vector<const char *> extensions;
};

const QHash<QString, QString> &fileKindTable()
{
    // Built once per process, on first use.
    static const QHash<QString, QString> table = [] {
        const std::vector<FileKindRow> rows = {
            {"PDF document", {"pdf"}},
            {"Word document", {"doc", "docx", "docm", "dot", "dotx"}},
            {"Excel spreadsheet", {"xls", "xlsx", "xlsm"}},
            {"PowerPoint presentation", {"ppt", "pptx", "pps", "ppsx"}},
            {"OpenDocument text", {"odt"}},
            {"OpenDocument spreadsheet", {"ods"}},
            {"OpenDocument presentation", {"odp"}},
            {"Pages document", {"pages"}},
            {"Numbers spreadsheet", {"numbers"}},
            {"Keynote presentation", {"key"}},
            {"Rich Text document", {"rtf"}},
            {"Text file", {"txt", "text", "log"}},
            {"Markdown file", {"md", "markdown"}},
            {"Comma-separated values", {"csv", "tsv"}},
            {"Web page", {"html", "htm", "mhtml"}},
            {"Evernote export", {"enex"}},
            {"Calendar file", {"ics"}},
            {"Contact card", {"vcf"}},
            {"Archive", {"zip", "7z", "rar", "gz", "tgz", "tar", "bz2", "xz"}},
            {"Picture", {"png", "jpg", "jpeg", "gif", "heic", "heif", "webp", "bmp", "tif", "tiff", "svg", "avif"}},
            {"Audio", {"mp3", "m4a", "wav", "aac", "flac", "ogg", "opus", "aiff", "aif"}},
            {"Video", {"mp4", "mov", "m4v", "avi", "mkv", "webm", "wmv"}},
        };
        QHash<QString, QString> byExtension;
        // The first row that lists an extension keeps it. The texts are translated here, on first
        // use, and stay in that language for the rest of the process.
        for (const FileKindRow &row : rows)
            for (const char *extension : row.extensions)
                if (!byExtension.contains(QLatin1String(extension)))
                    byExtension.insert(QLatin1String(extension), tr(row.text));
        return byExtension;
    }();
    return table;
}

// The extension decides first, and the MIME type is asked only when the table doesn't know it.
// "notes.tar.gz" has the suffix "gz" and is an archive; "plan.xyz" without a telling MIME type
// becomes "XYZ file"; with no extension either, the answer is just "File".
QString describeFileKind(const QString &fileName, const QString &mimeType)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (const auto found = fileKindTable().constFind(extension); !extension.isEmpty() && found != fileKindTable().constEnd())
        return found.value();
    if (mimeType == QLatin1String("application/pdf"))
        return tr("PDF document");
    if (mimeType.startsWith(QLatin1String("image/")))
        return tr("Picture");
    if (mimeType.startsWith(QLatin1String("audio/")))
        return tr("Audio");
    if (mimeType.startsWith(QLatin1String("video/")))
        return tr("Video");
    if (mimeType.startsWith(QLatin1String("text/")))
        return tr("Text file");
    if (extension.isEmpty())
        return tr("File");
    return tr("%1 file").arg(extension.toUpper());
}

struct ResourceLookup {
    std::optional<ResourceInfo> info;
    // False only when info is set and its bytes are in memory or at an existing path. A caller
    // that has seen false may therefore read info without a further check, as describeObject does
    // for sizes.
    bool missing = true;
};

// Without a provider, with an empty id or for an unknown resource the result keeps its defaults:
// no info, and missing.
ResourceLookup lookUpResource(NoteEditor *editor, const QString &resourceId)
{
    ResourceLookup result;
    if (ResourceProvider *provider = editor->resourceProvider(); provider && !resourceId.isEmpty())
        result.info = provider->resource(resourceId);
    if (result.info) {
        const bool held = !result.info->data.isEmpty();
        // A path alone isn't enough, the file has to exist at this moment. Describing a picture or
        // a file can therefore touch the disk.
        const bool onDisk = !result.info->path.isEmpty() && QFileInfo::exists(result.info->path);
        result.missing = !held && !onDisk;
    }
    return result;
}

// Collects the spoken details in a fixed order: status, due date, flag, marks, source of a
// reference, deletion. An open, flagged task with a reminder and no due date gives "not
// completed", "flagged" and "reminder", which describeObject joins with commas and capitalizes. A
// status other than completed, canceled or waiting is read as not completed.
QStringList taskDescriptionParts(NoteEditor *editor, const payload::Task &task, TaskRowState state)
{
    TaskProvider *provider = editor->taskBlocks().provider();
    QStringList parts;
    if (task.status == QLatin1String("completed"))
        parts << tr("completed");
    else if (task.status == QLatin1String("canceled"))
        parts << tr("canceled");
    else if (task.status == QLatin1String("waiting"))
        parts << (task.waitingOn && !task.waitingOn->isEmpty() ? tr("waiting on %1").arg(*task.waitingOn)
                                                                 : tr("waiting"));
    else
        parts << tr("not completed");
    if (task.due) {
        // Without a provider the system's own clock and time zone stand in.
        const qint64 now = provider ? provider->now() : QDateTime::currentMSecsSinceEpoch();
        const QString zone = provider ? provider->defaultZone() : velm::tasks::systemZoneId();
        const QString due = velm::tasks::relativeDueText(*task.due, now, velm::tasks::timeZone(zone), QLocale());
        // A past date alone doesn't make a task overdue: one whose status isn't open is still read
        // with a plain due date.
        if (velm::tasks::isOpenStatus(task.status) && task.due->isBefore(now))
            parts << tr("overdue, due %1").arg(due);
        else
            parts << tr("due %1").arg(due);
    }
    if (task.flagged)
        parts << tr("flagged");
    if (provider) {
        const TaskIndicators marks = provider->indicators(task.id);
        if (marks.hasReminder)
            parts << tr("reminder");
        if (marks.repeats)
            parts << tr("repeats");
    }
    // A reference row names the note that holds the task. An empty title is read as "Untitled",
    // while a title that can't be had, or a missing provider, leaves just "a reference".
    if (state == TaskRowState::reference) {
        std::optional<QString> title;
        if (provider)
            title = provider->noteTitle(task.noteId);
        if (title)
            parts << tr("in %1").arg(title->isEmpty() ? tr("Untitled") : *title);
        else
            parts << tr("a reference");
    }
    if (task.deletedAt)
        parts << tr("deleted");
    return parts;
}

// The one source for an object's role, name, description, check mark and inline phrase. It reads
// the document and the providers anew on every call and keeps nothing, so the answers follow a
// change in the task store or the calendar even when the document itself hasn't changed.
ObjectDescription describeObject(NoteEditor *editor, const EditorObject &object)
{
    ObjectDescription result;
    const QTextDocument *document = editor->document();
    // Tables are answered first because they have no node paragraph of their own. A table's
    // position lies at the start of its first cell, and reading a node there could pick up an
    // object inside that cell.
    switch (ObjectKind(object.kind)) {
    case ObjectKind::table: {
        const int rows = object.table ? BandedTable(object.table).rows() : 0;
        const int columns = object.table ? object.table->columns() : 0;
        result.role = QAccessible::Table;
        result.name = tr("Table");
        result.description = rowsText(rows) + QLatin1String(", ") + columnsText(columns);
        result.text = result.name + QLatin1String(", ") + result.description;
        return result;
    }
    default:
        break;
    }
    const QJsonObject node = nodeAt(document, object.position);
    const QJsonObject attrs = node.value(QLatin1String("attrs")).toObject();
    switch (ObjectKind(object.kind)) {
    case ObjectKind::image: {
        const QString kindName = attrs.value(QLatin1String("signature")).toBool() ? tr("Signature") : tr("Picture");
        const QString alt = attrs.value(QLatin1String("alt")).toString().simplified();
        const ResourceLookup resource = lookUpResource(editor, attrs.value(QLatin1String("resourceId")).toString());
        result.role = QAccessible::Graphic;
        // An alternative text is the name, and the kind is then told by the description. A picture
        // with the text "Floor plan" is read within the note as "Picture: Floor plan"; without
        // such a text, name and phrase are both just "Picture", or "Signature" for a signature.
        result.name = alt.isEmpty() ? kindName : alt;
        result.description = kindName;
        // Reading info in the other branch relies on lookUpResource, which doesn't clear missing
        // without it. The size is added only when both sides are known, so "0 × 0 pixels" is never
        // read out.
        if (resource.missing)
            result.description += tr(", not on this PC yet");
        else if (resource.info->pixelWidth > 0 && resource.info->pixelHeight > 0)
            result.description += QLatin1String(", ") +
                                  tr("%1 × %2 pixels").arg(resource.info->pixelWidth).arg(resource.info->pixelHeight);
        result.text = alt.isEmpty() ? kindName : kindName + QLatin1String(": ") + alt;
        break;
    }
    case ObjectKind::attachment: {
        const ResourceLookup resource = lookUpResource(editor, attrs.value(QLatin1String("resourceId")).toString());
        QString fileName = attrs.value(QLatin1String("filename")).toString();
        // The node's own file name wins over the resource's. The same choice feeds
        // describeFileKind below, so the spoken kind fits the spoken name.
        if (fileName.isEmpty() && resource.info)
            fileName = resource.info->fileName;
        result.role = QAccessible::Button;
        result.name = fileName.isEmpty() ? tr("Attached file") : fileName;
        result.description = describeFileKind(fileName, resource.info ? resource.info->mimeType : QString());
        if (resource.missing)
            result.description += tr(", not on this PC yet");
        else
            result.description += QLatin1String(", ") +
                                  QLocale().formattedDataSize(resource.info->byteSize, 1,
                                                              QLocale::DataSizeTraditionalFormat);
        result.text = tr("File: %1, %2").arg(result.name, result.description);
        break;
    }
    case ObjectKind::task: {
        const QString taskId = attrs.value(QLatin1String("taskId")).toString();
        const QString blockId = attrs.value(QLatin1String("blockId")).toString();
        TaskBlocks &rows = editor->taskBlocks();
        const TaskRowState state = rows.rowState(taskId, blockId);
        result.role = QAccessible::CheckBox;
        result.checkable = true;
        // A row in one of these states whose task can't be read still gets a name, "Task: Untitled
        // task", but no description and no check mark.
        if (state == TaskRowState::own || state == TaskRowState::reference) {
            const std::optional<payload::Task> task = rows.taskFor(taskId);
            const QString title = task ? task->title : QString();
            result.name = title.isEmpty() ? tr("Task: %1").arg(tr("Untitled task")) : tr("Task: %1").arg(title);
            if (task) {
                result.checked = task->status == QLatin1String("completed");
                result.description = capitalizeFirst(taskDescriptionParts(editor, *task, state).join(QLatin1String(", ")));
            }
        } else if (state == TaskRowState::pending) {
            result.name = tr("New task");
        } else {
            // No longer a check box: without a usable task behind the row there is nothing to
            // tick.
            result.role = QAccessible::StaticText;
            result.checkable = false;
            result.name = tr("Task unavailable");
        }
        result.text = result.description.isEmpty() ? result.name : result.name + QLatin1String(", ") + result.description;
        break;
    }
    case ObjectKind::calendarEvent: {
        const QString linkId = attrs.value(QLatin1String("linkId")).toString();
        EventLookup lookup;
        if (EventProvider *provider = editor->eventProvider())
            lookup = provider->lookup(linkId);
        result.role = QAccessible::Grouping;
        if (lookup.state == EventLookup::loading) {
            result.name = result.text = tr("Calendar event, loading");
        } else if (lookup.state != EventLookup::found) {
            result.name = result.text = tr("Calendar event, not available");
        } else {
            const EventCardTexts texts = eventCardTexts(lookup);
            const QString time = velm::calendar::timeRangeText(lookup.event.time, QTimeZone::systemTimeZone(), QLocale());
            result.name = tr("Calendar event: %1").arg(texts.title);
            QStringList parts{time};
            if (lookup.calendarName)
                parts << *lookup.calendarName;
            if (!texts.badge.isEmpty())
                parts << texts.badge;
            // The card's collapsed state is passed on, so the lines read out depend on whether its
            // details are open.
            for (const EventDetailLine &line : eventDetailLines(lookup, editor->eventCards().isCardCollapsed(linkId)))
                parts << line.text;
            result.description = parts.join(QLatin1String(", "));
            // The inline phrase stays shorter than the description: title, time and badge, without
            // the calendar's name or the detail lines.
            result.text = tr("Calendar event: %1, %2").arg(texts.title, time);
            if (!texts.badge.isEmpty())
                result.text += QLatin1String(", ") + texts.badge;
        }
        break;
    }
    case ObjectKind::processDiagram: {
        const velm::process::Diagram diagram = velm::process::Diagram::fromNode(node);
        result.role = QAccessible::Graphic;
        result.name = tr("Process diagram");
        result.description = velm::process::description(diagram);
        result.text = tr("Process diagram: %1").arg(result.description);
        break;
    }
    case ObjectKind::tableOfContents: {
        // The headings are gathered from the whole document on each call, so the description can't
        // lag behind an edit. Blank headings are left out, and runs of white space in the others
        // are reduced to single spaces.
        QStringList headings;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (block.blockFormat().intProperty(TextProperty::BlockKind) != 1)
                continue;
            if (!block.text().trimmed().isEmpty())
                headings << block.text().simplified();
        }
        result.role = QAccessible::Grouping;
        result.name = result.text = tr("Table of contents");
        result.description = headings.isEmpty() ? tr("No headings") : headings.join(QLatin1String(", "));
        break;
    }
    case ObjectKind::horizontalRule:
        result.role = QAccessible::Separator;
        result.name = result.text = tr("Divider");
        break;
    case ObjectKind::table:
        break;
    }
    return result;
}

// A character with no known object behind it stays as it is, so a node of an unknown type still
// leaves its mark in the text and isn't silently lost.
QString objectTextAt(NoteEditor *editor, int position)
{
    const std::optional<ObjectKind> kind = kindAt(editor->document(), position);
    if (!kind)
        return QString(QChar(objectCharacter));
    return describeObject(editor, {qint32(*kind), position, nullptr}).text;
}

// Each object character of text, which starts at document position base, becomes its object's
// spoken text.
QString expandObjects(NoteEditor *editor, const QString &text, int base)
{
    if (!text.contains(QChar(objectCharacter)))
        return text;
    QString result;
    result.reserve(text.size() + 32);
    // base + i is the document position only because text has one character per position here.
    // Text that was expanded before must not come through a second time, since its indexes no
    // longer match the document.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QChar(objectCharacter))
            result += objectTextAt(editor, base + int(i));
        else
            result += text.at(i);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Object rectangles

QRectF objectRect(NoteEditor *editor, const EditorObject &object)
{
    // The result is in viewport coordinates, since the scroll offset is taken off at the end, and
    // toScreenRect expects exactly that. A table held in bands covers the union of its bands'
    // frames.
    QTextDocument *document = editor->document();
    if (ObjectKind(object.kind) == ObjectKind::table) {
        if (!object.table)
            return {};
        QRectF united;
        const BandedTable whole(object.table);
        for (QTextTable *band : whole.bands())
            united = united.united(document->documentLayout()->frameBoundingRect(band));
        return united.translated(-scrollOffset(editor));
    }
    const QTextBlock block = document->findBlock(object.position);
    const QTextLayout *layout = block.layout();
    // A paragraph that hasn't been laid out has no line to measure, so there is no rectangle for
    // it yet.
    if (!layout || layout->lineCount() == 0)
        return {};
    const QTextLine line = layout->lineAt(0);
    const QPointF origin = layout->position();
    const double x0 = origin.x() + line.cursorToX(0);
    const double x1 = origin.x() + line.cursorToX(1);
    // The object is the first character of its line and spans from the cursor before it to the
    // cursor after it. The width is at least 1, because a rectangle without width counts as empty:
    // toScreenRect would drop it and state() would report the object as off the screen.
    QRectF rect(x0, origin.y() + line.y(), std::max(x1 - x0, 1.0), line.height());
    if (auto *atoms = editor->findChild<AtomObject *>()) {
        if (ObjectKind(object.kind) == ObjectKind::image) {
            const QRectF picture = atoms->imageRect(document, object.position, rect);
            // The picture's own rectangle is preferred to the box of its character; an empty
            // answer keeps the box. Diagrams are handled the same way below.
            if (!picture.isEmpty())
                rect = picture;
        } else if (ObjectKind(object.kind) == ObjectKind::processDiagram) {
            const QRectF atom = atoms->atomRect(document, object.position);
            if (!atom.isEmpty())
                rect = atom;
        }
    }
    return rect.translated(-scrollOffset(editor));
}

// Puts the caret in front of the object, or into a table's first cell, scrolls it into view and
// gives the editor the focus. The clamp keeps the position inside a document that has become
// shorter since the object was looked up.
void focusObject(NoteEditor *editor, const EditorObject &object)
{
    QTextCursor cursor(editor->document());
    int position = object.position;
    if (ObjectKind(object.kind) == ObjectKind::table && object.table)
        position = object.table->cellAt(0, 0).firstPosition();
    cursor.setPosition(std::clamp(position, 0, endPosition(editor->document())));
    editor->setTextCursor(cursor);
    editor->ensureCursorVisible();
    editor->setFocus(Qt::OtherFocusReason);
}

// Clamps before the cast, because casting a double outside the range of int is undefined behaviour
// in C++.
int roundToInt(double value)
{
    const double rounded = std::round(value);
    return int(std::clamp(rounded, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

// Selects the object's single character, so the menu opens with the object selected, and asks for
// the menu at the object's middle. Focusing comes first because it may scroll, and the middle has
// to be worked out from the scroll position that results.
void openObjectMenu(NoteEditor *editor, const EditorObject &object)
{
    focusObject(editor, object);
    if (ObjectKind(object.kind) != ObjectKind::table) {
        QTextCursor cursor(editor->document());
        cursor.setPosition(object.position);
        cursor.setPosition(object.position + 1, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
    }
    const QPointF centre = objectRect(editor, object).center();
    const QPoint point(roundToInt(centre.x()), roundToInt(centre.y()));
    // Posted, not sent: the menu opens from the event loop, after the screen reader's request has
    // returned. The event queue owns the event and deletes it.
    QCoreApplication::postEvent(editor, new QContextMenuEvent(QContextMenuEvent::Keyboard, point,
                                                              editor->viewport()->mapToGlobal(point), Qt::NoModifier));
}

// ---------------------------------------------------------------------------------------------
// Actions

struct Actions {
    // names and functions run in parallel: entry i of one belongs to entry i of the other.
    // doAction looks up a name's index and calls the function at that index, so both must grow
    // together, as add makes them.
    QStringList names;
    std::vector<std::function<void()>> functions;

    void add(const QString &name, std::function<void()> function)
    {
        names << name;
        functions.push_back(std::move(function));
    }
};

// Builds the list from the object's present state. actionNames wants the names alone and passes
// empty functions; doAction builds the list again and runs one entry, so an action that has
// stopped applying in between is simply not found. The functions capture ids and positions by
// value and the editor through a guarded pointer, which turns null if the editor is destroyed.
Actions actionsFor(QAccessibleInterface *iface, NoteEditor *editor, const EditorObject &object,
                   std::function<void()> setFocus, std::function<void()> showMenu)
{
    Actions actions;
    const bool readOnly = editor->isReadOnly();
    const QPointer<NoteEditor> guard(editor);
    const QJsonObject node = ObjectKind(object.kind) == ObjectKind::table ? QJsonObject()
                                                                            : nodeAt(editor->document(), object.position);
    const QJsonObject attrs = node.value(QLatin1String("attrs")).toObject();
    switch (ObjectKind(object.kind)) {
    case ObjectKind::image:
    case ObjectKind::attachment: {
        const QString resourceId = attrs.value(QLatin1String("resourceId")).toString();
        if (!resourceId.isEmpty() && editor->resourceProvider())
            actions.add(QAccessibleActionInterface::pressAction(), [guard, resourceId] {
                if (guard && guard->resourceProvider())
                    guard->resourceProvider()->open(resourceId);
            });
        break;
    }
    case ObjectKind::task: {
        const QString taskId = attrs.value(QLatin1String("taskId")).toString();
        const QString blockId = attrs.value(QLatin1String("blockId")).toString();
        TaskBlocks &rows = editor->taskBlocks();
        const TaskRowState state = rows.rowState(taskId, blockId);
        const std::optional<payload::Task> task = rows.taskFor(taskId);
        // Only the task's own row can be ticked off, and only while the task is neither deleted
        // nor canceled. A reference, a pending row and any row in a read-only note get no toggle.
        if (!readOnly && task && !task->deletedAt && state == TaskRowState::own &&
            task->status != QLatin1String("canceled"))
            actions.add(QAccessibleActionInterface::toggleAction(), [guard, taskId, iface] {
                if (!guard)
                    return;
                guard->taskBlocks().toggleCompletion(taskId);
                QAccessible::State changed;
                // The event names the states that have changed, not their new values. So checked
                // is set here even when the task has just been reopened, and the listener reads
                // the new value through state().
                changed.checked = true;
                QAccessibleStateChangeEvent event(iface, changed);
                QAccessible::updateAccessibility(&event);
            });
        if (task && rows.provider())
            actions.add(tr("Show Details"), [guard, taskId] {
                if (guard && guard->taskBlocks().provider())
                    guard->taskBlocks().provider()->showDetails(taskId);
            });
        // Asks about the row's state and not about the task, because a pending row can be given a
        // title before it has a task that could be read.
        if (!readOnly && state != TaskRowState::unavailable && state != TaskRowState::reference)
            actions.add(tr("Edit Title"), [guard, blockId] {
                if (guard)
                    guard->taskBlocks().editTitle(blockId);
            });
        break;
    }
    case ObjectKind::calendarEvent: {
        const QString linkId = attrs.value(QLatin1String("linkId")).toString();
        EventLookup lookup;
        if (EventProvider *provider = editor->eventProvider())
            lookup = provider->lookup(linkId);
        // The actions in this block need the event's data. Unlinking further down doesn't, so a
        // card whose event can't be found can still be unlinked in an editable note.
        if (lookup.state == EventLookup::found) {
            if (const std::optional<QString> link = joinableLink(lookup.event))
                actions.add(tr("Join Meeting"), [guard, link = *link] {
                    if (guard && guard->eventProvider())
                        guard->eventProvider()->openLink(link);
                });
            // The label tells what pressing will do, so it changes with the card. A request that
            // still carries the old label after the card was toggled finds no entry and does
            // nothing.
            const bool collapsed = editor->eventCards().isCardCollapsed(linkId);
            actions.add(collapsed ? tr("Show Details") : tr("Hide Details"), [guard, linkId] {
                if (guard)
                    guard->eventCards().toggleDetails(linkId);
            });
            actions.add(tr("Linked Notes"), [guard, linkId] {
                if (guard && guard->eventProvider())
                    guard->eventProvider()->showMenu(linkId, guard);
            });
        }
        if (!readOnly)
            actions.add(tr("Unlink Event"), [guard, linkId] {
                if (guard)
                    guard->eventCards().unlinkEvent(linkId);
            });
        break;
    }
    case ObjectKind::processDiagram: {
        const int position = object.position;
        if (!readOnly)
            actions.add(QAccessibleActionInterface::pressAction(), [guard, position] {
                if (guard)
                    guard->processDiagrams().edit(position);
            });
        const velm::process::Diagram diagram = velm::process::Diagram::fromNode(node);
        for (qsizetype i = 0; i < diagram.steps.size(); ++i) {
            const velm::process::Step &step = diagram.steps.at(i);
            // Steps without a note, or whose link doesn't parse, get no action of their own.
            if (!step.note || !velm::ids::parseNoteLink(*step.note))
                continue;
            QString label = step.text;
            label.replace(QLatin1Char('\n'), QLatin1Char(' '));
            // Steps are counted from 1 for the listener: a step without text at index 2 is offered
            // as "Step 3".
            if (label.isEmpty())
                label = tr("Step %1").arg(i + 1);
            actions.add(tr("Open Linked Note: %1").arg(label), [guard, link = *step.note] {
                if (guard)
                    emit guard->linkActivated(link);
            });
        }
        break;
    }
    case ObjectKind::table:
    case ObjectKind::tableOfContents:
    case ObjectKind::horizontalRule:
        break;
    }
    // These two end the list for each kind, so a divider, a table or a table of contents still
    // offers its menu and the focus.
    actions.add(QAccessibleActionInterface::showMenuAction(), std::move(showMenu));
    actions.add(QAccessibleActionInterface::setFocusAction(), std::move(setFocus));
    return actions;
}

// ---------------------------------------------------------------------------------------------
// Cells

struct CellDescription {
    QString name;
    QString description;
    bool isHeader = false;
    bool hasFormula = false;
};

// selectedText marks the end of a paragraph and a line break inside one with Unicode separators.
// Both become line feeds, so a cell with the paragraphs "a" and "b" gives "a\nb". Selecting from
// the cell's first to its last position keeps neighbouring cells out.
QString cellText(QTextTable *table, const QTextTableCell &cell)
{
    QTextCursor cursor(table->document());
    cursor.setPosition(cell.firstPosition());
    cursor.setPosition(cell.lastPosition(), QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

bool isHeaderCell(const QTextTableCell &cell)
{
    return cell.isValid() && cell.format().boolProperty(CellHeader);
}

bool formulaEditIn(NoteEditor *editor)
{
    return editor->tableEditing().formulaEntry().has_value();
}

// A screen reader reads a table's cells one after another: each formula cell's name needs the
// table read and computed, so that is done once and kept until the document changes in any way.
struct TableReading {
    // Qt clears this pointer when the document is destroyed, so a new document at the same address
    // can't be taken for the cached one. The table pointer below is only compared, never followed.
    QPointer<QTextDocument> document;
    const QTextTable *table = nullptr;
    velm::formulas::Conventions conventions;
    QMetaObject::Connection watch;
    // Leads from a cell's row in the whole table and its column to its row and index in the grid.
    // The index within a grid row needn't equal the column, so a column must not be used in its
    // place.
    QHash<std::pair<int, int>, std::pair<qsizetype, qsizetype>> places;
    velm::formulas::TableGrid cells;
    // Empty means that the reading is out of date. The other fields are to be trusted only while
    // this is set.
    std::unique_ptr<velm::formulas::TableValueTexts> values;
};

TableReading &readingOf(QTextTable *table, const velm::formulas::Conventions &conventions)
{
    // One reading serves the whole process. A question about another table, or with other
    // conventions, replaces it, so asking about two tables in turn computes each of them again.
    static TableReading reading;
    QTextDocument *document = table->document();
    if (reading.values && reading.document == document && reading.table == table && reading.conventions == conventions)
        return reading;
    // The old watch goes first. Otherwise an edit in the earlier document would throw away a
    // reading that belongs to another one.
    QObject::disconnect(reading.watch);
    reading.document = document;
    reading.table = table;
    reading.conventions = conventions;
    reading.places.clear();
    // Places by the row in the one table, across its bands.
    const BandedTable whole(table);
    const QList<QList<TableEditing::BandCell>> grid = TableEditing::bandedGrid(table);
    for (qsizetype gi = 0; gi < grid.size(); ++gi) {
        for (qsizetype gj = 0; gj < grid.at(gi).size(); ++gj) {
            const TableEditing::BandCell &at = grid.at(gi).at(gj);
            reading.places.insert({whole.tableRow(at.band, at.at.row), at.at.column}, {gi, gj});
        }
    }
    // Cells and values are both built from this one JSON, so a pair of indexes from places is
    // meant to fit both.
    const QJsonObject tableJson = tableToBlock(table).node.toObject();
    reading.cells = velm::formulas::tableGrid(tableJson);
    reading.values = std::make_unique<velm::formulas::TableValueTexts>(tableJson, conventions);
    // Any change of text or format, the cells' included, makes the next question read afresh.
    reading.watch = QObject::connect(document, &QTextDocument::contentsChange, document,
                                     [] { reading.values.reset(); });
    return reading;
}

// A plain cell is named by its text. A formula cell is named by its value and described by its
// formula in words, and the cell whose formula is being typed is named as such. A position outside
// the table gives an empty result. A position under a merged cell describes that cell, because Qt
// answers with the cell that covers the position.
CellDescription describeCell(NoteEditor *editor, QTextTable *table, int row, int column)
{
    CellDescription result;
    if (!table)
        return result;
    // Rows count in the one table; the cell is its band's.
    const BandedTable whole(table);
    const auto [band, inside] = whole.locate(row);
    if (!band)
        return result;
    const QTextTableCell cell = band->cellAt(inside, column);
    if (!cell.isValid())
        return result;
    const int cellRow = whole.tableRow(band, cell.row());
    result.isHeader = isHeaderCell(cell);
    result.name = cellText(table, cell);
    TableEditing &tables = editor->tableEditing();
    if (formulaEditIn(editor)) {
        const QTextCursor cursor = editor->textCursor();
        // While a formula is being entered, the cell with the caret holds unfinished input. It is
        // named as the formula's cell, and its value isn't computed.
        if (cursor.currentTable() == band) {
            const QTextTableCell current = band->cellAt(cursor);
            if (current.row() == cell.row() && current.column() == cell.column()) {
                result.hasFormula = true;
                result.name = tr("Formula in %1").arg(velm::formulas::cellName(cellRow, cell.column()));
                return result;
            }
        }
    }
    // Cells without a formula stop here, so reading through a table of plain text never converts
    // or computes the table.
    if (!cell.format().hasProperty(CellFormula))
        return result;
    TableReading &reading = readingOf(whole.first(), tables.tableConventions());
    const auto place = reading.places.constFind({cellRow, cell.column()});
    if (place == reading.places.cend())
        return result;
    const auto [gi, gj] = *place;
    // The indexes come from the editor's grid and the cells from the JSON. Should the two not
    // match, the cell keeps its plain text as its name and nothing is read past the end.
    if (gi >= qsizetype(reading.cells.size()) || gj >= qsizetype(reading.cells.at(size_t(gi)).size()))
        return result;
    const std::optional<QString> formula = velm::formulas::cellFormula(reading.cells.at(size_t(gi)).at(size_t(gj)));
    if (!formula)
        return result;
    result.hasFormula = true;
    // Without a value the name stays the text found in the cell.
    if (const std::optional<QString> value = reading.values->text(int(gi), int(gj)))
        result.name = *value;
    result.description = velm::formulas::describeFormula(*formula);
    return result;
}

// Rows and columns are spoken from 1. Entering a table of 3 rows and 2 columns at its first cell
// gives "Table, 3 rows, 2 columns, row 1, column 1"; moving on to row index 1 gives "Row 2, column
// 1". The cell's name is added only while it counts as a formula cell; the text of a plain cell
// isn't part of the announcement.
QString cellAnnouncement(NoteEditor *editor, QTextTable *table, int row, int column, bool entering)
{
    QStringList parts;
    if (entering)
        parts << tr("Table, %1, %2").arg(rowsText(BandedTable(table).rows()), columnsText(table->columns()));
    // The row is the one table's, across its bands.
    const BandedTable whole(table);
    const auto [band, inside] = whole.locate(row);
    if (!band)
        return {};
    const QTextTableCell cell = band->cellAt(inside, column);
    const int cellRow = whole.tableRow(band, cell.row());
    parts << tr("row %1, column %2").arg(cellRow + 1).arg(cell.column() + 1);
    const CellDescription described = describeCell(editor, table, cellRow, cell.column());
    if (described.hasFormula)
        parts << described.name;
    return capitalizeFirst(parts.join(QLatin1String(", ")));
}

// Joins the rectangles of the cell's paragraphs and then grows the result, because the paragraphs
// cover only the text area: with a padding of 4 and a border of 1 it grows by 5 on each side. The
// result is in viewport coordinates, as with objectRect.
QRectF cellRect(NoteEditor *editor, QTextTable *table, const QTextTableCell &cell)
{
    if (!table || !cell.isValid())
        return {};
    QTextDocument *document = editor->document();
    QRectF rect;
    for (QTextBlock block = document->findBlock(cell.firstPosition());
         block.isValid() && block.position() <= cell.lastPosition(); block = block.next())
        rect = rect.united(document->documentLayout()->blockBoundingRect(block));
    const QTextTableFormat format = tableLook(table->format());
    const double grow = format.cellPadding() + format.border();
    return rect.adjusted(-grow, -grow, grow, grow).translated(-scrollOffset(editor));
}

// ---------------------------------------------------------------------------------------------
// The interfaces

class EditorAccessible;
class TableAccessible;

struct ObjectEntry {
    EditorObject object;
    // What stays the same for an object across edits, so that refreshObjects can recognize it and
    // hand its interface on.
    QString key;
    QAccessibleInterface *interface = nullptr;
    // The interface is registered with Qt under this id and has to be deleted through it, by
    // deleteRegistered, so that the registry doesn't keep a dead pointer.
    QAccessible::Id id = 0;
};

void deleteRegistered(QAccessible::Id id)
{
    // At shutdown Qt's registry may have let an interface go before its owner did.
    if (QAccessible::accessibleInterface(id))
        QAccessible::deleteAccessibleInterface(id);
}

// The editor's own node in the tree. Its children are numbered with the widgets first and then the
// objects in document order. Queries are const yet may rebuild the object list, which is why the
// list's fields are mutable. A reference or pointer into the list holds only until the next query
// that finds it dirty.
class EditorAccessible : public QAccessibleWidget,
                         public QAccessibleTextInterface,
                         public QAccessibleEditableTextInterface {
public:
    explicit EditorAccessible(NoteEditor *editor);
    ~EditorAccessible() override;

    // The cast holds because editorFactory creates this interface for a NoteEditor only. Once the
    // widget is gone the result is null, so whoever reaches the editor through this interface has
    // to ask isValid first.
    NoteEditor *editor() const { return static_cast<NoteEditor *>(widget()); }

    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

    // The object list, refreshed first when the document changed.
    const std::vector<ObjectEntry> &objectEntries() const;
    const ObjectEntry *entryOf(const QAccessibleInterface *iface) const;
    void dropInterface(QAccessible::Id id) const;

private:
    void refreshObjects() const;
    int clamp(int offset) const;
    QTextCursor editRange(int startOffset, int endOffset) const;
    // The offsets grown to whole characters, in the order given.
    std::pair<int, int> editBounds(int startOffset, int endOffset) const;
    void deleteRange(int startOffset, int endOffset);
    QList<QWidget *> editorChildWidgets() const;
    void boundaryAt(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const;

    mutable std::vector<ObjectEntry> entries;
    // Set by changes of the document or its layout. The list is rebuilt at the next question and
    // not at the change, so while nobody asks, typing costs no more than setting this flag.
    mutable bool dirty = true;
    // Ids waiting for the queued deletion. As long as this isn't empty, a deletion is already on
    // its way.
    mutable std::vector<QAccessible::Id> pendingDeletions;
    // Receives the document's signals and the queued deletions. The interface itself isn't a
    // QObject, so deleting this object is what cuts it off from both.
    QObject *context = nullptr;
};

// An interface without children of its own and without a QObject behind it.
class LeafAccessible : public QAccessibleInterface {
public:
    // The null object is how indexOfChild tells these interfaces from the editor's child widgets.
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    void setText(QAccessible::Text, const QString &) override {}
};

// Stands for one inline object. It stores nothing but its owner and finds its data through the
// owner's list each time, so it follows the object when text in front of it is added or removed.
class ObjectAccessible : public LeafAccessible, public QAccessibleActionInterface {
public:
    explicit ObjectAccessible(const EditorAccessible *owner) : owner(owner) {}

    bool isValid() const override;
    QWindow *window() const override { return owner->window(); }
    QAccessibleInterface *parent() const override { return const_cast<EditorAccessible *>(owner); }
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

    const EditorAccessible *editorInterface() const { return owner; }
    // The object this interface stands for; none when it is gone.
    std::optional<EditorObject> currentObject() const;

protected:
    const EditorAccessible *owner;
};

class CellAccessible;

struct CellEntry {
    int row = 0;
    int column = 0;
    CellAccessible *cell = nullptr;
    QAccessible::Id id = 0;
};

// A table as a child of the editor. Its rows are counted across all bands, so a table split into
// bands looks like a single one from outside. Its children are the cells that have an interface,
// row by row.
class TableAccessible : public ObjectAccessible, public QAccessibleTableInterface {
public:
    using ObjectAccessible::ObjectAccessible;
    ~TableAccessible() override;

    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override;
    int selectedCellCount() const override { return int(selectedCells().size()); }
    QList<QAccessibleInterface *> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return int(selectedColumns().size()); }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    bool isColumnSelected(int column) const override { return selectedColumns().contains(column); }
    bool isRowSelected(int row) const override { return selectedRows().contains(row); }
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    void modelChange(QAccessibleTableModelChangeEvent *) override {}

    void refreshCells();
    QAccessibleInterface *findCell(int row, int column) const;
    QTextTable *tableOf() const;
    struct CellRange {
        int firstRow = 0;
        int rowCount = 0;
        int firstColumn = 0;
        int columnCount = 0;
    };
    std::optional<CellRange> selectedCellRange() const;
    bool selectCellRange(int row, int column, int rowCount, int columnCount);

private:
    std::vector<CellEntry> cells;
};

// Stands for a place in the table and not for the content there: after a row is inserted above,
// the interface for row 1 answers for whatever is in row 1 now.
class CellAccessible : public LeafAccessible,
                       public QAccessibleTableCellInterface,
                       public QAccessibleActionInterface {
public:
    CellAccessible(TableAccessible *table, int row, int column) : tableInterface(table), cellRow(row), cellColumn(column)
    {}

    bool isValid() const override;
    QWindow *window() const override { return tableInterface->window(); }
    QAccessibleInterface *parent() const override { return tableInterface; }
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    bool isSelected() const override;
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return cellColumn; }
    int rowIndex() const override { return cellRow; }
    int columnExtent() const override;
    int rowExtent() const override;
    QAccessibleInterface *table() const override { return tableInterface; }

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    NoteEditor *editor() const { return tableInterface->editorInterface()->editor(); }
    QTextTableCell cell() const;

    TableAccessible *tableInterface;
    int cellRow;
    int cellColumn;
};

// ---- EditorAccessible ----

EditorAccessible::EditorAccessible(NoteEditor *editor) : QAccessibleWidget(editor, QAccessible::EditableText)
{
    context = new QObject;
    QTextDocument *document = editor->document();
    const auto markDirty = [this] { dirty = true; };
    QObject::connect(document, &QTextDocument::contentsChange, context, markDirty);
    // Invisible blocks are left out of the object list, and hiding or showing them can change the
    // layout's size without a change of contents. So this signal marks the list as well.
    QObject::connect(document->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, context, markDirty);
}

EditorAccessible::~EditorAccessible()
{
    // Goes first, so that neither a document signal nor a queued deletion can reach this interface
    // while it is being taken apart. The ids that were still waiting for the queued deletion are
    // then deleted by the last loop.
    delete context;
    for (const ObjectEntry &entry : entries)
        deleteRegistered(entry.id);
    for (QAccessible::Id id : pendingDeletions)
        deleteRegistered(id);
}

// A call on an interface can itself cause the refresh that drops it, because currentObject asks
// the owner's list. Deleting at once would destroy the interface under its own running method, so
// its id waits for the event loop. Only the first id queues a call; the ones after it join the
// same batch.
void EditorAccessible::dropInterface(QAccessible::Id id) const
{
    pendingDeletions.push_back(id);
    if (pendingDeletions.size() != 1)
        return;
    QMetaObject::invokeMethod(
        context,
        [this] {
            // The list is emptied before the deletions, so an id dropped while they run starts a
            // batch of its own.
            const std::vector<QAccessible::Id> ids = std::exchange(pendingDeletions, {});
            for (QAccessible::Id each : ids)
                deleteRegistered(each);
        },
        Qt::QueuedConnection);
}

const std::vector<ObjectEntry> &EditorAccessible::objectEntries() const
{
    if (dirty)
        refreshObjects();
    return entries;
}

// The pointer leads into the list and is lost at the next refresh. currentObject therefore copies
// the object out at once.
const ObjectEntry *EditorAccessible::entryOf(const QAccessibleInterface *iface) const
{
    if (!iface)
        return nullptr;
    for (const ObjectEntry &entry : objectEntries())
        if (entry.interface == iface)
            return &entry;
    return nullptr;
}

// Searches inside every child frame, tables included, so a table nested in a cell or in another
// frame is found too. An outer table comes before those inside it.
void collectTables(QTextFrame *frame, std::vector<QTextTable *> &tables)
{
    for (QTextFrame *child : frame->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(child))
            tables.push_back(table);
        collectTables(child, tables);
    }
}

std::vector<std::pair<EditorObject, QString>> collectObjects(const QTextDocument *document)
{
    std::vector<EditorObject> objects;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // One character and the paragraph's end, the same length test as in kindAt. The two have
        // to agree, or an object could be listed as a child and yet stay a bare object character
        // in the text.
        if (!block.isVisible() || block.length() != 2)
            continue;
        const velm::blocks::Block record = readBlock(block.blockFormat());
        if (record.kind != velm::blocks::BlockKind::node)
            continue;
        if (const std::optional<ObjectKind> kind = objectKindOf(record.objectType()))
            objects.push_back({qint32(*kind), block.position(), nullptr});
    }
    std::vector<QTextTable *> tables;
    collectTables(document->rootFrame(), tables);
    for (QTextTable *table : tables) {
        // A table held in bands is one table, met at its first band.
        if (table->rows() < 1 || table->columns() < 1 || isLaterBand(table))
            continue;
        if (!document->findBlock(table->firstPosition()).isVisible())
            continue;
        objects.push_back({qint32(ObjectKind::table), table->firstPosition(), table});
    }
    // A table's first position is also the start of its first cell, so an object at that place has
    // the same position as the table. The stable sort keeps it in front of the table, where it was
    // added, and the order is the same at every refresh.
    std::stable_sort(objects.begin(), objects.end(),
                     [](const EditorObject &a, const EditorObject &b) { return a.position < b.position; });
    std::vector<std::pair<EditorObject, QString>> result;
    result.reserve(objects.size());
    QHash<QString, int> occurrences;
    for (const EditorObject &object : objects) {
        if (ObjectKind(object.kind) == ObjectKind::table) {
            // A table isn't a node with an id, so its address stands for it. It keeps its
            // interface as long as the same QTextTable lives.
            result.emplace_back(object, QStringLiteral("table@") +
                                            QString::number(quintptr(object.table), 16).toLower());
            continue;
        }
        const QJsonObject attrs = nodeAt(document, object.position).value(QLatin1String("attrs")).toObject();
        QString id;
        switch (ObjectKind(object.kind)) {
        case ObjectKind::task:
            id = attrs.value(QLatin1String("blockId")).toString();
            break;
        case ObjectKind::calendarEvent:
            id = attrs.value(QLatin1String("linkId")).toString();
            break;
        case ObjectKind::image:
        case ObjectKind::attachment:
            id = attrs.value(QLatin1String("resourceId")).toString();
            break;
        default:
            break;
        }
        // The counter tells objects with the same id apart. Two pictures of the resource "r1"
        // become "0:r1#0" and "0:r1#1" in document order, and dividers, for which no id is read,
        // become "7:#0" and "7:#1". When the first of two such twins is removed, the second takes
        // over its key and with it its interface.
        const QString prefix = QString::number(object.kind) + QLatin1Char(':') + id;
        int &count = occurrences[prefix];
        result.emplace_back(object, prefix + QLatin1Char('#') + QString::number(count));
        ++count;
    }
    return result;
}

void EditorAccessible::refreshObjects() const
{
    // Cleared before the work. refreshCells below asks for its object through objectEntries, which
    // would otherwise start another refresh inside this one.
    dirty = false;
    std::vector<ObjectEntry> old = std::exchange(entries, {});
    const auto collected = collectObjects(editor()->document());
    entries.reserve(collected.size());
    for (const auto &[object, key] : collected) {
        const bool isTable = ObjectKind(object.kind) == ObjectKind::table;
        ObjectEntry entry{object, key, nullptr, 0};
        for (ObjectEntry &previous : old) {
            // An interface that was already handed on is null here and is passed over, so none
            // ends up in two entries. A match keeps its id as well, so what a screen reader holds
            // for the object stays good across the edit.
            if (!previous.interface || previous.key != key ||
                (ObjectKind(previous.object.kind) == ObjectKind::table) != isTable)
                continue;
            entry.interface = std::exchange(previous.interface, nullptr);
            entry.id = previous.id;
            break;
        }
        if (!entry.interface) {
            if (isTable)
                entry.interface = new TableAccessible(this);
            else
                entry.interface = new ObjectAccessible(this);
            entry.id = QAccessible::registerAccessibleInterface(entry.interface);
        }
        entries.push_back(entry);
    }
    // What still has an interface in the old list found no counterpart in the document.
    for (const ObjectEntry &previous : old)
        if (previous.interface)
            dropInterface(previous.id);
    // This waits until all entries are in place, because each table looks itself up in the
    // finished list to find its QTextTable.
    for (const ObjectEntry &entry : entries)
        if (ObjectKind(entry.object.kind) == ObjectKind::table)
            static_cast<TableAccessible *>(entry.interface)->refreshCells();
}

// Leaves out windows, hidden widgets, menus, focus frames and a few of Qt's helper widgets. child,
// childCount and indexOfChild all count from this list, so a filter changed here shifts the
// indexes in all three together; filtering in one of them alone would break the numbering.
QList<QWidget *> EditorAccessible::editorChildWidgets() const
{
    QList<QWidget *> result;
    for (QObject *child : editor()->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget || widget->isWindow() || widget->isHidden())
            continue;
        if (qobject_cast<QFocusFrame *>(widget) || qobject_cast<QMenu *>(widget))
            continue;
        const QString name = widget->objectName();
        if (name == QLatin1String("qt_rubberband") || name == QLatin1String("qt_qmainwindow_extended_splitter") ||
            name == QLatin1String("qt_spinbox_lineedit"))
            continue;
        // A widget that lets the mouse through and has no accessible name is left out like
        // decoration. Giving it an accessible name is enough to bring it into the tree.
        if (widget->testAttribute(Qt::WA_TransparentForMouseEvents) && widget->accessibleName().isEmpty())
            continue;
        result << widget;
    }
    return result;
}

QAccessibleInterface *EditorAccessible::childAt(int x, int y) const
{
    const QPoint point(x, y);
    QWidget *viewport = editor()->viewport();
    for (QWidget *widget : editorChildWidgets()) {
        // The viewport covers the whole text area and would hide the objects lying on it, so it is
        // tried last, after them.
        if (widget == viewport)
            continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        if (iface && iface->isValid() && iface->rect().contains(point))
            return iface;
    }
    const std::vector<ObjectEntry> &list = objectEntries();
    // Goes from the back, so where rectangles overlap, the object later in the list wins: a
    // picture in a table's second cell is found before the table around it.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->interface->rect().contains(point))
            return it->interface;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(viewport);
    if (iface && iface->isValid() && iface->rect().contains(point))
        return iface;
    return nullptr;
}

// Widgets come first and objects follow. With 2 widgets and 3 objects, index 2 is the first
// object, index 4 the last, and index 5 gives nothing.
QAccessibleInterface *EditorAccessible::child(int index) const
{
    if (index < 0)
        return nullptr;
    const QList<QWidget *> widgets = editorChildWidgets();
    if (index < widgets.size())
        return QAccessible::queryAccessibleInterface(widgets.at(index));
    const std::vector<ObjectEntry> &list = objectEntries();
    const qsizetype at = index - widgets.size();
    return at < qsizetype(list.size()) ? list.at(size_t(at)).interface : nullptr;
}

int EditorAccessible::childCount() const
{
    return int(editorChildWidgets().size() + qsizetype(objectEntries().size()));
}

int EditorAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    const QList<QWidget *> widgets = editorChildWidgets();
    // A child with a QObject behind it can't be one of the inline objects. If it isn't among the
    // widgets, the answer is -1 and the object list isn't searched.
    if (QObject *object = child->object())
        return int(widgets.indexOf(qobject_cast<QWidget *>(object)));
    const std::vector<ObjectEntry> &list = objectEntries();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].interface == child)
            return int(widgets.size() + qsizetype(i));
    return -1;
}

QString EditorAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Value)
        return QAccessibleWidget::text(t);
    // The expanded text can be longer than characterCount says, so an index into it isn't an
    // offset. The range queries below take document positions.
    return expandObjects(editor(), editor()->document()->toPlainText(), 0);
}

void EditorAccessible::setText(QAccessible::Text t, const QString &text)
{
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    // Goes through replaceText over the whole note and so gets its read-only check and its
    // handling of tables and line breaks.
    replaceText(0, characterCount(), text);
}

QAccessible::State EditorAccessible::state() const
{
    QAccessible::State result = QAccessibleWidget::state();
    result.multiLine = true;
    result.selectableText = true;
    if (editor()->isReadOnly())
        result.readOnly = true;
    else
        result.editable = true;
    return result;
}

void *EditorAccessible::interface_cast(QAccessible::InterfaceType t)
{
    // The result travels as a void pointer, so the base has to be named in the cast. With several
    // bases their addresses differ, and a plain this would be read as the wrong type.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (t == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

// The end of the text is a valid caret position, so the upper bound is included.
int EditorAccessible::clamp(int offset) const
{
    return std::clamp(offset, 0, characterCount());
}

// Screen readers count characters where the document counts UTF-16 units, so an offset past a
// character outside the basic plane can land between the halves of its surrogate pair. An edit
// there would leave a lone half in the note: the range grows to whole characters instead, and a
// caret or insertion point moves in front of the character it splits.
QTextCursor EditorAccessible::editRange(int startOffset, int endOffset) const
{
    // The anchor goes to the start and the caret to the end, in the caller's order. The cursor is
    // a copy of the editor's, so the visible caret doesn't move until the copy is set on the
    // editor.
    const auto [start, end] = editBounds(startOffset, endOffset);
    QTextCursor cursor = editor()->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    return cursor;
}

// With a surrogate pair at positions 5 and 6, the range 6 to 8 becomes 5 to 8, the range 2 to 6
// becomes 2 to 7, and an insertion at 6 moves to 5.
std::pair<int, int> EditorAccessible::editBounds(int startOffset, int endOffset) const
{
    const QTextDocument *document = editor()->document();
    const auto splitsPair = [document](int offset) {
        return offset > 0 && document->characterAt(offset).isLowSurrogate() &&
               document->characterAt(offset - 1).isHighSurrogate();
    };
    int start = clamp(startOffset);
    int end = clamp(endOffset);
    // These are references, so the adjustments below reach start and end themselves, and a
    // backward range comes back backward.
    int &lower = start <= end ? start : end;
    int &upper = start <= end ? end : start;
    const bool insertion = lower == upper;
    if (splitsPair(lower))
        --lower;
    // insertion was noted before lower moved. Without it, an insertion point inside a pair would
    // grow into a range around the character, and inserting there would replace it.
    if (insertion)
        upper = lower;
    else if (splitsPair(upper))
        ++upper;
    return {start, end};
}

// The editor has at most one selection. For another index, or with nothing selected, both offsets
// are 0.
void EditorAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    const QTextCursor cursor = editor()->textCursor();
    if (selectionIndex == 0 && cursor.hasSelection()) {
        *startOffset = cursor.selectionStart();
        *endOffset = cursor.selectionEnd();
    } else {
        *startOffset = 0;
        *endOffset = 0;
    }
}

int EditorAccessible::selectionCount() const
{
    return editor()->textCursor().hasSelection() ? 1 : 0;
}

// Replaces the present selection, since the editor holds only one.
void EditorAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void EditorAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex != 0)
        return;
    QTextCursor cursor = editor()->textCursor();
    // The caret stays where it is; only the anchor is brought to it.
    cursor.clearSelection();
    editor()->setTextCursor(cursor);
}

void EditorAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    // Whole characters, so that what is typed over the selection next can't split one.
    editor()->setTextCursor(editRange(startOffset, endOffset));
}

int EditorAccessible::cursorPosition() const
{
    return editor()->textCursor().position();
}

void EditorAccessible::setCursorPosition(int position)
{
    editor()->setTextCursor(editRange(position, position));
}

// The offsets may come in either order and are clamped to the text. They aren't grown to whole
// characters as for an edit, since reading changes nothing. The text keeps one character per
// position until the last step, which needs the smaller offset as its base to find the objects.
QString EditorAccessible::text(int startOffset, int endOffset) const
{
    QTextCursor cursor = editor()->textCursor();
    const int start = clamp(startOffset);
    const int end = clamp(endOffset);
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    // A table's start and end marks would otherwise be read out as stray characters; they become
    // line breaks, as in the whole text, so a range reads the same as that part of the whole.
    text.replace(QChar(0xfdd0), QLatin1Char('\n'));
    text.replace(QChar(0xfdd1), QLatin1Char('\n'));
    return expandObjects(editor(), text, std::min(start, end));
}

// Boundaries are found in the document's own characters, one per position, so that an object's
// longer spoken text never shifts an offset; the text returned is then expanded.
void EditorAccessible::boundaryAt(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const
{
    const QTextDocument *document = editor()->document();
    const QString raw = document->toPlainText();
    const int length = int(raw.size());
    switch (type) {
    case QAccessible::NoBoundary:
        *start = 0;
        *end = length;
        return;
    case QAccessible::LineBoundary: {
        // Lines are those of the layout, so a wrapped paragraph has several and the answer changes
        // with the editor's width. A line feed that ends the line is counted as part of it.
        QTextCursor cursor(editor()->document());
        cursor.setPosition(std::clamp(offset, 0, length));
        cursor.movePosition(QTextCursor::StartOfLine);
        *start = cursor.position();
        cursor.movePosition(QTextCursor::EndOfLine);
        *end = cursor.position();
        if (*end < length && raw.at(*end) == QLatin1Char('\n'))
            ++*end;
        return;
    }
    case QAccessible::ParagraphBoundary: {
        const int from = std::clamp(offset, 0, length);
        // A line feed belongs to the paragraph it ends: in "ab\ncd", offset 2 gives 0 to 3 and
        // offset 3 gives 3 to 5. The test for 0 is needed because lastIndexOf takes -1 as the last
        // character and would search back from the end of the text.
        const qsizetype before = from > 0 ? raw.lastIndexOf(QLatin1Char('\n'), from - 1) : -1;
        const qsizetype after = raw.indexOf(QLatin1Char('\n'), from);
        *start = int(before + 1);
        *end = after < 0 ? length : int(after + 1);
        return;
    }
    default:
        break;
    }
    const QTextBoundaryFinder::BoundaryType finderType =
        type == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
        : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                            : QTextBoundaryFinder::Sentence;
    QTextBoundaryFinder boundary(finderType, raw);
    boundary.setPosition(std::clamp(offset, 0, length));
    // The finder can also stop where a break is merely possible. Only the start or the end of a
    // word or sentence counts as an edge here.
    const auto atItemEdge = [&boundary] {
        return bool(boundary.boundaryReasons() &
                    (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem));
    };
    if (finderType == QTextBoundaryFinder::Grapheme) {
        // An offset inside a character that is made of several units, such as a letter with a
        // combining accent, moves back to where that character starts.
        if (!boundary.isAtBoundary())
            boundary.toPreviousBoundary();
    } else {
        // Goes back to the nearest edge at or before the offset; the end is then the next edge. In
        // "one two", offset 5 gives 4 to 7, the word "two", while offset 3 is itself the end of
        // "one" and gives 3 to 4, the space.
        while (!atItemEdge() && boundary.position() > 0 && boundary.toPreviousBoundary() > 0) {
        }
    }
    *start = std::max(0, int(boundary.position()));
    if (finderType == QTextBoundaryFinder::Grapheme) {
        const qsizetype next = boundary.toNextBoundary();
        *end = next < 0 ? length : int(next);
        return;
    }
    // The move comes before the test, so an offset that already lies on an edge still gets the
    // piece that follows it and not an empty range.
    while (boundary.toNextBoundary() >= 0 && boundary.position() < length && !atItemEdge()) {
    }
    *end = boundary.position() < 0 ? length : int(boundary.position());
}


namespace {

// The text interface's offsets -2 and -1 stand for the caret and the end of the text.
int resolvedOffset(const EditorAccessible &accessible, int offset, int length)
{
    if (offset == -2)
        return accessible.cursorPosition();
    return offset == -1 ? length : offset;
}

} // namespace

QString EditorAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                       int *endOffset) const
{
    const int length = characterCount();
    offset = resolvedOffset(*this, offset, length);
    *startOffset = *endOffset = -1;
    if (length == 0 || offset < 0 || offset > length)
        return {};
    // No character starts at the very end of the text, while a line or a paragraph still has an
    // answer there. The offsets stay at -1, as they do for every refused request.
    if (offset == length && boundaryType == QAccessible::CharBoundary)
        return {};
    boundaryAt(offset, boundaryType, startOffset, endOffset);
    return text(*startOffset, *endOffset);
}

QString EditorAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int *startOffset, int *endOffset) const
{
    const int length = characterCount();
    offset = resolvedOffset(*this, offset, length);
    *startOffset = *endOffset = -1;
    if (length == 0 || offset <= 0 || offset > length || boundaryType == QAccessible::NoBoundary)
        return {};
    int start = 0;
    int end = 0;
    // Finds the unit around the offset and then the one that holds the character just before it.
    // In "one two" by word, offset 5 lies in 4 to 7, so the answer is the unit at 3: the space, 3
    // to 4, and not "one".
    boundaryAt(offset, boundaryType, &start, &end);
    if (start <= 0)
        return {};
    boundaryAt(start - 1, boundaryType, startOffset, endOffset);
    return text(*startOffset, *endOffset);
}

QString EditorAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                          int *startOffset, int *endOffset) const
{
    const int length = characterCount();
    offset = resolvedOffset(*this, offset, length);
    *startOffset = *endOffset = -1;
    if (length == 0 || offset < 0 || offset >= length || boundaryType == QAccessible::NoBoundary)
        return {};
    int start = 0;
    int end = 0;
    // The answer is the unit that starts where this one ends. Offset 1 in "one two" by word lies
    // in 0 to 3, so the answer is 3 to 4, the space.
    boundaryAt(offset, boundaryType, &start, &end);
    // When the unit reaches the end of the text nothing follows it, and the caller's offsets stay
    // at -1.
    if (end >= length)
        return {};
    boundaryAt(end, boundaryType, startOffset, endOffset);
    return text(*startOffset, *endOffset);
}

// Counted in document positions, where an object takes one however long its spoken text is. This
// is the upper limit for the offsets of the text interface.
int EditorAccessible::characterCount() const
{
    return endPosition(editor()->document());
}

QRect EditorAccessible::characterRect(int offset) const
{
    NoteEditor *edit = editor();
    QTextDocument *document = edit->document();
    const QTextBlock block = document->findBlock(offset);
    if (!block.isValid())
        return {};
    // An object has a rectangle of its own, which the font's measures for a single character
    // wouldn't give.
    if (const std::optional<ObjectKind> kind = kindAt(document, offset))
        return toScreenRect(edit, objectRect(edit, {qint32(*kind), offset, nullptr}));
    const QTextLayout *layout = block.layout();
    if (!layout)
        return {};
    const int inBlock = offset - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    QRect rect;
    if (line.isValid()) {
        const QPointF origin = layout->position();
        const double x = line.cursorToX(inBlock);
        QTextCharFormat format;
        bool found = false;
        QTextCharFormat last;
        bool any = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            last = fragment.charFormat();
            any = true;
            // The run of text that holds the offset sets the font. At the paragraph's end no run
            // contains it, so the last run's format is used, and in an empty paragraph the block's
            // own.
            if (fragment.contains(offset)) {
                format = fragment.charFormat();
                found = true;
                break;
            }
        }
        if (!found)
            format = any ? last : block.charFormat();
        const QFontMetrics metrics(format.font());
        const QString ch = text(offset, offset + 1);
        if (!ch.isEmpty()) {
            // The line's top plus its ascent is the baseline; adding the font's descent and taking
            // off its height leads up to the font's top. With the line at 100, a line ascent of
            // 20, a descent of 4 and a height of 16, the top is 108, so small text in a tall line
            // gets a box of its own size on the shared baseline.
            rect = QRect(int(origin.x() + x),
                         int(origin.y() + line.y() + line.ascent() + metrics.descent() - metrics.height()),
                         int(metrics.horizontalAdvance(ch)), int(metrics.height()));
            rect.moveTo(edit->viewport()->mapToGlobal(rect.topLeft()));
        }
        rect.translate(-edit->horizontalScrollBar()->value(), -edit->verticalScrollBar()->value());
    } else {
        return {};
    }
    return rect;
}

int EditorAccessible::offsetAtPoint(const QPoint &point) const
{
    NoteEditor *edit = editor();
    // Goes from the screen to the viewport and on to the document, the reverse of the way
    // characterRect takes.
    const QPoint local = edit->viewport()->mapFromGlobal(point) +
                         QPoint(edit->horizontalScrollBar()->value(), edit->verticalScrollBar()->value());
    // An exact hit is asked for, so a point that isn't on text gives -1 and not the nearest
    // position.
    return edit->document()->documentLayout()->hitTest(local, Qt::ExactHit);
}

void EditorAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    NoteEditor *edit = editor();
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(clamp(startIndex));
    const QRect first = edit->cursorRect(cursor);
    cursor.setPosition(clamp(endIndex));
    const QRect r = first.united(edit->cursorRect(cursor));
    const int height = edit->viewport()->height();
    QScrollBar *bar = edit->verticalScrollBar();
    // Scrolls only when part of the range lies outside the view. Above the top, the negative top
    // moves the bar back. Below the bottom, the bar moves by the overhang, but by no more than the
    // range's top: in a viewport 400 high, a range from 390 to 450 moves it by 50, and one from
    // 100 to 700 by 100, which leaves the start of the range at the upper edge.
    if (r.top() < 0)
        bar->setValue(bar->value() + r.top());
    else if (r.bottom() > height)
        bar->setValue(bar->value() + std::min(r.bottom() - height, r.top()));
}

QString escapedFamily(QString family)
{
    // Backslashes come first; done later, this would double the ones put in front of the other
    // characters. The name A;B comes out as "A\;B", quotation marks included.
    family.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    for (const char c : {':', ',', '=', ';', '"'})
        family.replace(QLatin1Char(c), QStringLiteral("\\") + QLatin1Char(c));
    return QLatin1Char('"') + family + QLatin1Char('"');
}

QString rgb(const QColor &color)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

// Gives the formatting at the offset as a chain of key:value; pairs, together with the range of
// the text fragment over which it holds. The separators are why a font's name has to be escaped
// first.
QString EditorAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    const int n = characterCount();
    if (offset == -2)
        offset = cursorPosition();
    // The end of the text answers for the last character. In an empty document this makes the
    // offset -1, and the next check then gives no attributes and the range -1 to -1.
    if (offset == -1 || offset == n)
        offset = n - 1;
    if (offset < 0 || offset > n) {
        *startOffset = *endOffset = -1;
        return {};
    }
    QTextCursor cursor = editor()->textCursor();
    cursor.setPosition(offset);
    const QTextBlock block = cursor.block();
    const int blockStart = block.position();
    const int blockEnd = blockStart + block.length();
    // Where the last fragment passed so far has ended. The paragraph's end mark lies in no
    // fragment, so its range runs from here to the end of the block: with "hello" in a block at
    // 10, offset 15 gives 15 to 16 and the block's own character format.
    int passedEnd = blockStart;
    QTextCharFormat format;
    bool found = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        if (fragment.contains(offset)) {
            format = fragment.charFormat();
            *startOffset = std::max(fragment.position(), blockStart);
            *endOffset = std::min(fragment.position() + fragment.length(), blockEnd);
            found = true;
            break;
        }
        passedEnd = fragment.position() + fragment.length();
    }
    if (!found) {
        format = block.charFormat();
        *startOffset = passedEnd;
        *endOffset = blockEnd;
    }
    const QFont font = format.font();
    const QTextBlockFormat blockFormat = cursor.blockFormat();
    QString result;
    const auto add = [&result](const char *key, const QString &value) {
        result += QLatin1String(key) + QLatin1Char(':') + value + QLatin1Char(';');
    };
    const QStringList families = font.families();
    if (!families.isEmpty() && !families.constFirst().isEmpty())
        add("font-family", escapedFamily(families.constFirst()));
    // A font sized in pixels has no point size and Qt reports -1 for it, so the size is then left
    // out.
    if (int(font.pointSize()) != 0 && font.pointSizeF() > 0)
        add("font-size", QStringLiteral("%1pt").arg(qRound(font.pointSizeF())));
    add("font-weight", font.weight() > 400 ? QStringLiteral("bold") : QStringLiteral("normal"));
    add("font-style", font.style() == QFont::StyleItalic    ? QStringLiteral("italic")
                      : font.style() == QFont::StyleOblique ? QStringLiteral("oblique")
                                                             : QStringLiteral("normal"));
    add("text-line-through-type", font.strikeOut() ? QStringLiteral("single") : QStringLiteral("none"));
    QTextCharFormat::UnderlineStyle underline = format.underlineStyle();
    // Underlining can also come from the font alone, with no style in the format. It then counts
    // as a single line.
    if (underline == QTextCharFormat::NoUnderline && font.underline())
        underline = QTextCharFormat::SingleUnderline;
    QString underlineText;
    switch (underline) {
    case QTextCharFormat::SingleUnderline:
        underlineText = QStringLiteral("solid");
        break;
    case QTextCharFormat::DashUnderline:
    case QTextCharFormat::DotLine:
        underlineText = QStringLiteral("dash");
        break;
    case QTextCharFormat::DashDotLine:
        underlineText = QStringLiteral("dot-dash");
        break;
    case QTextCharFormat::DashDotDotLine:
        underlineText = QStringLiteral("dot-dot-dash");
        break;
    case QTextCharFormat::WaveUnderline:
    case QTextCharFormat::SpellCheckUnderline:
        underlineText = QStringLiteral("wave");
        break;
    default:
        break;
    }
    // Without a style named above, neither underline key is written.
    if (!underlineText.isEmpty()) {
        add("text-underline-style", underlineText);
        add("text-underline-type", QStringLiteral("single"));
    }
    if (blockFormat.layoutDirection() == Qt::RightToLeft)
        add("writing-mode", QStringLiteral("rl"));
    add("text-position", format.verticalAlignment() == QTextCharFormat::AlignSubScript     ? QStringLiteral("sub")
                         : format.verticalAlignment() == QTextCharFormat::AlignSuperScript ? QStringLiteral("super")
                                                                                           : QStringLiteral("baseline"));
    if (format.background().style() == Qt::SolidPattern)
        add("background-color", rgb(format.background().color()));
    if (format.foreground().style() == Qt::SolidPattern)
        add("color", rgb(format.foreground().color()));
    // Only the horizontal flags are kept, so that a vertical or absolute flag can't spoil the
    // comparisons below. With none of the four set, no alignment is given.
    const Qt::Alignment alignment =
        blockFormat.alignment() & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify);
    if (alignment == Qt::AlignLeft)
        add("text-align", QStringLiteral("left"));
    else if (alignment == Qt::AlignRight)
        add("text-align", QStringLiteral("right"));
    else if (alignment == Qt::AlignHCenter)
        add("text-align", QStringLiteral("center"));
    else if (alignment == Qt::AlignJustify)
        add("text-align", QStringLiteral("justify"));
    return result;
}

// deleteRange doesn't ask about read-only itself. This check, and the one in replaceText, have to
// come before it is called.
void EditorAccessible::deleteText(int startOffset, int endOffset)
{
    if (editor()->isReadOnly())
        return;
    deleteRange(startOffset, endOffset);
}

// The offsets are first grown to whole characters and put in order. A range that stays clear of
// tables is deleted as a selection; one that enters a table goes to the editor's deleteRange by
// its positions. An empty range changes nothing.
void EditorAccessible::deleteRange(int startOffset, int endOffset)
{
    NoteEditor *edit = editor();
    const auto [from, to] = editBounds(startOffset, endOffset);
    const int start = std::min(from, to);
    const int end = std::max(from, to);
    if (start == end)
        return;
    if (!NoteEditor::entersTable(edit->document(), start, end)) {
        QTextCursor cursor = editRange(startOffset, endOffset);
        edit->deleteSelection(cursor);
        return;
    }
    edit->deleteRange(start, end);
}

void EditorAccessible::insertText(int offset, const QString &text)
{
    // Equal offsets make an empty range, so nothing is removed, and the rules of replaceText for
    // read-only notes, line breaks, objects and tables apply to the new text.
    replaceText(offset, offset, text);
}

// Takes one of two ways. Text without breaks that goes into a single ordinary paragraph outside a
// table is inserted directly. For anything else the range becomes the editor's selection and the
// text goes through its paste. Empty text is a plain deletion.
void EditorAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    NoteEditor *edit = editor();
    if (edit->isReadOnly())
        return;
    if (text.isEmpty()) {
        deleteRange(startOffset, endOffset);
        return;
    }
    QTextCursor cursor = editRange(startOffset, endOffset);
    // A range that enters a table loses only what it covers; the text goes in where it began.
    const auto [from, to] = editBounds(startOffset, endOffset);
    const int start = std::min(from, to);
    const int end = std::max(from, to);
    if (start != end && NoteEditor::entersTable(edit->document(), start, end)) {
        // The deletion changes the document, so the cursor made before it is given up for a new
        // one. The start is clamped because the note can now be shorter than that.
        deleteRange(startOffset, endOffset);
        cursor = edit->textCursor();
        cursor.setPosition(std::min(start, endPosition(edit->document())));
    }
    const bool breaks = text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                        text.contains(QChar::ParagraphSeparator);
    // A node paragraph counts as an object only while it holds a single character, so text isn't
    // inserted into it directly.
    const bool nodeBlock = readBlock(cursor.blockFormat()).kind == velm::blocks::BlockKind::node;
    const bool sameBlock = edit->document()->findBlock(cursor.anchor()) == cursor.block();
    if (!breaks && !nodeBlock && !cursor.currentTable() && sameBlock) {
        // A single edit block, so that removing the covered text and inserting the new one are
        // undone in one step.
        cursor.beginEditBlock();
        cursor.insertText(text);
        cursor.endEditBlock();
        return;
    }
    // The paste works on the editor's own selection, so the range has to be set there first.
    edit->setTextCursor(cursor);
    QMimeData data;
    data.setText(text);
    pasteForAccessibility(*edit, &data);
}

// ---- ObjectAccessible ----

std::optional<EditorObject> ObjectAccessible::currentObject() const
{
    // Validity comes first, because the owner's list can't be refreshed without a living editor.
    // The lookup after it can itself refresh the list and find that this interface no longer has
    // an entry.
    if (!owner->isValid())
        return std::nullopt;
    const ObjectEntry *entry = owner->entryOf(this);
    if (!entry)
        return std::nullopt;
    return entry->object;
}

bool ObjectAccessible::isValid() const
{
    return currentObject().has_value();
}

QString ObjectAccessible::text(QAccessible::Text t) const
{
    const std::optional<EditorObject> object = currentObject();
    if (!object || (t != QAccessible::Name && t != QAccessible::Description))
        return {};
    const ObjectDescription described = describeObject(owner->editor(), *object);
    return t == QAccessible::Name ? described.name : described.description;
}

QRect ObjectAccessible::rect() const
{
    const std::optional<EditorObject> object = currentObject();
    if (!object)
        return {};
    return toScreenRect(owner->editor(), objectRect(owner->editor(), *object));
}

QAccessible::Role ObjectAccessible::role() const
{
    const std::optional<EditorObject> object = currentObject();
    if (!object)
        return QAccessible::NoRole;
    return describeObject(owner->editor(), *object).role;
}

QAccessible::State ObjectAccessible::state() const
{
    QAccessible::State result;
    const std::optional<EditorObject> object = currentObject();
    if (!object) {
        result.invalid = true;
        return result;
    }
    NoteEditor *edit = owner->editor();
    result.focusable = true;
    result.selectable = true;
    const ObjectDescription described = describeObject(edit, *object);
    result.checkable = described.checkable;
    result.checked = described.checked;
    const QTextCursor cursor = edit->textCursor();
    if (cursor.hasSelection()) {
        // A table is selected when the selection spans all its bands, another object when the
        // selection holds its character. For an object at position 10, a selection from 10 to 11
        // counts and one from 5 to 10 doesn't.
        if (ObjectKind(object->kind) == ObjectKind::table && object->table)
            result.selected = cursor.selectionStart() <= object->table->firstPosition() &&
                              cursor.selectionEnd() >= BandedTable(object->table).lastPosition();
        else
            result.selected = cursor.selectionStart() <= object->position && object->position < cursor.selectionEnd();
    }
    // Both rectangles are in viewport coordinates here, so nothing has to be mapped to the screen.
    const QRectF area = objectRect(edit, *object);
    result.offscreen = area.isEmpty() || !area.intersects(QRectF(QPointF(0, 0), QSizeF(edit->viewport()->size())));
    return result;
}

void *ObjectAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return nullptr;
}

QStringList ObjectAccessible::actionNames() const
{
    const std::optional<EditorObject> object = currentObject();
    if (!object)
        return {};
    return actionsFor(const_cast<ObjectAccessible *>(this), owner->editor(), *object, {}, {}).names;
}

void ObjectAccessible::doAction(const QString &actionName)
{
    const std::optional<EditorObject> object = currentObject();
    if (!object)
        return;
    const QPointer<NoteEditor> guard(owner->editor());
    // The functions below get their own copy, because running one can change the document and with
    // it the list entry this came from.
    const EditorObject target = *object;
    const Actions actions = actionsFor(
        this, owner->editor(), target,
        [guard, target] {
            if (guard)
                focusObject(guard, target);
        },
        [guard, target] {
            if (guard)
                openObjectMenu(guard, target);
        });
    // A name that is unknown or no longer applies gives -1, and nothing happens. Where two entries
    // share a name, the first one is run.
    const qsizetype index = actions.names.indexOf(actionName);
    if (index >= 0 && actions.functions[size_t(index)])
        actions.functions[size_t(index)]();
}

QStringList ObjectAccessible::keyBindingsForAction(const QString &actionName) const
{
    if (actionName == QAccessibleActionInterface::showMenuAction())
        return {QAccessibleActionInterface::tr("Shift+F10")};
    return {};
}

// ---- TableAccessible ----

TableAccessible::~TableAccessible()
{
    // Deletes the cells that are still listed. Those dropped earlier are no longer here and wait
    // in the owner's queue.
    for (const CellEntry &entry : cells)
        deleteRegistered(entry.id);
}

// Null once the object is gone. When the owner's list is dirty, the lookup rebuilds it and this
// table's cells along with it, so a method that reads cells after this call sees the current ones.
QTextTable *TableAccessible::tableOf() const
{
    const std::optional<EditorObject> object = currentObject();
    return object ? object->table : nullptr;
}

// Called by the owner's refresh once the table is back in its list. Interfaces are reused by row
// and column, so a cell keeps its id while its text changes, and places that no longer exist are
// dropped through the owner.
void TableAccessible::refreshCells()
{
    std::vector<CellEntry> old = std::exchange(cells, {});
    QTextTable *table = tableOf();
    const BandedTable whole(table);
    if (table && whole.rows() > 0) {
        for (int i = 0; i < whole.rows(); ++i) {
            const auto [band, inside] = whole.locate(i);
            for (int j = 0; j < table->columns(); ++j) {
                const QTextTableCell cell = band->cellAt(inside, j);
                // Qt answers every place under a merged cell with that cell, whose row and column
                // are those of its top left corner. Only the corner gets an entry: for a cell over
                // columns 0 and 1, the place in column 1 answers with column 0 and is passed over.
                // Cells marked as covered are left out as well.
                if (!cell.isValid() || cell.row() != inside || cell.column() != j ||
                    cell.format().boolProperty(CellCovered))
                    continue;
                CellEntry entry{i, j, nullptr, 0};
                for (CellEntry &previous : old) {
                    if (previous.cell && previous.row == i && previous.column == j) {
                        entry.cell = std::exchange(previous.cell, nullptr);
                        entry.id = previous.id;
                        break;
                    }
                }
                if (!entry.cell) {
                    entry.cell = new CellAccessible(this, i, j);
                    entry.id = QAccessible::registerAccessibleInterface(entry.cell);
                }
                cells.push_back(entry);
            }
        }
    }
    for (const CellEntry &previous : old)
        if (previous.cell)
            owner->dropInterface(previous.id);
}

// Null for a place under a merged cell. cellAt avoids that by asking for the covering cell first,
// and selectedCells skips such gaps.
QAccessibleInterface *TableAccessible::findCell(int row, int column) const
{
    for (const CellEntry &entry : cells)
        if (entry.row == row && entry.column == column)
            return entry.cell;
    return nullptr;
}

QAccessibleInterface *TableAccessible::childAt(int x, int y) const
{
    QTextTable *table = tableOf();
    if (!table || !rect().contains(QPoint(x, y)))
        return nullptr;
    NoteEditor *edit = owner->editor();
    // Takes the caret position at the point and then the cell around it. Inside a table nested in
    // a cell the current table is the inner one, which isn't among these bands, so there is no
    // answer.
    const QTextCursor cursor = edit->cursorForPosition(edit->viewport()->mapFromGlobal(QPoint(x, y)));
    QTextTable *band = cursor.currentTable();
    const BandedTable whole(table);
    if (!band || !whole.bands().contains(band))
        return nullptr;
    const QTextTableCell cell = band->cellAt(cursor);
    return findCell(whole.tableRow(band, cell.row()), cell.column());
}

QAccessibleInterface *TableAccessible::child(int index) const
{
    // tableOf stands first in the test because it may rebuild cells, and the size has to be read
    // after that.
    if (!tableOf() || index < 0 || index >= int(cells.size()))
        return nullptr;
    return cells[size_t(index)].cell;
}

int TableAccessible::childCount() const
{
    return tableOf() ? int(cells.size()) : 0;
}

int TableAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    for (size_t i = 0; i < cells.size(); ++i)
        if (cells[i].cell == child)
            return int(i);
    return -1;
}

void *TableAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface *>(this);
    return ObjectAccessible::interface_cast(t);
}

QAccessibleInterface *TableAccessible::cellAt(int row, int column) const
{
    QTextTable *table = tableOf();
    const BandedTable whole(table);
    if (!table || row < 0 || column < 0 || row >= whole.rows() || column >= table->columns())
        return nullptr;
    const auto [band, inside] = whole.locate(row);
    const QTextTableCell cell = band->cellAt(inside, column);
    if (!cell.isValid())
        return nullptr;
    // Uses the row and column of the cell that was found, so a place under a merged cell answers
    // with that cell's interface.
    return findCell(whole.tableRow(band, cell.row()), cell.column());
}

std::optional<TableAccessible::CellRange> TableAccessible::selectedCellRange() const
{
    QTextTable *table = tableOf();
    if (!table)
        return std::nullopt;
    // The editor knows the cells selected in the one table, across its bands too.
    const auto selected = owner->editor()->tableEditing().selectedCells();
    // A selection is matched to its table by the first band, so one made in another table counts
    // as none here.
    if (!selected || selected->table != BandedTable(table).first())
        return std::nullopt;
    CellRange range{selected->firstRow, selected->rows, selected->firstColumn, selected->columns};
    if (range.firstRow < 0 || range.rowCount <= 0 || range.columnCount <= 0)
        return std::nullopt;
    return range;
}

// A merged cell appears once, and only when its top left corner lies in the range, since findCell
// knows it by that place alone.
QList<QAccessibleInterface *> TableAccessible::selectedCells() const
{
    QList<QAccessibleInterface *> result;
    const std::optional<CellRange> range = selectedCellRange();
    if (!range)
        return result;
    for (int i = range->firstRow; i < range->firstRow + range->rowCount; ++i)
        for (int j = range->firstColumn; j < range->firstColumn + range->columnCount; ++j)
            if (QAccessibleInterface *cell = findCell(i, j))
                result << cell;
    return result;
}

// A column is described by the text of its cell in the first row, and only if that is a header
// cell. A table with a single row gives no descriptions.
QString TableAccessible::columnDescription(int column) const
{
    QTextTable *table = tableOf();
    if (!table || column < 0 || column >= table->columns() || BandedTable(table).rows() <= 1)
        return {};
    const QTextTableCell cell = table->cellAt(0, column);
    return isHeaderCell(cell) ? cellText(table, cell) : QString();
}

int TableAccessible::columnCount() const
{
    QTextTable *table = tableOf();
    return table ? table->columns() : 0;
}

int TableAccessible::rowCount() const
{
    QTextTable *table = tableOf();
    return table ? BandedTable(table).rows() : 0;
}

QList<int> TableAccessible::selectedColumns() const
{
    QList<int> result;
    const std::optional<CellRange> range = selectedCellRange();
    // Columns count as selected only when the range takes in all rows: in a table of 3 rows, rows
    // 0 to 2 of column 1 give column 1, and rows 0 to 1 of it give nothing.
    if (range && range->firstRow == 0 && range->rowCount == rowCount())
        for (int j = range->firstColumn; j < range->firstColumn + range->columnCount; ++j)
            result << j;
    return result;
}

QList<int> TableAccessible::selectedRows() const
{
    QList<int> result;
    const std::optional<CellRange> range = selectedCellRange();
    // The same rule turned round: the range has to span all columns for its rows to count.
    if (range && range->firstColumn == 0 && range->columnCount == columnCount())
        for (int i = range->firstRow; i < range->firstRow + range->rowCount; ++i)
            result << i;
    return result;
}

// A range that leaves the table in any direction is refused as a whole and not trimmed, and the
// present selection stays.
bool TableAccessible::selectCellRange(int row, int column, int rowCount, int columnCount)
{
    QTextTable *table = tableOf();
    if (!table || row < 0 || column < 0 || rowCount <= 0 || columnCount <= 0 ||
        row + rowCount > BandedTable(table).rows() || column + columnCount > table->columns())
        return false;
    if (BandedTable(table).isBanded()) {
        // The bands are separate QTextTables, so a selection in such a table is left to the table
        // editing. It is given the first and the last cell, both included: row 2 with a count of 3
        // ends at row 4.
        owner->editor()->tableEditing().selectAcrossBands(table, {row, column},
                                                          {row + rowCount - 1, column + columnCount - 1});
        return true;
    }
    // Within one QTextTable, Qt takes a selection that runs from one cell into another as the
    // rectangle of cells between them, so the two corners are enough.
    QTextCursor cursor(table->document());
    cursor.setPosition(table->cellAt(row, column).firstPosition());
    cursor.setPosition(table->cellAt(row + rowCount - 1, column + columnCount - 1).lastPosition(),
                       QTextCursor::KeepAnchor);
    owner->editor()->setTextCursor(cursor);
    return true;
}

bool TableAccessible::selectRow(int row)
{
    // Once the table is gone columnCount gives 0, and selectCellRange refuses an empty range.
    return selectCellRange(row, 0, 1, columnCount());
}

bool TableAccessible::selectColumn(int column)
{
    return selectCellRange(0, column, rowCount(), 1);
}

bool TableAccessible::unselectRow(int row)
{
    if (!isRowSelected(row))
        return false;
    // Clears the whole selection, so other rows that were selected along with this one are
    // unselected too.
    QTextCursor cursor = owner->editor()->textCursor();
    cursor.clearSelection();
    owner->editor()->setTextCursor(cursor);
    return true;
}

// As with rows, the whole selection is given up, and the answer is false when the column wasn't
// selected from top to bottom.
bool TableAccessible::unselectColumn(int column)
{
    if (!isColumnSelected(column))
        return false;
    QTextCursor cursor = owner->editor()->textCursor();
    cursor.clearSelection();
    owner->editor()->setTextCursor(cursor);
    return true;
}

// ---- CellAccessible ----

QTextTableCell CellAccessible::cell() const
{
    // The cell is looked up for each question and not stored, since an edit to the table can leave
    // a kept QTextTableCell out of date.
    QTextTable *table = tableInterface->tableOf();
    return table ? BandedTable(table).cellAt(cellRow, cellColumn) : QTextTableCell();
}

bool CellAccessible::isValid() const
{
    // The order matters: asking the table first refreshes a dirty list, and only then can findCell
    // tell whether this interface still holds its place.
    return tableInterface->isValid() && tableInterface->findCell(cellRow, cellColumn) == this;
}

QString CellAccessible::text(QAccessible::Text t) const
{
    QTextTable *table = tableInterface->tableOf();
    if (!isValid() || !table)
        return {};
    // The value is the text as it stands in the cell, while name and description are what
    // describeCell makes of it. A formula cell can therefore have a name that differs from its
    // value.
    switch (t) {
    case QAccessible::Value:
        return cellText(table, cell());
    case QAccessible::Name:
        return describeCell(editor(), table, cellRow, cellColumn).name;
    case QAccessible::Description:
        return describeCell(editor(), table, cellRow, cellColumn).description;
    default:
        return {};
    }
}

QRect CellAccessible::rect() const
{
    QTextTable *table = tableInterface->tableOf();
    const QTextTableCell at = cell();
    if (!table || !at.isValid())
        return {};
    return toScreenRect(editor(), cellRect(editor(), table, at));
}

QAccessible::Role CellAccessible::role() const
{
    return isHeaderCell(cell()) ? QAccessible::ColumnHeader : QAccessible::Cell;
}

QAccessible::State CellAccessible::state() const
{
    QAccessible::State result;
    if (!isValid()) {
        result.invalid = true;
        return result;
    }
    NoteEditor *edit = editor();
    result.focusable = true;
    result.selectable = true;
    result.selected = isSelected();
    const QTextCursor cursor = edit->textCursor();
    QTextTable *table = tableInterface->tableOf();
    // Active means that the caret is in this cell and nothing is selected. The caret's row is
    // counted within its band, so it is turned into the row of the whole table before the
    // comparison.
    if (QTextTable *band = cursor.currentTable();
        !cursor.hasSelection() && table && band && BandedTable(table).bands().contains(band)) {
        const QTextTableCell current = band->cellAt(cursor);
        result.active = BandedTable(table).tableRow(band, current.row()) == cellRow && current.column() == cellColumn;
    }
    if (edit->isReadOnly())
        result.readOnly = true;
    else
        result.editable = true;
    const QRect area = rect();
    // rect is in screen coordinates, unlike the area used for objects, so the viewport has to be
    // mapped there too.
    const QRect viewport(edit->viewport()->mapToGlobal(QPoint(0, 0)), edit->viewport()->size());
    result.offscreen = area.isEmpty() || !area.intersects(viewport);
    return result;
}

void *CellAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface *>(this);
    if (t == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return nullptr;
}

bool CellAccessible::isSelected() const
{
    // The range is a start and a count, so its end isn't included: a first column of 1 with 2
    // columns covers columns 1 and 2.
    const std::optional<TableAccessible::CellRange> range = tableInterface->selectedCellRange();
    return range && cellRow >= range->firstRow && cellRow < range->firstRow + range->rowCount &&
           cellColumn >= range->firstColumn && cellColumn < range->firstColumn + range->columnCount;
}

QList<QAccessibleInterface *> CellAccessible::columnHeaderCells() const
{
    QTextTable *table = tableInterface->tableOf();
    if (!table || cellRow <= 0)
        return {};
    // Row 0 lies in the first band, which is the table listed for the object. Under a merged
    // header Qt answers with the covering cell, and that cell's own place leads to its interface.
    // A cell in row 0 has already been answered with no header.
    const QTextTableCell header = table->cellAt(0, cellColumn);
    if (!isHeaderCell(header))
        return {};
    if (QAccessibleInterface *found = tableInterface->findCell(header.row(), header.column()))
        return {found};
    return {};
}

int CellAccessible::columnExtent() const
{
    const QTextTableCell at = cell();
    // A cell that can't be found counts as one column wide, and likewise as one row high below.
    return at.isValid() ? at.columnSpan() : 1;
}

int CellAccessible::rowExtent() const
{
    const QTextTableCell at = cell();
    return at.isValid() ? at.rowSpan() : 1;
}

QStringList CellAccessible::actionNames() const
{
    return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::setFocusAction()};
}

// While a formula is being entered, a press puts a reference to this cell into it and returns
// before the caret is moved. Otherwise pressing and focusing do the same: they place the caret at
// the start of the cell, scroll to it and focus the editor.
void CellAccessible::doAction(const QString &actionName)
{
    QTextTable *table = tableInterface->tableOf();
    if (!table || !isValid())
        return;
    NoteEditor *edit = editor();
    const bool press = actionName == QAccessibleActionInterface::pressAction();
    if (press && formulaEditIn(edit)) {
        edit->tableEditing().insertRangeReference(cellRow, cellColumn, cellRow, cellColumn);
        return;
    }
    // Names other than these two are ignored.
    if (!press && actionName != QAccessibleActionInterface::setFocusAction())
        return;
    QTextCursor cursor(edit->document());
    cursor.setPosition(cell().firstPosition());
    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();
    edit->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------------------------
// Announcing the cell under the caret

class CellAnnouncer : public QObject {
public:
    // The announcer is a child of the editor and is destroyed with it, so the plain pointer to the
    // editor stays good.
    explicit CellAnnouncer(NoteEditor *editor) : QObject(editor), editor(editor) {}
    ~CellAnnouncer() override = default;

    void announce()
    {
        const QTextCursor cursor = editor->textCursor();
        // Nothing is announced while there is a selection, and the remembered cell stays as it
        // was.
        if (cursor.hasSelection())
            return;
        QTextTable *band = cursor.currentTable();
        // The caret passes the paragraph between two bands on its way from one into the next.
        if (!band && cursor.block().length() <= 1 && isBandJoint(cursor.blockFormat()))
            return;
        // Leaving the table forgets it, so coming back, even to the same cell, is announced again
        // together with the table's size.
        if (!band) {
            lastTable = nullptr;
            return;
        }
        // Moving from one band into the next stays in the one table.
        const BandedTable whole(band);
        QTextTable *table = whole.first();
        const QTextTableCell cell = band->cellAt(cursor);
        const int row = whole.tableRow(band, cell.row());
        // Moving the caret within a cell changes none of the three, so typing there isn't
        // interrupted by announcements.
        if (lastTable == table && lastRow == row && lastColumn == cell.column())
            return;
        QTextTable *previous = lastTable;
        lastTable = table;
        lastRow = row;
        lastColumn = cell.column();
        // Asked only after the cell has been remembered. While no assistive technology is active
        // no text is built, yet the next move is still judged against the right cell once one is.
        if (!QAccessible::isActive() || !editor->isVisible())
            return;
        const QString text = cellAnnouncement(editor, table, row, cell.column(), table != previous);
        velm::platform::AccessibleAnnouncementEvent event(editor, text);
        velm::platform::updateAccessibility(&event);
    }

private:
    NoteEditor *editor;
    // Qt sets this to null when the table is deleted, so a new table is never compared with a dead
    // one and counts as entered.
    QPointer<QTextTable> lastTable;
    int lastRow = -1;
    int lastColumn = -1;
};

// Qt asks the factories with the object's class name and then with those of its base classes in
// turn. Answering to NoteEditor's own name alone therefore serves subclasses as well, when the
// search reaches the base, and leaves all other widgets to their own interfaces.
QAccessibleInterface *editorFactory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className != QLatin1String(NoteEditor::staticMetaObject.className()))
        return nullptr;
    auto *editor = qobject_cast<NoteEditor *>(object);
    return editor ? new EditorAccessible(editor) : nullptr;
}

bool factoryInstalled = false;

} // namespace

// The table kind isn't in this map, because tables are found as QTextTable frames and not by a
// node type. An unknown type gives nothing, and its paragraph gets no interface of its own.
std::optional<ObjectKind> objectKindOf(const QString &type)
{
    static const QHash<QString, ObjectKind> kinds = {
        {QStringLiteral("image"), ObjectKind::image},
        {QStringLiteral("attachment"), ObjectKind::attachment},
        {QStringLiteral("task"), ObjectKind::task},
        {QStringLiteral("calendarEvent"), ObjectKind::calendarEvent},
        {QStringLiteral("processDiagram"), ObjectKind::processDiagram},
        {QStringLiteral("tableOfContents"), ObjectKind::tableOfContents},
        {QStringLiteral("horizontalRule"), ObjectKind::horizontalRule},
    };
    const auto found = kinds.constFind(type);
    if (found == kinds.constEnd())
        return std::nullopt;
    return found.value();
}

bool isObjectPosition(const QTextDocument *document, int position)
{
    return document && kindAt(document, position).has_value();
}

void install(NoteEditor *editor)
{
    // One factory serves all editors, so the first editor installs it and later ones find it done.
    if (!factoryInstalled) {
        QAccessible::installFactory(editorFactory);
        factoryInstalled = true;
    }
    auto *announcer = new CellAnnouncer(editor);
    // The announcer is the connection's context as well as the editor's child, so the connection
    // ends with it and nothing has to be disconnected by hand.
    QObject::connect(editor, &QTextEdit::cursorPositionChanged, announcer, [announcer] { announcer->announce(); });
}

} // namespace velm::editor::accessibility
