#pragma once

#include "signatures/capturerequest.h"
#include "signatures/cornereditor.h"
#include "signatures/ink/inkextraction.h"
#include "store/content/signatures.h"

#include <QDialog>
#include <QImage>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace velm::app {

class SignaturePad;
class SignatureService;

// Where the user makes a new signature: from a photo, a scan or a PDF's first page, with four
// corners placed around the ink before it is lifted off the paper, or drawn on a pad. The result
// is shown on a light and a dark card, named and saved through the service. Reading pictures and
// lifting the ink happen on threads of their own; a result that arrives after the user moved on
// is dropped.
class SignatureCaptureDialog : public QDialog {
    Q_OBJECT
public:
    using Request = SignatureCaptureRequest;

    enum class Step : int {
        source = 0,
        loading = 1,
        drawing = 2,
        corners = 3,
        extracting = 4,
        result = 5,
        failure = 6,
        saving = 7,
    };

    SignatureCaptureDialog(SignatureService *service, const Request &request, QWidget *parent = nullptr);
    ~SignatureCaptureDialog() override;

    // The corners page's Continue: lifts the ink inside the corners.
    void extract();
    // Larger than 200,000,000 bytes, or unreadable, ends in the can't-read message.
    void loadFile(const QString &path);
    void loadBytes(const QByteArray &bytes);
    // A picture taken as the source; edges means the whole picture is the signature's area.
    void setPicture(const QImage &picture, bool edges);
    // The drop area's handler, also used by Paste: true when the data was taken.
    bool acceptMime(const QMimeData *data);

    void retake();
    void showDraw();
    void adjustCrop();
    void resetCorners();
    void useDrawing();
    void save();
    // Lets events run while a picture is read or ink lifted; false when the time ran out first.
    bool waitWhileBusy(int milliseconds);

    // The ink colour's name ("blue", "black"…); empty without a result.
    QString inkColorName() const;

    const std::optional<store::SavedSignature> &savedSignature() const { return saved; }
    Step step() const { return current; }
    CornerEditor *cornerEditor() const { return editor; }
    SignaturePad *pad() const { return signaturePad; }
    std::shared_ptr<const ink::RgbaImage> sourceImage() const { return sourcePicture; }
    const CornerEditor::Corners &initialCorners() const { return startCorners; }
    bool edges() const { return edgesFlag; }
    const std::optional<ink::ExtractedSignature> &extracted() const { return resultSignature; }
    // The pictures drawn on the result page's light and dark cards; null without a result.
    const QImage &lightPicture() const { return shownLight; }
    const QImage &darkPicture() const { return shownDark; }
    std::optional<int> failureCode() const { return failure_; }

    // Answers in place of the file chooser, for automated runs; empty in normal use.
    std::function<QString()> chooseFileHook;

    // Runs at the start of every background task, on its thread; automated runs slow the tasks
    // down with it. Empty in normal use.
    static std::function<void()> &workerHook();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildSource();
    QWidget *buildDraw();
    QWidget *buildCorners();
    QWidget *buildResult();
    QWidget *buildFailure();
    void setStep(Step step);
    void load(std::function<std::optional<QByteArray>()> source);
    void chooseFile();
    void paste();
    void showUnreadable();
    // Takes a source image already converted, with its preview, and enters the corners step.
    void usePicture(std::shared_ptr<const ink::RgbaImage> image, const QImage &picture, bool edges);
    // The light and dark pictures come made where the extraction ran; a drawn result has them
    // made here.
    void showResult(ink::ExtractedSignature signature, bool drawnResult, QImage light, QImage dark);
    void updatePasteButton();

    SignatureService *service;
    Request request;
    Step current = Step::source;
    int generation = 0;
    std::shared_ptr<const ink::RgbaImage> sourcePicture;
    QImage preview;
    bool edgesFlag = false;
    CornerEditor::Corners startCorners{};
    std::optional<ink::ExtractedSignature> resultSignature;
    QImage shownLight;
    QImage shownDark;
    bool drawn = false;
    std::optional<int> failure_;
    std::optional<store::SavedSignature> saved;

    QLabel *stepLabel = nullptr;
    QStackedWidget *stack = nullptr;
    QWidget *sourcePage = nullptr;
    QWidget *drawPage = nullptr;
    QWidget *cornersPage = nullptr;
    QWidget *resultPage = nullptr;
    QWidget *failurePage = nullptr;
    QLabel *readingLabel = nullptr;
    QLabel *sourceError = nullptr;
    QPushButton *pasteButton = nullptr;
    SignaturePad *signaturePad = nullptr;
    QPushButton *drawContinue = nullptr;
    QLabel *drawError = nullptr;
    QLabel *cornersHint = nullptr;
    CornerEditor *editor = nullptr;
    QLabel *overlay = nullptr;
    QLabel *cornersError = nullptr;
    QPushButton *cornersContinue = nullptr;
    QLabel *lightPreview = nullptr;
    QLabel *darkPreview = nullptr;
    QLabel *swatch = nullptr;
    QLabel *inkText = nullptr;
    QLineEdit *nameEdit = nullptr;
    QLabel *resultError = nullptr;
    QPushButton *resultAdjust = nullptr;
    QPushButton *saveButton = nullptr;
    QLabel *failureMessage = nullptr;
    QLabel *failureTip = nullptr;
    QPushButton *failureRetake = nullptr;
};

// The name the result page gives an ink colour, by its hue and lightness.
QString inkColorNameOf(int r, int g, int b);

} // namespace velm::app
