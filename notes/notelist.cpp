#include "notes/notelist.h"

#include <QApplication>
#include <QDateTime>
#include <QPainter>

namespace velm::app {

namespace {

// Search snippets mark matches with U+0002 … U+0003; the list shows the words without them.
QString plainSnippet(QString snippet)
{
    snippet.remove(QChar(0x0002));
    snippet.remove(QChar(0x0003));
    return snippet.simplified();
}

QString shortDate(const QString &stored)
{
    const QDateTime time = QDateTime::fromString(stored, Qt::ISODateWithMs);
    if (!time.isValid())
        return {};
    const QDate day = time.toLocalTime().date();
    if (day == QDate::currentDate())
        return QLocale().toString(time.toLocalTime().time(), QLocale::ShortFormat);
    return QLocale().toString(day, QLocale::ShortFormat);
}

} // namespace

NoteListModel::NoteListModel(QObject *parent) : QAbstractListModel(parent) {}

int NoteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

QVariant NoteListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rows.size())
        return {};
    const store::NoteSummary &row = rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case Qt::ToolTipRole:
        return row.title;
    case NoteIdRole:
        return row.id;
    case SnippetRole:
        return row.snippet;
    case NotebookIdRole:
        return row.notebookId;
    case UpdatedAtRole:
        return row.updatedAt;
    case PinnedRole:
        return row.pinned;
    case TagIdsRole:
        return row.tagIds;
    case CoverResourceRole:
        return row.coverResourceId;
    case BodyKindRole:
        return row.bodyKind;
    case MatchedFileNameRole:
        return fileNames.value(row.id);
    case MatchedResourceRole:
        return resourceIds.value(row.id);
    case DeletedAtRole:
        return row.deletedAt;
    default:
        return {};
    }
}

void NoteListModel::setNotes(const QList<store::NoteSummary> &newRows,
                             const QHash<QString, QString> &matchedFileNames,
                             const QHash<QString, QString> &matchedResourceIds)
{
    bool sameNotes = newRows.size() == rows.size() && !rows.isEmpty();
    for (qsizetype i = 0; sameNotes && i < newRows.size(); ++i)
        sameNotes = newRows.at(i).id == rows.at(i).id;

    if (sameNotes) {
        int first = -1;
        int last = -1;
        for (qsizetype i = 0; i < newRows.size(); ++i) {
            const QString &id = newRows.at(i).id;
            const bool changed = !(newRows.at(i) == rows.at(i)) ||
                                 matchedFileNames.value(id) != fileNames.value(id) ||
                                 matchedResourceIds.value(id) != resourceIds.value(id);
            if (!changed)
                continue;
            if (first < 0)
                first = int(i);
            last = int(i);
        }
        rows = newRows;
        fileNames = matchedFileNames;
        resourceIds = matchedResourceIds;
        if (first >= 0)
            emit dataChanged(index(first), index(last));
        return;
    }

    beginResetModel();
    rows = newRows;
    fileNames = matchedFileNames;
    resourceIds = matchedResourceIds;
    rowById.clear();
    rowById.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        rowById.insert(rows.at(i).id, int(i));
    endResetModel();
}

int NoteListModel::rowOf(const QString &noteId) const
{
    return rowById.value(noteId, -1);
}

void NoteListModel::updateNote(const store::NoteSummary &summary)
{
    const int row = rowOf(summary.id);
    if (row < 0)
        return;
    rows[row] = summary;
    emit dataChanged(index(row), index(row));
}

NoteListDelegate::NoteListDelegate(ImagePath path, QObject *parent)
    : QStyledItemDelegate(parent), imagePath(std::move(path))
{}

QString NoteListDelegate::imagePathOf(const QString &resourceId) const
{
    return imagePath ? imagePath(resourceId) : QString();
}

void NoteListDelegate::setLookups(const QHash<QString, QString> &notebookNames,
                                  const QHash<QString, TagInfo> &tagInfo)
{
    notebooks = notebookNames;
    tags = tagInfo;
}

QSize NoteListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(index);
    const int line = option.fontMetrics.height();
    switch (style) {
    case 1:
        return {200, line + 10};
    case 2:
        return {200, line * 6 + 24};
    default:
        return {200, line * 3 + 18};
    }
}

void NoteListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette &palette = option.palette;
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = text;
    secondary.setAlphaF(0.65f);

    const QRect area = option.rect.adjusted(10, 5, -10, -5);
    painter->save();
    painter->setClipRect(option.rect);

    QFont titleFont = option.font;
    titleFont.setWeight(QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont);
    QString title = index.data(Qt::DisplayRole).toString();
    if (title.isEmpty())
        title = tr("Untitled");
    if (index.data(NoteListModel::PinnedRole).toBool())
        title.prepend(QStringLiteral("\u2022 "));

    const QString date = shortDate(index.data(NoteListModel::UpdatedAtRole).toString());
    const QFontMetrics metrics(option.font);
    const int dateWidth = metrics.horizontalAdvance(date);

    painter->setFont(titleFont);
    painter->setPen(text);
    const QRect titleRect(area.left(), area.top(), area.width() - dateWidth - 8, titleMetrics.height());
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(title, Qt::ElideRight, titleRect.width()));
    painter->setFont(option.font);
    painter->setPen(secondary);
    painter->drawText(QRect(area.right() - dateWidth, area.top(), dateWidth, titleMetrics.height()),
                      Qt::AlignRight | Qt::AlignVCenter, date);

    if (this->style != 1) {
        int top = area.top() + titleMetrics.height() + 2;
        QString detail = plainSnippet(index.data(NoteListModel::SnippetRole).toString());
        const QString matchedFile = index.data(NoteListModel::MatchedFileNameRole).toString();
        if (!matchedFile.isEmpty())
            detail = matchedFile + QStringLiteral(" — ") + detail;
        const int lines = this->style == 2 ? 3 : 1;
        const QRect snippetRect(area.left(), top, area.width(), metrics.height() * lines);
        painter->setPen(text);
        painter->drawText(snippetRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          lines == 1 ? metrics.elidedText(detail, Qt::ElideRight, area.width()) : detail);
        top += snippetRect.height() + 2;

        QStringList extra;
        if (notebookNames) {
            const QString name = notebooks.value(index.data(NoteListModel::NotebookIdRole).toString());
            if (!name.isEmpty())
                extra.append(name);
        }
        for (const QString &tagId : index.data(NoteListModel::TagIdsRole).toStringList()) {
            const QString name = tags.value(tagId).name;
            if (!name.isEmpty())
                extra.append(QLatin1Char('#') + name);
        }
        if (!extra.isEmpty()) {
            painter->setPen(secondary);
            painter->drawText(
                QRect(area.left(), top, area.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                metrics.elidedText(extra.join(QStringLiteral("  ")), Qt::ElideRight, area.width()));
        }
    }
    painter->restore();
}

} // namespace velm::app
