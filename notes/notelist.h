#pragma once

#include "store/notes.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QStyledItemDelegate>

#include <functional>

namespace velm::app {

// The rows of the note list. Filling it from the library comes with the list's own work;
// until then it holds whatever rows it is given.
class NoteListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int NoteIdRole = Qt::UserRole + 1;

    explicit NoteListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    void setNotes(const QList<store::NoteSummary> &rows, const QHash<QString, QString> &matchedFileNames = {},
                  const QHash<QString, QString> &matchedResourceIds = {});
    int rowOf(const QString &noteId) const;
    void updateNote(const store::NoteSummary &summary);

private:
    QList<store::NoteSummary> rows;
    QHash<QString, QString> fileNames;
    QHash<QString, QString> resourceIds;
};

// Paints the note list's rows; holds the list style (0 list, 1 compact, 2 cards).
class NoteListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using ImagePath = std::function<QString(const QString &resourceId)>;

    NoteListDelegate(ImagePath imagePath, QObject *parent = nullptr);

    int listStyle() const { return style; }
    void setListStyle(int listStyle) { style = listStyle; }
    QString imagePathOf(const QString &resourceId) const;

private:
    ImagePath imagePath;
    int style = 0;
};

} // namespace velm::app
