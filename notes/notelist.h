#pragma once

#include "store/notes/notebooks.h"
#include "store/notes/notepages.h"
#include "store/notes/notes.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

namespace velm::store {
class Library;
}

namespace velm::app {

// The date a list row shows: the time for a note changed today, else the short date; empty when the
// text is not an ISO-8601 time.
QString listDateText(const QString &isoTime);

// The rows of the note list, one note summary each, in display order.
//
// A list can be filled in two ways: with its rows (search results and other short lists), or from
// the library, which reads only the notes' order at once and each row's summary a page at a time
// when the view first asks for it, so that refilling a long list costs little more than its order.
class NoteListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        SnippetRole,
        UpdatedAtRole,
        PinnedRole,
        PaperRole,
        TrashedRole,
        NotebookIdRole,
        TagIdsRole,
        CoverRole,
        MatchFileRole,
        MatchResourceRole,
        // Older names of the same roles.
        NoteIdRole = IdRole,
        CoverResourceRole = CoverRole,
        MatchedFileNameRole = MatchFileRole,
        MatchedResourceRole = MatchResourceRole,
    };

    // Rows are read from the library this many at a time.
    static constexpr int kPageSize = 256;

    explicit NoteListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

    // Replaces every row. When the new rows are the same notes in the same order (a refill after a
    // save, a sort that changed nothing) the rows are updated in place, so the view keeps its
    // selection and scroll position; otherwise the model is reset.
    void setNotes(const QList<store::NoteSummary> &rows, const QHash<QString, QString> &matchFiles = {},
                  const QHash<QString, QString> &matchResources = {});
    // Replaces every row with the library's list for the scope, query and sort, reading the order
    // now (throws StoreError) and the rows as they are shown. The same rule on unchanged order holds,
    // and notes added in one place (a new note, a clip) are inserted as rows rather than reset.
    // The library must outlive the rows.
    void setNotes(const store::Library &library, const store::Scope &scope, const QString &query,
                  store::NoteSort sort, bool ascending);
    // The same, but only the first rows' order is read now, so a long list can show its first
    // screen before the rest of its order is read (by readRestOfOrder, or by rowOf or summaries when
    // they need it).
    void setFirstNotes(const store::Library &library, const store::Scope &scope, const QString &query,
                       store::NoteSort sort, bool ascending, int firstRows);
    // Reads the order setFirstNotes left unread (throws StoreError) and adds its rows after the ones
    // shown, or resets the model when the list's start has changed since; nothing when none is left.
    void readRestOfOrder();
    // The listing whose order is still to be read whole, if any.
    std::optional<store::NoteListing> restToRead() const;
    // The whole order of that listing, read elsewhere (on another connection, with nothing written
    // since), in place of readRestOfOrder.
    void takeRestOfOrder(QList<qint64> whole);
    // Replaces every row with the library's list in this order, read elsewhere for the same scope,
    // query and sort (on another connection, after no change since). The same rule on unchanged
    // order holds; notes added in one place are inserted, keeping the rows around them.
    void setOrder(const store::Library &library, QList<qint64> order) { takeOrder(library, std::move(order)); }
    bool orderComplete() const { return !rest.has_value(); }

    // The row of a note, -1 when it is not listed.
    int rowOf(const QString &noteId) const;
    // Replaces the row of the same note (when listed) and tells the view; a row showing a search
    // snippet keeps it.
    void updateNote(const store::NoteSummary &summary);

    // A row's summary; a row read from the library is read now when it has not been yet.
    const store::NoteSummary &summaryAt(int row) const;
    // Every row; for a list read from the library this reads every row not read yet.
    const QList<store::NoteSummary> &summaries() const;

private:
    bool paged() const { return library != nullptr; }
    // Makes sure the page holding the row has been read (rows of a list filled with its rows always
    // have).
    void readPageOf(int row) const;
    void replaceRows(int newCount, const std::function<bool()> &sameOrder, const std::function<void()> &take,
                     bool changedInPlace);
    void takeOrder(const store::Library &source, QList<qint64> newOrder);
    // rowOf and summaries answer for the whole list.
    void readRestOfOrderQuietly() const;

    // A list filled with its rows.
    QList<store::NoteSummary> rows;
    QHash<QString, int> rowById;
    // A list read from the library: the notes' row numbers in order, and the pages read so far.
    const store::Library *library = nullptr;
    QList<qint64> order;
    mutable std::vector<QList<store::NoteSummary>> pages;
    mutable QList<store::NoteSummary> allRows;
    // What setFirstNotes asked for, while the rest of its order is unread.
    struct RestOfOrder {
        store::Scope scope;
        QString query;
        store::NoteSort sort;
        bool ascending;
    };
    std::optional<RestOfOrder> rest;

    QHash<QString, QString> matchFiles;
    QHash<QString, QString> matchResources;
};

// The icon-font marks drawn before a row's title.
namespace listmark {
inline constexpr char16_t pinned = 0xE718;
inline constexpr char16_t paper = 0xE76D;
} // namespace listmark

// Paints the note list's rows as rounded cards in the List, Compact or Cards style.
class NoteListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using ImagePath = std::function<QString(const QString &resourceId)>;
    using TagInfo = store::Tag;

    NoteListDelegate(ImagePath imagePath, QObject *parent = nullptr);

    // 0 List, 1 Compact, 2 Cards.
    int style = 0;
    // Whether the notebook name follows the date; off while the list shows one notebook.
    bool showNotebook = true;
    // Green-screen colours, from the appearance preference.
    bool greenScreen = false;

    int listStyle() const { return style; }
    void setListStyle(int listStyle) { style = listStyle; }
    bool showsNotebookNames() const { return showNotebook; }
    void setShowNotebookNames(bool show) { showNotebook = show; }
    QString imagePathOf(const QString &resourceId) const;

    void setLookups(QHash<QString, QString> notebookNames, QHash<QString, store::Tag> tags);
    QString notebookName(const QString &notebookId) const { return notebookNames.value(notebookId); }
    QString tagName(const QString &tagId) const { return tags.value(tagId).name; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const QImage *thumbnail(const QString &resourceId, int pixels) const;
    void paintMetaLine(QPainter *painter, const QRectF &rect, const QModelIndex &index, const QFont &font,
                       const QColor &color, bool stacked) const;

    ImagePath imagePath;
    QHash<QString, QString> notebookNames;
    QHash<QString, store::Tag> tags;
    mutable QCache<QString, QImage> thumbnails{64};
};

} // namespace velm::app
