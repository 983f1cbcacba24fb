#pragma once

#include "store/notes.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QStyledItemDelegate>

#include <functional>

namespace velm::app {

// The rows of the note list, one note summary each, in the order the window hands them over.
class NoteListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NoteIdRole = Qt::UserRole + 1,
        SnippetRole,
        NotebookIdRole,
        UpdatedAtRole,
        PinnedRole,
        TagIdsRole,
        CoverResourceRole,
        BodyKindRole,
        MatchedFileNameRole,
        MatchedResourceRole,
        DeletedAtRole,
    };

    explicit NoteListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Replaces every row. When the new rows are the same notes in the same order (a refill after a
    // save, a sort that changed nothing) the rows are updated in place, so the view keeps its
    // selection and scroll position and a 100,000-row list is not laid out again; otherwise the
    // model is reset.
    void setNotes(const QList<store::NoteSummary> &rows, const QHash<QString, QString> &matchedFileNames = {},
                  const QHash<QString, QString> &matchedResourceIds = {});
    // The row of a note, -1 when it is not listed.
    int rowOf(const QString &noteId) const;
    // Replaces the row of the same note (when listed) and tells the view.
    void updateNote(const store::NoteSummary &summary);

    const store::NoteSummary &summaryAt(int row) const { return rows.at(row); }
    const QList<store::NoteSummary> &summaries() const { return rows; }

private:
    QList<store::NoteSummary> rows;
    QHash<QString, int> rowById;
    QHash<QString, QString> fileNames;
    QHash<QString, QString> resourceIds;
};

// Paints the note list's rows in the list, compact or card style.
class NoteListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using ImagePath = std::function<QString(const QString &resourceId)>;

    struct TagInfo {
        QString id;
        QString name;
        QString parentId;
        QString color;
    };

    NoteListDelegate(ImagePath imagePath, QObject *parent = nullptr);

    int listStyle() const { return style; }
    void setListStyle(int listStyle) { style = listStyle; }
    QString imagePathOf(const QString &resourceId) const;

    // Rows name their notebook only while the list may hold notes of several notebooks.
    bool showsNotebookNames() const { return notebookNames; }
    void setShowNotebookNames(bool show) { notebookNames = show; }

    void setLookups(const QHash<QString, QString> &notebookNames, const QHash<QString, TagInfo> &tags);
    QString notebookName(const QString &notebookId) const { return notebooks.value(notebookId); }
    QString tagName(const QString &tagId) const { return tags.value(tagId).name; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    ImagePath imagePath;
    int style = 0;
    bool notebookNames = true;
    QHash<QString, QString> notebooks;
    QHash<QString, TagInfo> tags;
};

} // namespace velm::app
