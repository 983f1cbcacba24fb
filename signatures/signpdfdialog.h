#pragma once

#include "signatures/capturerequest.h"
#include "store/content/signatures.h"

#include <QByteArray>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace velm::editor {
class NoteEditor;
}

namespace velm::ink {
struct Placement;
}

namespace velm::app {

class PdfPageWorker;
class PdfPagesView;
class SignatureService;

// Puts pictures of saved signatures on the pages of a note's PDF and saves a signed copy: a new
// PDF with the pictures stamped on, written on a thread of its own and added right after its
// source in the note. The copy carries pictures, not a cryptographic signature. The file is judged
// by our own reader first; the helper program only draws the pages of a file that reader took.
class SignPdfDialog : public QDialog {
    Q_OBJECT
public:
    struct Placement {
        int id = 0;
        QString signatureId;
        int page = 0;
        QRectF rect; // points of the displayed page, origin at its lower-left corner, y upwards
        double aspect = 1;
    };
    struct PageSize {
        double width = 0;
        double height = 0;
    };

    SignPdfDialog(SignatureService *service, const QString &resourceId, const QByteArray &pdfBytes,
                  const QString &fileName, int position, editor::NoteEditor *editor, QWidget *parent,
                  const SignPdfPages &pages);
    ~SignPdfDialog() override;

    // The signed copy's file name after a successful save.
    const QString &savedName() const { return saved; }

    std::optional<int> placeSignature(const store::SavedSignature &signature, std::optional<int> page = std::nullopt,
                                      std::optional<QPointF> centre = std::nullopt);
    void setPlacementRect(int id, const QRectF &rect, std::optional<int> page = std::nullopt);
    void moveBy(int id, double dx, double dy);
    void resizePlacement(int id, double width, std::optional<double> height = std::nullopt);
    void removePlacement(int id);
    std::optional<Placement> findPlacement(int id) const;
    QRectF clampToPage(const QRectF &rect, int page) const;
    void select(std::optional<int> id);
    void updateControls();
    void showError(const QString &text);
    void saveSignedCopy();
    // For automated runs: waits until count page pictures arrived (or the pages can't be shown).
    bool waitForPages(int count, int milliseconds);

    const std::vector<Placement> &placements() const { return placed; }
    std::optional<int> selected() const { return selection; }
    const std::vector<PageSize> &pageList() const { return pages; }
    bool openFailed() const { return failedToOpen; }
    // The file is still being read for its pages (a large one is read off the window's thread).
    bool readingPages() const { return reading_; }
    // From this size on, the file is read on a thread of its own behind "Reading the PDF…".
    static inline qsizetype backgroundReadBytes = qsizetype(16) * 1024 * 1024;
    bool saving() const { return busy; }
    const QString &pagesError() const { return pagesProblem; }
    // Pages the helper couldn't draw: shown as such, and never offered for a signature.
    bool pageUnshown(int page) const { return unshown.contains(page); }
    PdfPagesView *pagesView() const { return view; }
    QScrollArea *pagesArea() const { return scrollArea; }
    SignatureService *signatureService() const { return service; }
    // How many signing threads this dialog started.
    int signingThreadsStarted() const { return threadsStarted; }

    // Asks for one page's picture at a size in device pixels.
    void requestPage(int page, const QSize &size);

    // Stand-ins for automated runs, empty in normal use: requestHook takes the page requests in
    // place of the page worker; signer runs on the signing thread in place of the PDF signer.
    std::function<void(int, const QSize &)> requestHook;
    std::function<QByteArray(const QByteArray &, const std::vector<ink::Placement> &, const QHash<QString, QByteArray> &)>
        signer;

    // Closing by any way (Escape, Cancel, the window's close) also drops a copy still being saved.
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct SignResult;
    struct PageReading {
        std::vector<PageSize> pages;
        bool failed = false;
        int code = 0;
    };
    static PageReading readPages(const QByteArray &bytes);
    void pagesRead(PageReading read, const SignPdfPages &where);
    void buildFailurePage(QWidget *page);
    void buildMainPage(QWidget *page);
    void startPages(const SignPdfPages &where);
    void pagesOpened(int count, const QString &error);
    void pageArrived(int page, const QImage &picture);
    static QString unshownPageText(int page);
    void finishSave(const SignResult &result);
    void addSignature();

    SignatureService *service;
    QString resourceId;
    QByteArray pdfBytes;
    QString fileName;
    int position;
    QPointer<editor::NoteEditor> editor;
    std::vector<PageSize> pages;
    int openErrorCode = 0;
    bool failedToOpen = false;
    std::vector<Placement> placed;
    std::optional<int> selection;
    int nextPlacementId = 1;
    bool busy = false;
    QString saved;
    QString pagesProblem;
    QSet<int> unshown;
    std::unique_ptr<PdfPageWorker> worker;
    int threadsStarted = 0;
    bool closed = false;

    bool reading_ = false;

    QStackedWidget *stack = nullptr;
    QWidget *failurePage = nullptr;
    QWidget *mainPage = nullptr;
    QLabel *failureLabel = nullptr;
    QPushButton *failureOk = nullptr;
    QScrollArea *scrollArea = nullptr;
    PdfPagesView *view = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *saveButton = nullptr;
    QLabel *hint = nullptr;
    QLabel *errorLabel = nullptr;
    QLabel *savingLabel = nullptr;
};

} // namespace velm::app
