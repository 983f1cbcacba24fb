#pragma once

#include "paper/model/paper.h"

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <utility>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;
class QToolButton;

namespace velm::paperui {

class PaperEditor;

// The column of page thumbnails beside the canvas of an open Paper Note: jumps to a page, filters
// to the bookmarked ones, reorders pages by dragging, adds a page at the end and opens a page's
// menu. It reads pages through the editor and changes them only through the editor's operations.
// A long note keeps most rows on a plain page-coloured icon: a page's ink is loaded and its
// thumbnail drawn only while its row is in view, and a rebuild after an edit redraws only the
// rows whose page changed; the picture of a page is drawn on a worker, the row keeping what it
// showed until then. GUI thread only.
class PaperPageSidebar : public QWidget {
public:
    // The editor is not owned and must outlive the sidebar.
    // In steps: a rebuild that reads every row again makes them a slice at a time while the
    // window goes on, else all at once.
    PaperPageSidebar(PaperEditor &editor, QWidget *parent = nullptr, bool inSteps = false);
    ~PaperPageSidebar() override;

    void rebuild();
    // Whether the rows of a rebuild that changed the page list are still being made, a slice at a
    // time while the window goes on.
    bool filling() const { return filled >= 0; }
    // At most this many rows a slice of a fill; 0 for as many as the slice's time allows. How the
    // tests see a fill go in steps on any machine.
    static inline int rowsPerSlice = 0;
    void selectCurrent();
    // The size the list is told for a row, or the one worked out through the style every time.
    QSize rowSize(int row, bool plain) const;
    QIcon thumbnail(const velm::paper::PaperPage &page);

    PaperEditor *editor = nullptr;
    QToolButton *allPagesButton = nullptr;
    QToolButton *bookmarkedButton = nullptr;
    QListWidget *list = nullptr;
    QPushButton *addPageButton = nullptr;
    QTimer *refreshTimer = nullptr;
    bool rebuilding = false;
    // Work done, for the tests: rows read again by rebuilds, and rows placed by the thumbnail pass.
    qint64 rowsRefreshed = 0;
    qint64 rowsLookedAt = 0;

private:
    friend class PaperPageSidebarTestAccess;

    // The row's page drawn without its content, shared by all pages that look alike.
    QIcon plainIcon(const velm::paper::PaperPage &page);
    // False when the page's picture is being drawn on a worker: the row stays as it is until then.
    bool setRowIcon(QListWidgetItem *item, const velm::paper::PaperPage &page, bool withThumbnail);
    // A worker's picture of the page is kept: the rows that wait for it show it.
    void pictureReady(const QString &pageId);
    // Brings the row up to its page, at index among pageCount pages; makes the row when missing.
    void refreshRow(int row, const velm::paper::PaperPage &page, int index, int pageCount);
    // Rows in view get their thumbnails; rows far from it give theirs back.
    void scheduleThumbnails();
    void showThumbnailsInView();
    // Draws the thumbnails the last pass found missing for a slice of time; the next slice follows.
    void drawPendingThumbnails();
    // Makes rows of the fill going on for a slice of time; schedules the next slice.
    void fillSome();

    QHash<QByteArray, QIcon> plainIcons;
    // Pages whose rows wait for a picture a worker draws.
    QSet<QString> awaited;
    // Pages damaged since the last rebuild.
    QSet<QString> changedPages;
    // The pages the rows showed after the last full rebuild, in order, and each one's row.
    QStringList rowPages;
    QHash<QString, int> rowOfPage;
    // Rows whose icon is a thumbnail, fresh or stale.
    QSet<int> pictured;
    bool thumbnailsQueued = false;
    // Rows (and the page each showed) whose thumbnails the last pass left to later slices.
    QList<std::pair<int, QString>> pendingThumbnails;
    bool pendingQueued = false;
    bool fillsInSteps = false;
    // The fill going on: the rows made so far (-1 when none goes on), the pages it makes rows
    // for, in order, the note's page count then and each page's place among the note's pages.
    int filled = -1;
    QStringList fillPages;
    int fillPageCount = 0;
    QHash<QString, int> fillPositions;
    bool fillQueued = false;
};

} // namespace velm::paperui
