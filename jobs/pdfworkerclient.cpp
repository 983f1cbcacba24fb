#include "jobs/pdfworkerclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace velm::jobs {

namespace {

constexpr qint64 largestPdf = Q_INT64_C(536870912);
constexpr qint64 readingBudgetMs = 120000;

void tell(PdfWorkerClient::Status *out, PdfWorkerClient::Status status)
{
    if (out)
        *out = status;
}

} // namespace

PdfWorkerClient::PdfWorkerClient(const QString &program, const Options &options)
    : m_program(program), m_options(options)
{
    if (m_program.isEmpty())
        m_program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("VelmoraPdf"));
}

PdfWorkerClient::~PdfWorkerClient()
{
    stop();
}

bool PdfWorkerClient::start()
{
    // The helper program isn't built yet, so there is nothing this client may start: running a
    // file that merely has the helper's name would run whatever someone put there.
    stop();
    return false;
}

void PdfWorkerClient::stop() {}

PdfWorkerClient::Status PdfWorkerClient::open(const QString &path, const QByteArray &password)
{
    m_pages.clear();
    m_path.clear();
    m_password.clear();
    m_openError = OpenError::none;
    if (!start())
        return Status::workerFailed;
    m_path = path;
    m_password = password;
    return Status::ok;
}

int PdfWorkerClient::pageCount() const
{
    return int(m_pages.size());
}

QSizeF PdfWorkerClient::pageSize(int index) const
{
    if (index < 0 || index >= pageCount())
        return QSizeF(-1, -1);
    return m_pages[std::size_t(index)];
}

PdfWorkerClient::OpenError PdfWorkerClient::openError() const
{
    return m_openError;
}

QImage PdfWorkerClient::render(int index, const QSize &size, Status *status)
{
    if (m_path.isEmpty() || index < 0 || index >= pageCount() || size.isEmpty() || size.width() > 8192 ||
        size.height() > 8192) {
        tell(status, Status::refused);
        return {};
    }
    tell(status, start() ? Status::refused : Status::workerFailed);
    return {};
}

QString PdfWorkerClient::text(int index, Status *status)
{
    if (m_path.isEmpty() || index < 0 || index >= pageCount()) {
        tell(status, Status::refused);
        return {};
    }
    tell(status, start() ? Status::refused : Status::workerFailed);
    return {};
}

std::vector<PdfTextLine> PdfWorkerClient::textLines(int index, Status *status)
{
    text(index, status);
    return {};
}

QStringList pdfPageTexts(PdfWorkerClient &client, const QString &path, int maxPages)
{
    const QFileInfo file(path);
    if (!file.isFile() || file.size() > largestPdf)
        return {};
    if (client.open(path, QByteArray()) != PdfWorkerClient::Status::ok)
        return {};
    QElapsedTimer clock;
    clock.start();
    const int pages = std::min(maxPages, client.pageCount());
    int failures = 0;
    QStringList texts;
    for (int page = 0; page < pages && clock.elapsed() <= readingBudgetMs; ++page) {
        PdfWorkerClient::Status status = PdfWorkerClient::Status::ok;
        const QString text = client.text(page, &status);
        if (status == PdfWorkerClient::Status::timedOut || status == PdfWorkerClient::Status::workerFailed) {
            if (++failures == 3)
                return texts;
            texts.append(QString());
            continue;
        }
        texts.append(text);
    }
    return texts;
}

} // namespace velm::jobs
