#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <vector>

// The client of the PDF helper program, the one way the program reads PDF pages. The helper
// program isn't part of this build: the client can't start it, so every call reports workerFailed
// and callers take the path they take for a PDF the helper can't read.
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
    bool start();

    QString m_program;
    Options m_options;
    QString m_path;
    QByteArray m_password;
    std::vector<QSizeF> m_pages;
    OpenError m_openError = OpenError::none;
};

// One text a page read, in page order, at most maxPages of them; empty when the file is over
// 512 MiB or the client can't open it.
QStringList pdfPageTexts(PdfWorkerClient &client, const QString &path, int maxPages);

} // namespace velm::jobs
