#include "notes/notelist.h"

namespace velm::app {

NoteListModel::NoteListModel(QObject *parent) : QAbstractListModel(parent) {}

int NoteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

QVariant NoteListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows.size())
        return {};
    const store::NoteSummary &row = rows.at(index.row());
    if (role == Qt::DisplayRole)
        return row.title;
    if (role == NoteIdRole)
        return row.id;
    return {};
}

void NoteListModel::setNotes(const QList<store::NoteSummary> &newRows,
                             const QHash<QString, QString> &matchedFileNames,
                             const QHash<QString, QString> &matchedResourceIds)
{
    beginResetModel();
    rows = newRows;
    fileNames = matchedFileNames;
    resourceIds = matchedResourceIds;
    endResetModel();
}

int NoteListModel::rowOf(const QString &noteId) const
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).id == noteId)
            return i;
    }
    return -1;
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

} // namespace velm::app
