/*
 * Feeds a list view with notes and paints its rows. The model holds either summaries handed over
 * whole, or an order of row numbers whose summaries are read a page at a time when a row is asked
 * for. New contents are compared with the old ones, so that the view gets the smallest change
 * signal that fits and keeps its scroll position and selection where it can. The delegate reads a
 * row through the model's roles and adds notebook names, tags and covers from its own lookups. Its
 * sizeHint and paint share their margins and gaps, so a change to one needs the same change in the
 * other.
 */
#include "notes/notelist.h"

#include "document/timecodec.h"
#include "platform/clocktime.h"
#include "store/notes/notepages.h"

#include "platform/iconfont.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace velm::app {

namespace {

const QString kNoteIdsType = QStringLiteral("application/x-velmora-note-ids");
// Control characters around a search match inside a snippet. paint turns them into bold tags,
// sizeHint removes them before measuring, and updateNote takes the first one as the sign of a
// search excerpt.
constexpr QChar kMatchStart(0x0002);
constexpr QChar kMatchEnd(0x0003);

QString displayTitle(const store::NoteSummary &row)
{
    return row.title.isEmpty() ? NoteListModel::tr("Untitled") : row.title;
}

} // namespace

// Gives the time for a moment that falls on today's date and the short date otherwise, or nothing
// for text that can't be parsed. The days are compared in local time: 23:30 UTC on the 4th is
// already the 5th at UTC+1.
QString listDateText(const QString &isoTime)
{
    const std::optional<qint64> instant = time::parseIsoUtc(isoTime);
    if (!instant)
        return {};
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(*instant, Qt::UTC).toLocalTime();
    if (local.date() == QDate::currentDate())
        return platform::shortTime(local.time());
    return QLocale().toString(local.date(), QLocale::ShortFormat);
}

NoteListModel::NoteListModel(QObject *parent) : QAbstractListModel(parent) {}

int NoteListModel::rowCount(const QModelIndex &parent) const
{
    // A list's rows have no children, so a valid parent has to answer 0.
    if (parent.isValid())
        return 0;
    return int(paged() ? order.size() : rows.size());
}

// Reads the page that holds this row unless it is there already; an empty slot means not read yet.
// With a page size of 100, row 250 would lie in page 2, which starts at row 200. The row must be
// within the order.
void NoteListModel::readPageOf(int row) const
{
    if (!paged())
        return;
    const qsizetype page = row / kPageSize;
    QList<store::NoteSummary> &slot = pages[size_t(page)];
    if (!slot.isEmpty())
        return;
    // The last page may be short, since mid stops at the end of the order. After a failed read the
    // slot gets one blank summary per number, so the offset used in summaryAt stays in range and
    // the slot counts as read.
    const QList<qint64> numbers = order.mid(page * kPageSize, kPageSize);
    try {
        slot = store::noteSummariesAt(*library, numbers);
    } catch (const std::exception &) {
        // Painting can't report; the rows show as untitled until the next refill reads them.
        slot = QList<store::NoteSummary>(numbers.size());
    }
}

// The row must be in range; callers check it against rowCount first. The reference points into the
// model's own lists, so it is good only until the rows or their page are replaced.
const store::NoteSummary &NoteListModel::summaryAt(int row) const
{
    if (!paged())
        return rows.at(row);
    readPageOf(row);
    return pages[size_t(row / kPageSize)].at(row % kPageSize);
}

// In the paged case this reads every page still missing and rebuilds the joined list at each call,
// which costs far more than asking for single rows. It can also emit row insertions or a reset,
// since the rest of the order is fetched first.
const QList<store::NoteSummary> &NoteListModel::summaries() const
{
    if (!paged())
        return rows;
    // Comes before the loop because it can lengthen or replace the order that the loop runs over.
    readRestOfOrderQuietly();
    allRows.clear();
    allRows.reserve(order.size());
    for (qsizetype row = 0; row < order.size(); row += kPageSize) {
        readPageOf(int(row));
        allRows.append(pages[size_t(row / kPageSize)]);
    }
    return allRows;
}

QVariant NoteListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    // Roles that aren't served are turned away before summaryAt, so that a view asking for a font
    // or an icon doesn't cause a page to be read. A new role has to be added to both switches.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case IdRole:
    case SnippetRole:
    case UpdatedAtRole:
    case PinnedRole:
    case PaperRole:
    case TrashedRole:
    case NotebookIdRole:
    case TagIdsRole:
    case CoverRole:
    case MatchFileRole:
    case MatchResourceRole:
        break;
    default:
        return {};
    }
    const store::NoteSummary &row = summaryAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return displayTitle(row);
    case Qt::AccessibleTextRole:
        return (row.pinned ? tr("Pinned, ") : QString()) + displayTitle(row) + QStringLiteral(", ") +
               listDateText(row.updatedAt);
    case IdRole:
        return row.id;
    case SnippetRole:
        return row.snippet;
    case UpdatedAtRole:
        return row.updatedAt;
    case PinnedRole:
        return row.pinned;
    case PaperRole:
        return row.bodyKind == QLatin1String("paper");
    case TrashedRole:
        return !row.deletedAt.isEmpty();
    case NotebookIdRole:
        return row.notebookId;
    case TagIdsRole:
        return row.tagIds;
    case CoverRole:
        return row.coverResourceId;
    case MatchFileRole:
        // Keyed by note id and filled only by the setNotes that takes whole summaries; takeOrder
        // empties both maps, so paged rows answer with an empty string.
        return matchFiles.value(row.id);
    case MatchResourceRole:
        return matchResources.value(row.id);
    default:
        return {};
    }
}

Qt::ItemFlags NoteListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractListModel::flags(index);
    // Notes in the trash can't be dragged. Finding that out needs the summary, so asking for flags
    // can read a page.
    if (index.isValid() && index.row() < rowCount() && summaryAt(index.row()).deletedAt.isEmpty())
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList NoteListModel::mimeTypes() const
{
    return {kNoteIdsType};
}

// A drag carries the ids as a JSON array under the app's own type, such as ["a","b"], and the
// titles as plain text, one to a line, for targets that take only text. Indexes of another model
// or past the end are left out. The caller owns the result.
QMimeData *NoteListModel::mimeData(const QModelIndexList &indexes) const
{
    QJsonArray ids;
    QStringList titles;
    for (const QModelIndex &index : indexes) {
        if (!index.isValid() || index.model() != this || index.row() >= rowCount())
            continue;
        ids.append(summaryAt(index.row()).id);
        titles.append(index.data(Qt::DisplayRole).toString());
    }
    auto *mime = new QMimeData;
    mime->setData(kNoteIdsType, QJsonDocument(ids).toJson(QJsonDocument::Compact));
    mime->setText(titles.join(u'\n'));
    return mime;
}

void NoteListModel::setNotes(const QList<store::NoteSummary> &newRows, const QHash<QString, QString> &files,
                             const QHash<QString, QString> &resources)
{
    // A rest still to be read belongs to the listing that is being replaced.
    rest.reset();
    // The same ids in the same order count as the same notes, whatever else changed in them. An
    // empty list doesn't, and goes through the reset.
    bool sameNotes = !paged() && newRows.size() == rows.size() && !rows.isEmpty();
    for (qsizetype i = 0; sameNotes && i < newRows.size(); ++i)
        sameNotes = newRows.at(i).id == rows.at(i).id;

    if (sameNotes) {
        int first = -1;
        int last = -1;
        // Finds the first and last changed row and sends one signal for the span: changes in rows
        // 2 and 5 repaint 2 to 5. A row whose matched file or resource differs counts as changed
        // too. All comparing has to be done before the old values are overwritten below.
        for (qsizetype i = 0; i < newRows.size(); ++i) {
            const QString &id = newRows.at(i).id;
            const bool changed = !(newRows.at(i) == rows.at(i)) || files.value(id) != matchFiles.value(id) ||
                                 resources.value(id) != matchResources.value(id);
            if (!changed)
                continue;
            if (first < 0)
                first = int(i);
            last = int(i);
        }
        rows = newRows;
        matchFiles = files;
        matchResources = resources;
        if (first >= 0)
            emit dataChanged(index(first), index(last));
        return;
    }

    beginResetModel();
    // The paged listing is emptied here, just as takeOrder empties this one, so that rows come
    // from one of the two at a time.
    library = nullptr;
    order.clear();
    pages.clear();
    allRows.clear();
    rows = newRows;
    matchFiles = files;
    matchResources = resources;
    // Rebuilt only on a reset: the branch above keeps every id in its row, so the map still holds
    // there.
    rowById.clear();
    rowById.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        rowById.insert(rows.at(i).id, int(i));
    endResetModel();
}

void NoteListModel::setNotes(const store::Library &source, const store::Scope &scope, const QString &query,
                             store::NoteSort sort, bool ascending)
{
    // The order is read before takeOrder changes anything, so a query that throws leaves the list
    // as it was.
    takeOrder(source, store::noteOrder(source, scope, query, sort, ascending));
}

// Shows the start of a long listing at once and remembers what was asked, so that the rest can be
// added later by readRestOfOrder or takeRestOfOrder.
void NoteListModel::setFirstNotes(const store::Library &source, const store::Scope &scope, const QString &query,
                                  store::NoteSort sort, bool ascending, int firstRows)
{
    QList<qint64> first = store::noteOrder(source, scope, query, sort, ascending, std::max(firstRows, 0));
    // Fewer rows than asked for means that this is the whole listing: 150 of 200 is complete,
    // while a full 200 may have more behind it. Taken before the list is moved away.
    const bool whole = first.size() < firstRows;
    // Must come before rest is set, since takeOrder clears it.
    takeOrder(source, std::move(first));
    if (!whole)
        rest = RestOfOrder{scope, query, sort, ascending};
}

// Reads the whole order again and takes it over in one go. If the query throws, rest stays set and
// a later call can try again.
void NoteListModel::readRestOfOrder()
{
    if (!rest || !library)
        return;
    const RestOfOrder asked = *rest;
    takeRestOfOrder(store::noteOrder(*library, asked.scope, asked.query, asked.sort, asked.ascending));
}

// For a caller that runs the query itself and hands the order to takeRestOfOrder. Nothing when no
// rest is waiting.
std::optional<store::NoteListing> NoteListModel::restToRead() const
{
    if (!rest || !library)
        return std::nullopt;
    return store::NoteListing{rest->scope, rest->query, rest->sort, rest->ascending};
}

// Expects the whole order from its first row, not just the missing part. With rows 7, 5, 3 shown,
// an answer of 7, 5, 3, 2, 1 adds two rows at the end, while 9, 7, 5, 3, 2 starts differently and
// goes through takeOrder.
void NoteListModel::takeRestOfOrder(QList<qint64> whole)
{
    // An answer that comes after the rest was already taken changes nothing.
    if (!rest || !library)
        return;
    rest.reset();
    if (whole.size() < order.size() || !std::equal(order.cbegin(), order.cend(), whole.cbegin())) {
        // Something was written in between: the list starts differently now.
        takeOrder(*library, std::move(whole));
        return;
    }
    if (whole.size() == order.size())
        return;
    beginInsertRows({}, int(order.size()), int(whole.size()) - 1);
    // A page read short is read again whole when it is next shown.
    if (order.size() % kPageSize != 0)
        pages[size_t(order.size() / kPageSize)].clear();
    order = std::move(whole);
    // resize keeps the pages already read, unlike the assign in takeOrder: the rows before the
    // added ones are the same.
    pages.resize(size_t((order.size() + kPageSize - 1) / kPageSize));
    allRows.clear();
    endInsertRows();
}

void NoteListModel::readRestOfOrderQuietly() const
{
    if (!rest)
        return;
    try {
        // Adding rows changes what the model shows, not what it is: a caller asking for the whole
        // list gets it.
        const_cast<NoteListModel *>(this)->readRestOfOrder();
    } catch (const std::exception &) {
        // The rows read so far stand; the next refill tries again.
    }
}

// Takes a new order with the mildest signal that fits: a repaint when nothing moved, an insertion
// when one run was added, otherwise a reset. Only the address of the library is kept, so it has to
// outlive its use here.
void NoteListModel::takeOrder(const store::Library &source, QList<qint64> newOrder)
{
    rest.reset();
    // Rounds up, so that a short last page gets its slot: 250 rows at 100 to a page make 3.
    const size_t pageCount = size_t((newOrder.size() + kPageSize - 1) / kPageSize);

    if (library == &source && newOrder == order) {
        // The same notes in the same order: the rows are read again as they are shown.
        pages.assign(pageCount, {});
        allRows.clear();
        matchFiles.clear();
        matchResources.clear();
        if (!order.isEmpty())
            emit dataChanged(index(0), index(int(order.size()) - 1));
        return;
    }

    if (library == &source && newOrder.size() > order.size()) {
        // One run of notes added in one place (a new note, a clip): the rows around it stay where
        // the view has them, so it keeps its scroll position and selection, and only lays out again.
        const auto [oldEnd, newEnd] = std::mismatch(order.cbegin(), order.cend(), newOrder.cbegin());
        // With 8, 6, 4 shown and 8, 7, 6, 4 new, the lists part at row 1 and one row was added.
        // The old tail 6, 4 equals the new one after skipping that row, so row 1 is inserted. Had
        // a note also moved or gone, the tails would differ and the reset below would follow.
        const qsizetype first = oldEnd - order.cbegin();
        const qsizetype added = newOrder.size() - order.size();
        if (std::equal(oldEnd, order.cend(), newEnd + added)) {
            beginInsertRows({}, int(first), int(first + added) - 1);
            order = std::move(newOrder);
            // Like an unchanged order, every row is read again as it is shown.
            pages.assign(pageCount, {});
            allRows.clear();
            matchFiles.clear();
            matchResources.clear();
            endInsertRows();
            // Every page was dropped above, so the rows that kept their place have to be painted
            // again as well.
            emit dataChanged(index(0), index(int(order.size()) - 1));
            return;
        }
    }

    beginResetModel();
    rows.clear();
    rowById.clear();
    allRows.clear();
    matchFiles.clear();
    matchResources.clear();
    library = &source;
    order = std::move(newOrder);
    pages.assign(pageCount, {});
    endResetModel();
}

// Gives the note's row, or -1 when it isn't listed or can't be looked up. Pages in memory are
// searched first, which needs no query; after that the library gives the note's row number, which
// is looked for in the order.
int NoteListModel::rowOf(const QString &noteId) const
{
    if (!paged())
        return rowById.value(noteId, -1);
    // Blank summaries left by a failed page read have no id, and an empty one would match them.
    if (noteId.isEmpty())
        return -1;
    // The rows read so far hold the notes the user sees and picks; the rest are found by number.
    for (size_t page = 0; page < pages.size(); ++page) {
        const QList<store::NoteSummary> &slot = pages[page];
        for (qsizetype i = 0; i < slot.size(); ++i) {
            if (slot.at(i).id == noteId)
                return int(page) * kPageSize + int(i);
        }
    }
    // The note may lie past the first rows. This comes after the search through the pages, because
    // it can replace them.
    readRestOfOrderQuietly();
    qint64 number = -1;
    try {
        number = store::noteRowNumber(*library, noteId);
    } catch (const std::exception &) {
        return -1;
    }
    // A note outside this listing has a number that isn't in the order, and indexOf then gives -1.
    const qsizetype row = order.indexOf(number);
    return number < 0 ? -1 : int(row);
}

// Puts a saved note's new summary into its row without moving it, even where the new values would
// sort elsewhere; a refill puts it in its place.
void NoteListModel::updateNote(const store::NoteSummary &summary)
{
    const int row = rowOf(summary.id);
    if (row < 0)
        return;
    store::NoteSummary *target = nullptr;
    if (!paged()) {
        target = &rows[row];
    } else {
        QList<store::NoteSummary> &slot = pages[size_t(row / kPageSize)];
        // A page not read yet is read with the saved row when it is shown.
        if (!slot.isEmpty())
            target = &slot[row % kPageSize];
    }
    if (target) {
        // A search excerpt with its marks is kept, since the saved summary's snippet would lose
        // the highlighted match. It is picked before the assignment, which overwrites it.
        const QString snippet = target->snippet.contains(kMatchStart) ? target->snippet : summary.snippet;
        *target = summary;
        target->snippet = snippet;
    }
    // Sent for an unread page too: the view then asks for the row again, and that reads the page.
    // The empty role list means that any role may have changed.
    emit dataChanged(index(row), index(row), {});
}

NoteListDelegate::NoteListDelegate(ImagePath path, QObject *parent)
    : QStyledItemDelegate(parent), imagePath(std::move(path))
{}

QString NoteListDelegate::imagePathOf(const QString &resourceId) const
{
    return imagePath ? imagePath(resourceId) : QString();
}

// Nothing here repaints: rows take the new names and tags when the view next draws them, and style
// 2 rows their new height when it next lays out.
void NoteListDelegate::setLookups(QHash<QString, QString> names, QHash<QString, store::Tag> tagRecords)
{
    notebookNames = std::move(names);
    tags = std::move(tagRecords);
}

namespace {

struct Fonts {
    QFont title;
    QFont snippet;
    QFont small;
};

// The smaller fonts are scaled from the point size, so the base font must have one rather than a
// pixel size: 10 pt gives 9.2 for the snippet and 8.5 for the small text.
Fonts fontsOf(const QFont &base, bool compact)
{
    Fonts fonts{base, base, base};
    if (!compact)
        fonts.title.setWeight(QFont::DemiBold);
    fonts.snippet.setPointSizeF(base.pointSizeF() * 0.92);
    fonts.small.setPointSizeF(base.pointSizeF() * 0.85);
    return fonts;
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

// Gives the cover scaled for a square of this many device pixels, or null when there is none to
// show. The cache owns the image and a later insertion may evict it, so it is to be used at once
// and not kept. The size is part of the key, so screens of different density have their own
// entries.
const QImage *NoteListDelegate::thumbnail(const QString &resourceId, int pixels) const
{
    const QString key = resourceId + u'@' + QString::number(pixels);
    if (const QImage *cached = thumbnails.object(key))
        return cached->isNull() ? nullptr : cached;

    QImage image;
    const QString path = imagePathOf(resourceId);
    if (!path.isEmpty()) {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid() && size.width() > 0 && size.height() > 0) {
            // The larger ratio makes the picture cover the square on both sides: 4000 x 3000 for
            // 128 pixels becomes 171 x 128. Smaller pictures are read as they are, never enlarged.
            // It also holds for photos turned by their orientation tag, whose size is given before
            // the turn.
            const double scale = std::max(double(pixels) / size.height(), double(pixels) / size.width());
            if (scale < 1) {
                reader.setScaledSize(QSize(std::max(1, int(std::lround(size.width() * scale))),
                                           std::max(1, int(std::lround(size.height() * scale)))));
            }
        }
        image = reader.read();
    }
    auto *entry = new QImage(std::move(image));
    // A failed read is kept too, so a broken file is not read again while its entry lives.
    thumbnails.insert(key, entry, 1);
    // Asked for again instead of using entry: the cache owns it now and may delete an object it
    // has no room for during the insertion.
    const QImage *kept = thumbnails.object(key);
    return kept && !kept->isNull() ? kept : nullptr;
}

// Draws the date, the notebook where wanted, and the tags. Stacked puts the tags on a line of
// their own, as the cards do; otherwise they follow the text on the same line.
void NoteListDelegate::paintMetaLine(QPainter *painter, const QRectF &rect, const QModelIndex &index,
                                     const QFont &font, const QColor &color, bool stacked) const
{
    const QFontMetricsF metrics(font);
    const qreal h = metrics.height();
    QString text = listDateText(index.data(NoteListModel::UpdatedAtRole).toString());
    if (showNotebook) {
        const QString name = notebookNames.value(index.data(NoteListModel::NotebookIdRole).toString());
        if (!name.isEmpty())
            text += QStringLiteral(" \u00B7 ") + name;
    }

    QList<store::Tag> chips;
    for (const QString &id : index.data(NoteListModel::TagIdsRole).toStringList()) {
        // An id without a record in the lookup is passed over, and doesn't count in the "+N"
        // either.
        const auto found = tags.constFind(id);
        if (found != tags.constEnd())
            chips.append(*found);
    }
    std::stable_sort(chips.begin(), chips.end(), [](const store::Tag &a, const store::Tag &b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });

    qreal width = rect.width();
    // Sharing the line, the text gets its own width but at most 60 percent, so that tags keep some
    // room: 180 of 300.
    if (!stacked && !chips.isEmpty())
        width = std::min(metrics.horizontalAdvance(text) + 2, 0.6 * rect.width());
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(QRectF(rect.left(), rect.top(), width, h), Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(text, Qt::ElideRight, width));
    if (chips.isEmpty())
        return;

    qreal x = stacked ? rect.left() : rect.left() + width + 6;
    const qreal y = stacked ? rect.top() + h + 4 : rect.top();
    QFont chipFont = font;
    chipFont.setPointSizeF(font.pointSizeF() * 0.92);
    const QFontMetricsF chipMetrics(chipFont);
    painter->setFont(chipFont);
    int drawn = 0;
    for (const store::Tag &tag : chips) {
        if (drawn == 3)
            break;
        // The name plus 12 of padding, capped at 120, beyond which the name is elided. The first
        // chip that doesn't fit ends the row, even if a later one would.
        const qreal chipWidth = std::min(chipMetrics.horizontalAdvance(tag.name) + 12, 120.0);
        if (x + chipWidth > rect.right())
            break;
        const QRectF chip(x, y + 1, chipWidth, h - 2);
        const bool coloured = !tag.color.isEmpty();
        painter->setPen(Qt::NoPen);
        painter->setBrush(coloured ? withAlpha(QColor(tag.color), 0.55) : withAlpha(color, 0.14));
        painter->drawRoundedRect(chip, chip.height() / 2, chip.height() / 2);
        painter->setPen(coloured ? QColor(31, 31, 31) : color);
        painter->drawText(chip, Qt::AlignCenter,
                          chipMetrics.elidedText(tag.name, Qt::ElideRight, chipWidth - 10));
        x += chipWidth + 4;
        ++drawn;
    }
    // Counts the tags not drawn, whether over the limit of three or out of room: five tags with
    // two drawn give "+3". Left out where 24 pixels or less remain.
    const int left = int(chips.size()) - drawn;
    if (left > 0 && rect.right() - x > 24) {
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(QRectF(x, y, 30, h), Qt::AlignLeft | Qt::AlignVCenter,
                          QStringLiteral("+%1").arg(left));
    }
}

// Works from the back to the front and from the top down: background, cover, marks, title, matched
// file, snippet, date and tags. The cover narrows content and the marks move x, so both come
// before the text. Each way out has to restore the painter saved here.
void NoteListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF card = QRectF(option.rect).adjusted(6, 2, -6, -2);

    const QPalette &palette = option.palette;
    const bool dark = palette.color(QPalette::Base).lightnessF() < 0.5;
    // Qt here has no accent colour role; the highlight is the system's accent.
    const QColor accent = greenScreen ? palette.color(QPalette::Highlight)
                          : dark      ? QColor(251, 138, 60)
                                      : QColor(242, 112, 31);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (selected || hovered) {
        QPainterPath path;
        path.addRoundedRect(card, 6, 6);
        QColor fill;
        if (greenScreen)
            fill = withAlpha(palette.color(QPalette::Highlight), selected ? 0.18 : 0.07);
        else if (!selected)
            fill = withAlpha(accent, dark ? 0.10 : 0.07);
        else
            fill = dark ? QColor(58, 36, 20) : QColor(253, 230, 210);
        painter->fillPath(path, fill);
        if (selected && !greenScreen) {
            painter->strokePath(path, QPen(withAlpha(accent, dark ? 0.30 : 0.22), 1, Qt::SolidLine,
                                           Qt::SquareCap, Qt::BevelJoin));
        }
        if (selected)
            painter->fillRect(QRectF(card.left() + 1, card.top() + card.height() / 2 - 9, 3, 18), accent);
    }

    const QColor primary = palette.color(QPalette::Text);
    const QColor secondary = withAlpha(primary, 0.62);
    const QColor tertiary = withAlpha(primary, 0.45);
    // Style 1 is a single line with title and date, style 2 a card with cover and longer snippet,
    // and other values the plain row with two lines of snippet.
    const bool compact = style == 1;
    const bool cards = style == 2;
    QRectF content = compact ? card.adjusted(12, 4, -10, -4) : card.adjusted(12, 8, -10, -8);
    const Fonts fonts = fontsOf(option.font, compact);
    const QFontMetricsF titleMetrics(fonts.title);
    const QFontMetricsF snippetMetrics(fonts.snippet);
    const QFontMetricsF smallMetrics(fonts.small);

    if (cards) {
        const QString cover = index.data(NoteListModel::CoverRole).toString();
        if (!cover.isEmpty()) {
            // The cover is read in device pixels but placed in logical ones: at a ratio of 2 it is
            // 128 pixels for a box of 64.
            const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            if (const QImage *image = thumbnail(cover, int(64 * ratio))) {
                const QRectF box(content.right() - 64, content.top(), 64, 64);
                painter->save();
                QPainterPath clip;
                clip.addRoundedRect(box, 6, 6);
                painter->setClipPath(clip);
                // Fills the box and lets the clip cut what sticks out: 171 x 128 becomes 85.5 x
                // 64, losing 10.75 on either side.
                const QSizeF size = QSizeF(image->size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
                QRectF target(QPointF(), size);
                target.moveCenter(box.center());
                painter->drawImage(target, *image);
                painter->restore();
                content.setRight(box.left() - 10);
            }
        }
    }

    // Where the title starts. A mark moves it 18 to the right, so a pinned paper note's title
    // begins 36 further in.
    qreal x = content.left();
    // The icon font's marks, or their stand-ins where the icon font is missing.
    const auto drawMark = [&](char16_t codePoint, const QColor &color) {
        const platform::IconGlyph glyph = platform::iconGlyph(codePoint, 12);
        painter->setFont(glyph.font);
        painter->setPen(color);
        painter->drawText(QRectF(x, content.top(), 16, titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, glyph.text);
        x += 18;
    };
    if (index.data(NoteListModel::PinnedRole).toBool())
        drawMark(listmark::pinned, accent);
    if (index.data(NoteListModel::PaperRole).toBool())
        drawMark(listmark::paper, palette.color(QPalette::PlaceholderText));

    const QString title = index.data(Qt::DisplayRole).toString();
    if (compact) {
        const QString date = listDateText(index.data(NoteListModel::UpdatedAtRole).toString());
        // The date's room is set aside first, so a long title is elided and the date stays whole.
        const qreal p = smallMetrics.horizontalAdvance(date) + 8;
        const qreal titleWidth = content.right() - p - x;
        painter->setFont(fonts.title);
        painter->setPen(primary);
        painter->drawText(QRectF(x, content.top(), titleWidth, content.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(title, Qt::ElideRight, titleWidth));
        painter->setFont(fonts.small);
        painter->setPen(tertiary);
        painter->drawText(QRectF(content.right() - p, content.top(), p, content.height()),
                          Qt::AlignRight | Qt::AlignVCenter, date);
        painter->restore();
        return;
    }

    const qreal titleWidth = content.right() - x;
    painter->setFont(fonts.title);
    painter->setPen(primary);
    painter->drawText(QRectF(x, content.top(), titleWidth, titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title, Qt::ElideRight, titleWidth));
    qreal y = content.top() + titleMetrics.height() + 3;

    const QString matchFile = index.data(NoteListModel::MatchFileRole).toString();
    // Elided in the middle, which keeps the start of the file name and its extension readable.
    if (!matchFile.isEmpty()) {
        painter->setFont(fonts.small);
        painter->setPen(secondary);
        painter->drawText(QRectF(content.left(), y, content.width(), smallMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          smallMetrics.elidedText(tr("In \u201C%1\u201D").arg(matchFile), Qt::ElideMiddle,
                                                  content.width()));
        y += smallMetrics.height() + 2;
    }

    QString snippet = index.data(NoteListModel::SnippetRole).toString();
    if (snippet.isEmpty()) {
        snippet = index.data(NoteListModel::PaperRole).toBool() ? tr("Handwritten pages")
                                                                : tr("No additional text");
    }
    // Escaped before the marks become tags: a "<" in the note stays text, while the bold tags put
    // in afterwards work as markup. The other way round they would be shown as letters.
    QString marked = snippet.toHtmlEscaped();
    marked.replace(kMatchStart, QStringLiteral("<b>"));
    marked.replace(kMatchEnd, QStringLiteral("</b>"));
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(fonts.snippet);
    document.setTextWidth(content.width());
    document.setHtml(
        QStringLiteral("<span style=\"color:%1\">%2</span>").arg(secondary.name(QColor::HexArgb), marked));
    const int lines = cards ? 4 : 2;
    // Text beyond this many lines is cut off by the clip, without an ellipsis.
    const qreal visible = snippetMetrics.lineSpacing() * lines;
    qreal z = std::min(visible, document.size().height());
    painter->save();
    painter->translate(content.left(), y);
    painter->setClipRect(QRectF(0, 0, content.width(), visible));
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, secondary);
    document.documentLayout()->draw(painter, context);
    painter->restore();
    // Plain rows keep room for two lines even when the snippet has one, so the date line sits at
    // the same height below it. A card's date line moves up to the text instead.
    if (!cards)
        z = snippetMetrics.lineSpacing() * 2;

    const qreal top = y + z + 4;
    paintMetaLine(painter, QRectF(content.left(), top, content.width(), content.bottom() - top), index,
                  fonts.small, tertiary, cards);
    painter->restore();
}

// The width is nominal. Style 1 and the plain rows take their height from the font alone, 30 and
// 90 for a font height of 16, and ask the model for nothing, so laying out a long list reads no
// pages. A card's height depends on its contents, so measuring it does read the row.
QSize NoteListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int h = QFontMetrics(option.font).height();
    if (style == 1)
        return {200, h + 14};
    if (style != 2)
        return {200, 4 * h + 26};

    const Fonts fonts = fontsOf(option.font, false);
    const QFontMetrics snippetMetrics(fonts.snippet);
    const QFontMetrics smallMetrics(fonts.small);
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    const int viewWidth = view ? view->viewport()->width() : 300;
    const bool cover = !index.data(NoteListModel::CoverRole).toString().isEmpty();
    // The 34 is the card's inset of 6 on both sides plus the content's 12 and 10; the 74 is the
    // cover with its gap. A viewport of 320 with a cover leaves 212 for text.
    const int textWidth = std::max(viewWidth - (cover ? 74 : 0) - 34, 80);
    QString snippet = index.data(NoteListModel::SnippetRole).toString();
    // The marks take no width when painted, so they must not count in the wrapping.
    snippet.remove(kMatchStart);
    snippet.remove(kMatchEnd);
    if (snippet.isEmpty())
        snippet = tr("No additional text");
    const int spacing = snippetMetrics.lineSpacing();
    const int textHeight =
        snippetMetrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, snippet).height();
    // Between one line and the four that paint shows: 54 high at a spacing of 18 makes 3. A
    // spacing below 2 is taken as 1, which also rules out dividing by zero.
    const int lines = std::clamp(textHeight / (spacing < 2 ? 1 : spacing), 1, 4);
    // The 23 is paint's vertical space: 8 above and 8 below the content, 3 under the title and 4
    // above the date line.
    int height = h + spacing * lines + smallMetrics.height() + 23;
    if (!index.data(NoteListModel::MatchFileRole).toString().isEmpty())
        height += smallMetrics.height() + 2;
    const QStringList tagIds = index.data(NoteListModel::TagIdsRole).toStringList();
    // Room for the tag line below the date, counted only when at least one tag is known, since
    // paintMetaLine draws no others.
    if (std::any_of(tagIds.begin(), tagIds.end(), [this](const QString &id) { return tags.contains(id); }))
        height += smallMetrics.height() + 4;
    // The cover's 64 plus the 8 above and below it.
    if (cover)
        height = std::max(height, 80);
    // The last 4 are the gap of 2 that paint leaves above and below the card.
    return {200, height + 4};
}

} // namespace velm::app
