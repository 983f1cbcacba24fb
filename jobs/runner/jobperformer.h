#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include "filekinds/filekinds.h"
#include "jobs/pdfworkerclient.h"
#include "platform/ocr/textrecognizer.h"
#include "store/content/jobs.h"

#include <functional>
#include <memory>
#include <stdexcept>

// What a background job does with one stored file: its searchable text and its preview. The job
// service claims the jobs and records the results; a performer only reads the file. Attachments
// are strangers' files, so every size is held to its cap before anything is parsed, and PDFs are
// read only by the confined helper.
namespace velm::jobs {

// method is the source stored with the text: "none", "ocr", "pdf", "document" or "text".
struct ExtractedText {
    QString method = QStringLiteral("none");
    QString text;
};

// kind 0: the file can't be read (a text job stores no text); 1: the file is missing; 2: no OCR
// language; 3: a passing failure, retried later; 4: stopped, the attempt not counted.
struct JobFailure : std::runtime_error {
    JobFailure(int kind, const QString &text);
    int kind = 0;
    QString text;
};

// Tells whether the run should stop; may be empty.
using StopPredicate = std::function<bool()>;

class JobPerformer {
public:
    virtual ~JobPerformer();
    virtual ExtractedText extractText(const QString &path, const store::ClaimedJob &job, const StopPredicate &stop) = 0;
    virtual QImage makeThumbnail(const QString &path, const store::ClaimedJob &job) = 0;
};

// The performer of the program's own process. Used by one thread at a time; its PDF client keeps
// the helper and the last document open between jobs.
class LocalPerformer : public JobPerformer {
public:
    // The helper's time-outs (15 s each) and memory cap (1.5 GiB).
    static PdfWorkerClient::Options defaultOptions();

    // An empty program is the helper beside the program; no recognizer means Tesseract. Tests
    // shorten the time-outs.
    explicit LocalPerformer(const QString &program = {}, std::unique_ptr<TextRecognizer> recognizer = nullptr,
                            const PdfWorkerClient::Options &options = defaultOptions());
    ~LocalPerformer() override;

    ExtractedText extractText(const QString &path, const store::ClaimedJob &job, const StopPredicate &stop) override;
    QImage makeThumbnail(const QString &path, const store::ClaimedJob &job) override;

private:
    ExtractedText pdfText(const QString &path, const StopPredicate &stop);
    QString recognize(const QImage &image);

    PdfWorkerClient m_client;
    std::unique_ptr<TextRecognizer> m_recognizer;
};

// The size scaled so that its longer side is longest, each side at least 1; invalid when the
// longer side is 0 or less.
QSize fitSize(const QSizeF &size, int longest);
// The picture with its orientation applied, decoded at no more than longest pixels on its longer
// side when the reader can tell its size first; null when it does not decode.
QImage loadScaledImage(const QString &path, int longest);
// The text of an office document; empty when the file or its XML parts are over their caps.
QString documentText(const QString &path, files::TypeKind format);

} // namespace velm::jobs
