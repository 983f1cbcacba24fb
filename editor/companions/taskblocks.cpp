// Task rows: their state, size and drawing, the title editor laid over a row, and the mouse.
#include "editor/companions/taskblocks.h"

#include "document/ids.h"
#include "document/zones.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tasks/taskrecord.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace velm::editor {

using velm::blocks::Block;
using velm::blocks::BlockKind;

// Missing or malformed attributes come out as empty strings, because QJsonObject gives an
// undefined value for an absent key. Callers must therefore expect empty ids; blockFor answers an
// empty blockId with an invalid block.
TaskAtomIds atomIds(const QJsonObject &node)
{
    const QJsonObject attrs = node.value(QLatin1String("attrs")).toObject();
    return {attrs.value(QLatin1String("taskId")).toString(), attrs.value(QLatin1String("blockId")).toString()};
}

// Writes the same attribute names that atomIds reads and the type that isTaskRecord tests, so the
// three have to change together.
QJsonObject taskAtom(const QString &taskId, const QString &blockId)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("task")},
                       {QStringLiteral("attrs"),
                        QJsonObject{{QStringLiteral("taskId"), taskId}, {QStringLiteral("blockId"), blockId}}}};
}

// The object type on the character format makes Qt's layout treat the character as an inline
// object, to be sized and painted by a handler instead of as a glyph. turnIntoRow puts it on the
// U+FFFC character it inserts.
QTextCharFormat atomFormat()
{
    QTextCharFormat format;
    format.setObjectType(kAtomObjectType);
    return format;
}

bool isTaskRecord(const Block &record)
{
    // The kind alone is not enough, since other embedded objects may be nodes too; the object type
    // tells task rows from them.
    return record.kind == BlockKind::node && record.objectType() == QLatin1String("task");
}

namespace {

// The values travel as plain ints in RowLook::Shown, where -1 means a text, so none of them may
// become negative.
enum class Icon { reminder, repeat, flag };

// An item before it is measured. One with an icon leaves its text empty and counts as 12 pixels
// wide in lookFor; the others are measured in the item font.
struct Item {
    QString text;
    std::optional<Icon> icon;
    QColor color;
};

// Shapes are placed from the edges of the box, with offsets that suit the 12 by 12 box paintRow
// passes. The brush is cleared first so that outlines stay hollow, and the flag clears it again
// after filling its pennant.
void drawIcon(QPainter &painter, Icon icon, const QRectF &box, const QColor &color)
{
    painter.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::reminder: {
        painter.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        QPainterPath path;
        path.moveTo(box.left() + 1.5, box.bottom() - 2.5);
        path.lineTo(box.right() - 1.5, box.bottom() - 2.5);
        path.moveTo(box.left() + 3, box.bottom() - 2.5);
        path.cubicTo(QPointF(box.left() + 3, box.top() + 1), QPointF(box.right() - 3, box.top() + 1),
                     QPointF(box.right() - 3, box.bottom() - 2.5));
        painter.strokePath(path, painter.pen());
        painter.drawPoint(QPointF(box.center().x(), box.bottom() - 0.8));
        break;
    }
    case Icon::repeat: {
        painter.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        const QRectF arc = box.adjusted(1.5, 1.5, -1.5, -1.5);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. 640
        // starts at 40 degrees and 4480 sweeps 280, ending at 320, which leaves a gap of 80
        // degrees on the right for the arrowhead drawn next.
        painter.drawArc(arc, 640, 4480);
        const QPointF p(arc.right() - 0.5, arc.top() + 0.3 * arc.height());
        painter.drawLine(p, p + QPointF(-3, -0.5));
        painter.drawLine(p, p + QPointF(0.5, -3));
        break;
    }
    case Icon::flag: {
        painter.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(QPointF(box.left() + 2, box.top() + 1), QPointF(box.left() + 2, box.bottom()));
        QPolygonF pennant;
        pennant << QPointF(box.left() + 2, box.top() + 1) << QPointF(box.right() - 1, box.top() + 3.5)
                << QPointF(box.left() + 2, box.top() + 6.5);
        painter.setBrush(color);
        painter.drawPolygon(pennant);
        painter.setBrush(Qt::NoBrush);
        break;
    }
    }
}

} // namespace

TaskBlocks::TaskBlocks(NoteEditor &noteEditor) : editor(noteEditor) {}

TaskBlocks::~TaskBlocks() = default;

QTextDocument &TaskBlocks::document() const
{
    return *editor.QTextEdit::document();
}

QString TaskBlocks::noteId() const
{
    return editor.noteId();
}

// What the caches hold came from the previous provider, so refresh drops it. With a null provider
// no task can be found, and rows read as pending or unavailable.
void TaskBlocks::setProvider(TaskProvider *provider)
{
    taskProvider = provider;
    refresh();
}

// The looks have to go along with the tasks: RowLook::holdsFor doesn't compare the title, status,
// flag or due date, so a look left behind would go on showing the old task.
void TaskBlocks::dropCaches()
{
    taskCache.clear();
    indicatorCache.clear();
    lookCache.clear();
}

// To be called when task data may have changed. An open title editor is laid over its row again,
// or hidden when that row is no longer in the document.
void TaskBlocks::refresh()
{
    dropCaches();
    editor.viewport()->update();
    if (titleEditor && titleEditor->isVisible())
        placeTitleEditor(blockFor(editingBlockId));
}

// Forgets the pending ids as well, so a row whose task was never created reads as unavailable from
// here on.
void TaskBlocks::reset()
{
    closeTitleEditor();
    pendingTaskIds.clear();
    dropCaches();
}

// A lookup that finds nothing is cached too, so a missing task isn't asked for at each paint. A
// task created later therefore stays unseen until dropCaches runs. The pointer leads into the
// cache and must not be kept across anything that may clear it.
const payload::Task *TaskBlocks::cachedTask(const QString &taskId)
{
    if (!taskProvider)
        return nullptr;
    auto found = taskCache.constFind(taskId);
    if (found == taskCache.constEnd())
        found = taskCache.insert(taskId, taskProvider->task(taskId));
    return *found ? &**found : nullptr;
}

// Returns a copy, for callers that run commands or refresh while they still need the task; the
// pointer from cachedTask wouldn't outlive the cache being cleared.
std::optional<payload::Task> TaskBlocks::taskFor(const QString &taskId)
{
    if (const payload::Task *task = cachedTask(taskId))
        return *task;
    return std::nullopt;
}

TaskIndicators TaskBlocks::indicatorsFor(const QString &taskId)
{
    if (!taskProvider)
        return {};
    const auto found = indicatorCache.constFind(taskId);
    if (found != indicatorCache.constEnd())
        return *found;
    const TaskIndicators indicators = taskProvider->indicators(taskId);
    indicatorCache.insert(taskId, indicators);
    return indicators;
}

// A found task wins over the pending set. The task names one home block: if that is b1, the row
// with blockId b1 is its own row, and a row with blockId b2 and the same taskId is a reference.
TaskRowState TaskBlocks::rowState(const QString &taskId, const QString &blockId)
{
    if (const payload::Task *task = cachedTask(taskId))
        return task->blockId == blockId ? TaskRowState::own : TaskRowState::reference;
    return pendingTaskIds.contains(taskId) ? TaskRowState::pending : TaskRowState::unavailable;
}

// Walks the document from the start and returns the first match, so the cost grows with the note's
// length. Callers look the row up again after running a command or editing, rather than hold on to
// a block that may have changed.
QTextBlock TaskBlocks::blockFor(const QString &blockId) const
{
    if (blockId.isEmpty())
        return QTextBlock();
    for (QTextBlock block = document().begin(); block.isValid(); block = block.next()) {
        const Block record = readBlock(block.blockFormat());
        if (isTaskRecord(record) && atomIds(record.node).blockId == blockId)
            return block;
    }
    return QTextBlock();
}

// The row in viewport coordinates, as the mouse code and the title editor need it. A block that
// hasn't been laid out has no lines and gives an empty rectangle, which contains no point.
QRectF TaskBlocks::rowRect(const QTextBlock &block) const
{
    const QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
    if (!layout || layout->lineCount() == 0)
        return QRectF();
    const QTextLine line = layout->lineAt(0);
    const double width = blockContentWidth(&document(), block.position());
    const QSizeF size = const_cast<TaskBlocks *>(this)->rowSize(readBlock(block.blockFormat()).node, width);
    const double x = layout->position().x() + line.cursorToX(0);
    // An inline object stands on the baseline, so its top is the baseline less its height. With
    // the line at 100, an ascent of 26 and a row 26 high, the row starts at 100.
    const double y = layout->position().y() + line.y() + line.ascent() - size.height();
    return QRectF(QPointF(x, y), size)
        .translated(-editor.horizontalScrollBar()->value(), -editor.verticalScrollBar()->value());
}

QTextBlock TaskBlocks::rowAt(const QPointF &point) const
{
    const QTextBlock picked = editor.cursorForPosition(point.toPoint()).block();
    // cursorForPosition picks the nearest text position, which near a row's edge can belong to the
    // block before or after. Both neighbours are tried, and rowRect decides whether the point is
    // really inside.
    for (const QTextBlock &block : {picked, picked.previous(), picked.next()}) {
        if (!block.isValid() || !isTaskRecord(readBlock(block.blockFormat())))
            continue;
        if (rowRect(block).contains(point))
            return block;
    }
    return QTextBlock();
}

// Counts the note's top-level pieces: a table is one entry however many cells it has, and frames
// of other types are passed over. positionOf depends on this numbering for the place of a new
// task.
QList<TaskEntry> TaskBlocks::topLevelEntries(const QTextDocument &document)
{
    QList<TaskEntry> entries;
    const bool several = document.blockCount() > 1;
    for (QTextFrame::iterator it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        if (QTextFrame *frame = it.currentFrame()) {
            if (auto *table = qobject_cast<QTextTable *>(frame))
                entries.append({document.findBlock(table->firstPosition()), table});
            continue;
        }
        const QTextBlock block = it.currentBlock();
        // An empty paragraph that carries no block kind isn't counted when there are other blocks.
        // When it is the only block it stays, so an empty document still yields one entry.
        if (!block.blockFormat().hasProperty(TextProperty::BlockKind) && block.text().isEmpty() && several)
            continue;
        entries.append({block, nullptr});
    }
    return entries;
}

// Tables are skipped in the search but still take up an index. A row not found among the top-level
// entries gets the number of entries, one past the last index.
int TaskBlocks::positionOf(const QString &blockId) const
{
    const QList<TaskEntry> entries = topLevelEntries(document());
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].table)
            continue;
        const Block record = readBlock(entries[i].block.blockFormat());
        if (isTaskRecord(record) && atomIds(record.node).blockId == blockId)
            return i;
    }
    return int(entries.size());
}

QString TaskBlocks::zoneId()
{
    return taskProvider ? taskProvider->defaultZone() : tasks::systemZoneId();
}

// The height depends on the editor's font alone, not on the task, so a title or status change
// doesn't alter the line height. A font 14 high gives 24, raised to 26; one 20 high gives 30.
QSizeF TaskBlocks::rowSize(const QJsonObject &, double width)
{
    return QSizeF(width, std::max(26.0, QFontMetricsF(editor.style().font).height() + 10));
}

// What a row shows: its ring, its title and the items after it, elided and measured. Working it out
// shapes the title and every item text and reads the due date in the user's zone; a screen of rows
// is painted again at every scroll step, so the outcome is kept until something it came from
// changes: the tasks (the caches are dropped), the row's place and width, the look, the title
// editor over the row, the note a reference row points to, or the clock passing an instant at which
// a due text or its colour turns.
struct TaskBlocks::RowLook {
    // What the look was worked out from.
    QString taskId;
    TaskRowState state = TaskRowState::unavailable;
    double left = 0;
    double width = 0;
    QFont font;
    QColor textColor, mutedColor, accentColor, faintColor, fadedColor;
    bool selected = false;
    bool beingEdited = false;
    std::optional<QString> noteTitle; // a reference row's home note, as the provider named it
    bool dated = false;               // the clock, the zone and the locale matter
    // Inclusive at this end and exclusive at until. Both matter only when dated is set.
    qint64 from = 0;                  // the clock's span over which the look holds
    qint64 until = 0;
    QString zone;
    QLocale locale;

    // What it shows.
    bool completed = false;
    QFont titleFont;
    QColor titleColor;
    QString elided;
    double titleWidth = 0; // the width the title is drawn into
    QFont itemFont;
    // One item at its final place. x is measured in the same coordinates as the row's left edge;
    // the vertical place is left to paintRow.
    struct Shown {
        int icon = -1; // an Icon, or -1 for a text
        QString text;  // elided to w
        QColor color;
        double x = 0;
        double w = 0;
    };
    QList<Shown> items;

    // The row's top isn't compared because a look holds no vertical positions, which is what lets
    // it survive scrolling. The home note's title and the clock are checked in lookFor. A style
    // value that a look comes to depend on must be added here; baseColor is absent because
    // paintRow reads it straight from the style.
    bool holdsFor(const QString &id, TaskRowState rowState, const QRectF &rect, const Style &style, bool edited) const
    {
        return taskId == id && state == rowState && left == rect.left() && width == rect.width() &&
               beingEdited == edited && font == style.font && textColor == style.textColor &&
               mutedColor == style.mutedColor && accentColor == style.accentColor && faintColor == style.faintColor &&
               fadedColor == style.fadedColor && selected == style.selected;
    }
};

namespace {

// The first instant after now at which the local day in the zone is another.
qint64 nextDayStart(qint64 now, const QTimeZone &zone)
{
    // Steps by calendar day and then takes midnight in the zone, instead of adding 24 hours, so
    // days of 23 or 25 hours come out right. Any instant on 3 March gives the start of 4 March
    // there.
    return tasks::localTimeToMs(tasks::addDays(tasks::localDayAt(now, zone), 1), 0, 0, zone);
}

} // namespace

// Returns the kept look when its inputs still match, else builds a new one in its place. The
// reference is good until the caches are dropped or the same block's look is replaced, so paintRow
// uses it at once and doesn't store it.
const TaskBlocks::RowLook &TaskBlocks::lookFor(const QRectF &rect, const TaskAtomIds &ids, const Style &style)
{
    const TaskRowState state = rowState(ids.taskId, ids.blockId);
    const payload::Task *task = cachedTask(ids.taskId);
    const bool beingEdited = titleEditor && titleEditor->isVisible() && editingBlockId == ids.blockId;
    const std::optional<QString> noteTitle = task && state == TaskRowState::reference && taskProvider
                                                 ? taskProvider->noteTitle(task->noteId)
                                                 : std::optional<QString>();
    // The clock is read only for a task with a due date. Other looks have dated unset, and the
    // zero is never compared.
    const qint64 now = task && task->due && taskProvider ? taskProvider->now() : 0;
    // This is the slot inside lookCache that the finished look is moved into at the end, so the
    // cache must not be cleared in between.
    std::shared_ptr<RowLook> &kept = lookCache[ids.blockId];
    if (kept && kept->holdsFor(ids.taskId, state, rect, style, beingEdited) && kept->noteTitle == noteTitle &&
        (!kept->dated ||
         (kept->from <= now && now < kept->until && kept->zone == zoneId() && kept->locale == QLocale())))
        return *kept;

    auto look = std::make_shared<RowLook>();
    look->taskId = ids.taskId;
    look->state = state;
    look->left = rect.left();
    look->width = rect.width();
    look->font = style.font;
    look->textColor = style.textColor;
    look->mutedColor = style.mutedColor;
    look->accentColor = style.accentColor;
    look->faintColor = style.faintColor;
    look->fadedColor = style.fadedColor;
    look->selected = style.selected;
    look->beingEdited = beingEdited;
    look->noteTitle = noteTitle;
    look->completed = task && task->status == QLatin1String("completed");

    look->titleFont = style.font;
    look->titleColor = style.textColor;
    QString title;
    // These two states mean that cachedTask found the task, which is why it is dereferenced here
    // without a test. A pending or unavailable row has none and shows a fixed text.
    if (state == TaskRowState::own || state == TaskRowState::reference) {
        title = task->title.isEmpty() ? tr("Untitled task") : task->title;
        if (look->completed) {
            look->titleFont.setStrikeOut(true);
            look->titleColor = style.fadedColor;
        }
        // Comes after the completed case on purpose: a completed task that was deleted keeps the
        // strike-out but takes the muted colour.
        if (task->deletedAt)
            look->titleColor = style.mutedColor;
    } else if (state == TaskRowState::pending) {
        title = tr("New task");
        look->titleColor = style.mutedColor;
    } else {
        title = tr("Task unavailable");
        look->titleColor = style.mutedColor;
        look->titleFont.setItalic(true);
    }

    // The order of the appends is the order on screen, and it also ranks the items: when space
    // runs out, the later ones are the first to be shortened or dropped.
    QList<Item> items;
    if (task) {
        if (state == TaskRowState::reference)
            items.append({noteTitle ? tr("In %1").arg(noteTitle->isEmpty() ? tr("Untitled") : *noteTitle)
                                    : tr("Reference"),
                          std::nullopt, style.mutedColor});
        if (task->deletedAt)
            items.append({tr("Deleted"), std::nullopt, style.mutedColor});
        if (task->status == QLatin1String("waiting"))
            items.append({task->waitingOn && !task->waitingOn->isEmpty() ? tr("Waiting: %1").arg(*task->waitingOn)
                                                                         : tr("Waiting"),
                          std::nullopt, style.mutedColor});
        if (task->due) {
            look->dated = true;
            look->zone = zoneId();
            look->locale = QLocale();
            const QTimeZone viewer = tasks::timeZone(look->zone);
            const QString text = tasks::relativeDueText(*task->due, now, viewer, look->locale);
            const bool overdue = tasks::isOpenStatus(task->status) && task->due->isBefore(now);
            // The red is left out on a selected row, where the style's muted colour is used
            // instead.
            items.append({text, std::nullopt, overdue && !style.selected ? QColor(215, 58, 49) : style.mutedColor});
            // The text follows the viewer's day, "before now" the due instant or the due's own day.
            look->from = now;
            // Three things can end the span: the viewer's midnight, the due instant, or midnight
            // in the due date's own zone, whichever comes first. A viewer and a date-only due in
            // different zones thus have two midnights to watch.
            look->until = nextDayStart(now, viewer);
            if (!task->due->dateOnly) {
                // The extra millisecond keeps the look valid at the due instant itself, as the
                // task is overdue only after it. With a due of 1000 and now at 900, the look holds
                // through 1000 and is rebuilt at 1001. Once the instant has passed, only the
                // change of day matters.
                if (now <= task->due->at)
                    look->until = std::min(look->until, task->due->at + 1);
            } else {
                look->until = std::min(look->until, nextDayStart(now, tasks::timeZone(task->due->zone)));
            }
        }
        if (taskProvider) {
            const TaskIndicators indicators = indicatorsFor(ids.taskId);
            if (indicators.hasReminder)
                items.append({QString(), Icon::reminder, style.mutedColor});
            if (indicators.repeats)
                items.append({QString(), Icon::repeat, style.mutedColor});
        }
        if (task->flagged)
            items.append({QString(), Icon::flag, style.selected ? style.textColor : QColor(240, 138, 36)});
    }

    look->itemFont = style.font;
    // At 14 pixels the items get int(11.9), which is 11; at 10 they would get 8 and are raised to
    // 10. A font sized in points reports a pixel size of -1 and so ends at 10 as well.
    look->itemFont.setPixelSize(std::max(10, int(style.font.pixelSize() * 0.85)));
    const QFontMetricsF itemMetrics(look->itemFont);
    double itemsWidth = 0;
    for (const Item &item : items)
        itemsWidth += (item.icon ? 12 : itemMetrics.horizontalAdvance(item.text)) + 12;

    // Used for its horizontal extent only, hence the zero top. It must agree with the circle in
    // paintRow, or the title and the items drift apart.
    const QRectF circle = QRectF(rect.left() + 4, 0, 16, 16).adjusted(0.5, 0.5, -0.5, -0.5);
    const double x0 = circle.right() + 10;
    const double available = rect.right() - 8 - x0;
    // The title gets what the items leave, but at least 40 percent. In a row from 0 to 400, x0 is
    // 29.5 and 362.5 are available: items of 100 leave 262.5, while items of 300 would leave 62.5,
    // so the title takes 145 and the items are cut.
    look->titleWidth = std::max(available - itemsWidth, 0.4 * available);
    const QFontMetricsF titleMetrics(look->titleFont);
    look->elided = titleMetrics.elidedText(title, Qt::ElideRight, look->titleWidth);
    double titleWidth = look->titleWidth;
    // A short title pulls the items up close behind its text. While the title editor is open the
    // title isn't drawn, so the items start after the whole title width instead.
    if (!beingEdited)
        titleWidth = titleMetrics.horizontalAdvance(look->elided);

    double x = x0 + titleWidth + 12;
    for (const Item &item : items) {
        if (x > rect.right() - 8)
            break;
        if (item.icon) {
            look->items.append({int(*item.icon), QString(), item.color, x, 12});
            x += 24;
            continue;
        }
        // The last text that still fits in part is elided to the space up to the right margin;
        // after it x lies past the margin and the loop stops.
        const double w = std::min(rect.right() - 8 - x, itemMetrics.horizontalAdvance(item.text));
        look->items.append({-1, itemMetrics.elidedText(item.text, Qt::ElideRight, w), item.color, x, w});
        x += w + 12;
    }
    kept = std::move(look);
    return *kept;
}

// Draws from the kept look, adding only the vertical places and the ring. The painter's pen,
// brush, font and antialiasing are left changed for the caller.
void TaskBlocks::paintRow(QPainter *painter, const QRectF &rect, const QJsonObject &node, const Style &style)
{
    const TaskAtomIds ids = atomIds(node);
    const RowLook &look = lookFor(rect, ids, style);
    painter->setRenderHint(QPainter::Antialiasing);

    const double centre = rect.center().y();
    const QRectF box(rect.left() + 4, centre - 8, 16, 16);
    const QRectF circle = box.adjusted(0.5, 0.5, -0.5, -0.5);
    // The tick belongs to the task's own row. A reference to a completed task keeps its dotted
    // ring and shows completion by the struck-out title alone.
    if (look.state == TaskRowState::own && look.completed) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(style.accentColor);
        painter->drawEllipse(circle);
        // Over the selection the circle takes the selection's text colour, and the tick its highlight.
        painter->setPen(QPen(style.selected ? style.baseColor : QColor(Qt::white), 1.8, Qt::SolidLine, Qt::RoundCap,
                             Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        const QPointF corner = circle.topLeft();
        const QPointF check[] = {corner + QPointF(4, 8), corner + QPointF(6.8, 10.8), corner + QPointF(11.5, 5.2)};
        painter->drawPolyline(check, 3);
    } else {
        QPen pen(look.state == TaskRowState::own ? style.mutedColor : style.faintColor, 1.3,
                 look.state == TaskRowState::reference || look.state == TaskRowState::pending ? Qt::DotLine
                                                                                              : Qt::SolidLine,
                 Qt::SquareCap, Qt::BevelJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(circle);
    }

    if (!look.beingEdited) {
        painter->setFont(look.titleFont);
        painter->setPen(look.titleColor);
        painter->drawText(QRectF(circle.right() + 10, rect.top(), look.titleWidth, rect.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, look.elided);
    }
    painter->setFont(look.itemFont);
    for (const RowLook::Shown &item : look.items) {
        if (item.icon >= 0) {
            drawIcon(*painter, Icon(item.icon), QRectF(item.x, centre - 6, 12, 12), item.color);
            continue;
        }
        painter->setPen(item.color);
        painter->drawText(QRectF(item.x, rect.top(), item.w, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          item.text);
    }
}

// The title editor.

bool TaskBlocks::editTitle(const QString &blockId)
{
    if (editor.isReadOnly())
        return false;
    const QTextBlock block = blockFor(blockId);
    if (!block.isValid())
        return false;
    const TaskAtomIds ids = atomIds(readBlock(block.blockFormat()).node);
    const TaskRowState state = rowState(ids.taskId, ids.blockId);
    const std::optional<payload::Task> task = taskFor(ids.taskId);
    if (state != TaskRowState::pending && !(state == TaskRowState::own && task && !task->deletedAt))
        return false;
    if (!titleEditor) {
        // A child of the viewport, so rowRect's coordinates can serve as its geometry and Qt
        // deletes it with the viewport. As it doesn't follow the scrolled text by itself, the
        // scroll bar connection below moves it.
        titleEditor = new QLineEdit(editor.viewport());
        titleEditor->setObjectName(QStringLiteral("taskTitle"));
        titleEditor->setFrame(false);
        titleEditor->setPlaceholderText(tr("New task"));
        titleEditor->setAccessibleName(tr("Task title"));
        titleEditor->installEventFilter(this);
        connect(editor.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            if (titleEditor && titleEditor->isVisible())
                placeTitleEditor(blockFor(editingBlockId));
        });
    }
    editingBlockId = blockId;
    // Makes a commit still queued by an earlier loss of focus void; without it, that commit could
    // close the editor just opened on this row.
    ++editGeneration;
    editingTitle = state == TaskRowState::pending ? QString() : task->title;
    titleEditor->setText(editingTitle);
    // May scroll, so it has to come before the editor is placed.
    editor.ensureCursorVisible();
    placeTitleEditor(block);
    titleEditor->setFocus(Qt::OtherFocusReason);
    titleEditor->selectAll();
    editor.viewport()->update();
    return true;
}

// The offsets repeat the ring's box from paintRow: 4 from the left, 16 wide. In a row from 0 to
// 400 the editor starts at 28 and is 0.6 * 364, or about 218, wide. It never gets narrower than
// 80, even in a very narrow row.
void TaskBlocks::placeTitleEditor(const QTextBlock &block)
{
    if (!titleEditor)
        return;
    if (!block.isValid()) {
        titleEditor->hide();
        return;
    }
    const QRectF r = rowRect(block);
    const QRectF box(r.left() + 4, r.center().y() - 8, 16, 16);
    titleEditor->setFont(editor.style().font);
    QPalette palette = titleEditor->palette();
    palette.setColor(QPalette::Base, editor.palette().color(QPalette::Base));
    palette.setColor(QPalette::Text, editor.style().textColor);
    titleEditor->setPalette(palette);
    const double width = std::max(0.6 * (r.right() - 8 - box.right() - 8), 80.0);
    titleEditor->setGeometry(QRectF(box.right() + 8, r.top() + 2, width, r.height() - 4).toAlignedRect());
    titleEditor->show();
    titleEditor->raise();
}

void TaskBlocks::closeTitleEditor()
{
    // Cleared before hiding, because hiding moves the focus: commitTitle returns at once on an
    // empty id, so nothing set off by the hide can commit a second time. Callers that still need
    // the id copy it first.
    editingBlockId.clear();
    if (titleEditor && titleEditor->isVisible()) {
        titleEditor->hide();
        editor.setFocus(Qt::OtherFocusReason);
    }
    editor.viewport()->update();
}

void TaskBlocks::setCaret(int position)
{
    QTextCursor cursor(&document());
    // A Qt document always ends in a paragraph separator, so the last valid caret position is one
    // less than the character count: 3 for the text "abc", which counts 4.
    cursor.setPosition(std::clamp(position, 0, document().characterCount() - 1));
    editor.setTextCursor(cursor);
}

void TaskBlocks::caretToRowEnd(const QString &blockId)
{
    const QTextBlock block = blockFor(blockId);
    // The block's length includes its separator. A row at position 10 holds one character and has
    // length 2, so the caret goes to 11, just behind the atom.
    if (block.isValid())
        setCaret(block.position() + block.length() - 1);
    else
        editor.setTextCursor(editor.textCursor());
}

// Stores the edited title and closes the editor; enter also opens a new row below. The busy flag
// stops a second commit from starting while closing the editor or running a command moves the
// focus. Every way out after it is set must clear it.
void TaskBlocks::commitTitle(bool enter)
{
    if (busy || editingBlockId.isEmpty() || !titleEditor)
        return;
    busy = true;
    const QString title = payload::normalizeTitle(titleEditor->text());
    const QString blockId = editingBlockId;
    closeTitleEditor();
    const QTextBlock block = blockFor(blockId);
    if (!block.isValid()) {
        busy = false;
        return;
    }
    const Block record = readBlock(block.blockFormat());
    const TaskAtomIds ids = atomIds(record.node);
    switch (rowState(ids.taskId, ids.blockId)) {
    case TaskRowState::own: {
        const std::optional<payload::Task> task = taskFor(ids.taskId);
        // An emptied title is ignored and the old one stays; an unchanged title runs no command,
        // so it leaves no empty undo step. The inverse patch is built from the copied task before
        // the update runs.
        if (task && !title.isEmpty() && title != task->title) {
            tasks::TaskPatch patch;
            patch.title = title;
            tasks::TaskPatch back;
            back.title = task->title;
            runWithUndo(tasks::TaskCommand::update(ids.taskId, patch), tasks::TaskCommand::update(ids.taskId, back));
        }
        // Looked up again because the command may have changed the document.
        const QTextBlock row = blockFor(blockId);
        if (enter && !title.isEmpty() && row.isValid())
            insertTaskAfter(row, readBlock(row.blockFormat()));
        else
            caretToRowEnd(blockId);
        break;
    }
    case TaskRowState::reference:
    case TaskRowState::unavailable:
        caretToRowEnd(blockId);
        break;
    case TaskRowState::pending:
        // Enter on an empty new row turns it back into a paragraph, which ends a run of tasks.
        // Merely leaving it keeps the row pending.
        if (title.isEmpty()) {
            if (enter)
                discardNewTask(blockId);
            break;
        }
        if (taskProvider && !noteId().isEmpty()) {
            payload::Task task(noteId(), blockId, title, taskProvider->now(), ids.taskId);
            // The id leaves the pending set before the command runs, so that the created task is
            // judged by its record, and goes back in if the command fails, so that the row can
            // still be edited.
            pendingTaskIds.remove(ids.taskId);
            if (!taskProvider->run(tasks::TaskCommand::create(task, positionOf(blockId)), &editor))
                pendingTaskIds.insert(ids.taskId);
            // rowState has already cached that this task doesn't exist. Without dropping that
            // answer the row would read as unavailable, and insertion of the next one aside, it
            // would be drawn so.
            refresh();
            const QTextBlock row = blockFor(blockId);
            if (enter && row.isValid())
                insertTaskAfter(row, readBlock(row.blockFormat()));
            else
                caretToRowEnd(blockId);
        }
        break;
    }
    busy = false;
}

// Drops the typed text. An existing task keeps its title, while a row whose task was never created
// goes back to being a paragraph.
void TaskBlocks::cancelTitle()
{
    if (editingBlockId.isEmpty())
        return;
    const QString blockId = editingBlockId;
    busy = true;
    closeTitleEditor();
    busy = false;
    const QTextBlock block = blockFor(blockId);
    if (!block.isValid())
        return;
    const TaskAtomIds ids = atomIds(readBlock(block.blockFormat()).node);
    if (rowState(ids.taskId, ids.blockId) == TaskRowState::pending)
        discardNewTask(blockId);
    else
        caretToRowEnd(blockId);
}

// Keeps the row's list levels, continuation and check state, so the paragraph stays where the row
// was in its list. All changes form one undo step. The id remains in pendingTaskIds, so a row
// restored by undo reads as pending again.
void TaskBlocks::discardNewTask(const QString &blockId)
{
    const QTextBlock block = blockFor(blockId);
    if (!block.isValid())
        return;
    const Block row = readBlock(block.blockFormat());
    Block paragraph;
    paragraph.levels = row.levels;
    paragraph.continuation = row.continuation;
    paragraph.checked = row.checked;
    QTextCursor cursor(block);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    editor.setBlockRecord(cursor, block, paragraph);
    cursor.setBlockCharFormat(applyMarks({}, paragraph, editor.style()));
    cursor.endEditBlock();
    setCaret(block.position());
}

// Writes the record into the paragraph, its old content gone, and puts the atom into it.
void TaskBlocks::turnIntoRow(QTextCursor &cursor, const QTextBlock &block, const Block &record)
{
    cursor.setPosition(block.position());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    editor.setBlockRecord(cursor, block, record);
    // The cursor is set again because the removal and the record change may have left it
    // elsewhere; the atom has to go at the start of the emptied block.
    cursor.setPosition(block.position());
    cursor.insertText(QString(QChar::ObjectReplacementCharacter), atomFormat());
}

void TaskBlocks::insertNewTaskAt(const QTextBlock &block, bool replaceEmpty)
{
    if (!block.isValid())
        return;
    Block container = readBlock(block.blockFormat());
    // In a list the row continues the item rather than opening one of its own.
    if (!container.levels.isEmpty() && velm::blocks::isListKind(container.levels.last().kind)) {
        // As a continuation the row carries no check state of its own, so the item's is cleared
        // rather than copied.
        container.continuation = true;
        container.checked = false;
    }
    insertPendingRow(block, container, replaceEmpty);
}

void TaskBlocks::insertTaskAfter(const QTextBlock &block, const Block &container)
{
    insertPendingRow(block, container, false);
}

// Puts a row with fresh ids into the document; the task itself is created only when commitTitle
// gets a title. The container lends its levels, continuation and check state, never its node, so a
// row made after another task doesn't point to that task.
void TaskBlocks::insertPendingRow(const QTextBlock &block, const Block &container, bool replace)
{
    if (!block.isValid())
        return;
    const QString taskId = ids::newId();
    const QString blockId = ids::newId();
    // Has to precede editTitle, which refuses a row whose id is neither pending nor known to the
    // provider.
    pendingTaskIds.insert(taskId);
    Block record;
    record.kind = BlockKind::node;
    record.node = taskAtom(taskId, blockId);
    record.levels = container.levels;
    record.continuation = container.continuation;
    record.checked = container.checked;
    QTextCursor cursor(block);
    cursor.beginEditBlock();
    if (replace) {
        turnIntoRow(cursor, block, record);
    } else {
        cursor.setPosition(block.position());
        insertBlock(cursor, record, editor.style());
    }
    cursor.endEditBlock();
    // Comes after the edit block is closed, since Qt updates the layout then, and placing the
    // editor needs the row's laid-out line.
    editTitle(blockId);
}

bool TaskBlocks::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != titleEditor || !titleEditor)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut) {
        auto *focus = static_cast<QFocusEvent *>(event);
        // A popup, such as the line edit's context menu, takes the focus only for a while and must
        // not end the edit.
        if (focus->reason() != Qt::PopupFocusReason && titleEditor->isVisible()) {
            const int generation = editGeneration;
            // Waits for the event loop so that the focus has settled. The commit is dropped if the
            // focus came back, the editor was closed, or another edit began meanwhile, which the
            // generation number shows.
            QTimer::singleShot(0, this, [this, generation] {
                if (editGeneration == generation && titleEditor && titleEditor->isVisible() &&
                    !titleEditor->hasFocus())
                    commitTitle(false);
            });
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key == Qt::Key_Escape) {
        cancelTitle();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        commitTitle(true);
        return true;
    }
    if (key == Qt::Key_Down || key == Qt::Key_Up) {
        // Copied because the commit clears editingBlockId. The caret is then moved from where the
        // commit left it to the start of the next block or the end of the previous one; at the
        // document's edge it stays just after or just before the atom.
        const QString blockId = editingBlockId;
        commitTitle(false);
        const QTextBlock row = blockFor(blockId);
        if (row.isValid()) {
            if (key == Qt::Key_Down) {
                const QTextBlock next = row.next();
                setCaret(next.isValid() ? next.position() : row.position() + 1);
            } else {
                const QTextBlock previous = row.previous();
                setCaret(previous.isValid() ? previous.position() + previous.length() - 1 : row.position());
            }
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// The mouse.

bool TaskBlocks::mousePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    const QPointF point = event->position();
    const QTextBlock row = rowAt(point);
    if (!row.isValid())
        return false;
    const QRectF r = rowRect(row);
    // The ring's box grown by 3 on each side, 22 by 22. In a row at the origin 26 high, it spans 1
    // to 23 across and 2 to 24 down.
    const QRectF hit = QRectF(r.left() + 4, r.center().y() - 8, 16, 16).adjusted(-3, -3, 3, 3);
    if (!hit.contains(point))
        return false;
    const TaskAtomIds ids = atomIds(readBlock(row.blockFormat()).node);
    if (!editor.isReadOnly() && rowState(ids.taskId, ids.blockId) == TaskRowState::own) {
        const std::optional<payload::Task> task = taskFor(ids.taskId);
        if (task && !task->deletedAt)
            toggleCompletion(ids.taskId);
    }
    return true;
}

// A reference leads to the note through the provider, since its title can't be edited here. For
// other rows editTitle decides whether to open, and the event is claimed either way.
bool TaskBlocks::mouseDoubleClick(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    const QTextBlock row = rowAt(event->position());
    if (!row.isValid())
        return false;
    const TaskAtomIds ids = atomIds(readBlock(row.blockFormat()).node);
    if (rowState(ids.taskId, ids.blockId) == TaskRowState::reference && taskProvider)
        taskProvider->openNote(ids.taskId);
    else
        editTitle(ids.blockId);
    return true;
}

} // namespace velm::editor
