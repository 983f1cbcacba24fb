#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QProcess;

// The client of the PDF helper program, the one way the program reads PDF pages. It starts the
// helper confined (memory cap, no new privileges, killed when the starting thread ends), sends
// one framed JSON request at a time and waits for the answer with a time-out. A helper that
// crashed, hung or was killed is started again by the next call, which reopens the document.
// Not thread-safe: one owner uses it from the thread that made it.
namespace velm::jobs {

struct PdfTextLine {
    QString text;
    QRectF rect; // points from the page's top-left corner
};

class PdfWorkerClient {
public:
    struct Options {
        int openTimeoutMs = 15000;
        int callTimeoutMs = 15000;
        qint64 memoryLimit = Q_INT64_C(1610612736);
    };

    enum class Status : qint32 { ok = 0, refused = 1, timedOut = 2, workerFailed = 3 };
    enum class OpenError : qint32 { none = 0, unreadable = 1, password = 2, security = 3, tooLarge = 4 };

    // An empty program means the helper beside the running executable. Nothing starts yet.
    PdfWorkerClient(const QString &program, const Options &options);
    ~PdfWorkerClient();
    PdfWorkerClient(const PdfWorkerClient &) = delete;
    PdfWorkerClient &operator=(const PdfWorkerClient &) = delete;

    Status open(const QString &path, const QByteArray &password);
    int pageCount() const;
    QSizeF pageSize(int index) const;
    OpenError openError() const;
    QImage render(int index, const QSize &size, Status *status);
    QString text(int index, Status *status);
    std::vector<PdfTextLine> textLines(int index, Status *status);
    void stop();

    const QString &program() const { return m_program; }

private:
    struct Reply {
        Status status = Status::workerFailed;
        QJsonObject answer;
    };
    bool start();
    bool running() const;
    Reply exchange(const QJsonObject &request, int timeoutMs);
    // refused, or the status of a failed reopen, when a page call can't go ahead; ok otherwise.
    Status prepare(int index);
    // The answer to a "text" request for a page, after the same checks and reopening.
    Reply readPage(int index);

    QString m_program;
    Options m_options;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_buffer;
    QString m_path;
    QByteArray m_password;
    std::vector<QSizeF> m_pages;
    OpenError m_openError = OpenError::none;
};

// One text a page read, in page order, at most maxPages of them, with blank lines between the
// page's paragraphs; empty when the file is over 512 MiB or the client can't open it. Reading
// stops after 120 s or at the third helper failure; failed pages give empty texts.
QStringList pdfPageTexts(PdfWorkerClient &client, const QString &path, int maxPages);

// A page's text with a blank line wherever its rows lie further apart than half a row's height;
// its lines joined by single line breaks when the rows can't be matched to them.
QString pageText(const QString &text, const std::vector<PdfTextLine> &lines);
// The visual rows of a page's positioned pieces, in their order: pieces that overlap vertically
// by more than half the smaller height, or that overlap at all and continue further along, merge.
std::vector<QRectF> lineRows(const std::vector<PdfTextLine> &lines);

} // namespace velm::jobs
