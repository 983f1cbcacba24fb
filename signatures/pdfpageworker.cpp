/*
 * Renders PDF pages on a background thread through a helper program, and writes and clears away
 * temporary copies of PDFs. A PdfPageWorker and its detached thread share one State, which lives
 * until both have let go of it. request puts work into the queue; the thread takes it out, renders
 * it and reports through the callbacks, which therefore run on that thread. Destroying the worker
 * sets the stop flag without waiting. Temporary copies go to the private runtime folder or the
 * cache folder, and sweepTemporaryPdfs removes what ended programs left in the former.
 */
#include "signatures/pdfpageworker.h"

#include "jobs/pdfworkerclient.h"
#include "platform/privatefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velm::app {

namespace {

// Free functions have no tr of their own, so the texts are looked up under the class's context.
QString workerText(const char *text)
{
    return QCoreApplication::translate("velm::app::PdfPageWorker", text);
}

// Guards the program path, which worker threads read while another thread may set it.
std::mutex programMutex;
QString programOverride;

jobs::PdfWorkerClient::Options clientOptions()
{
    // A slow page gets 15 s, and the helper at most 1.5 GiB.
    return jobs::PdfWorkerClient::Options{15000, 15000, Q_INT64_C(0x60000000)};
}

QString openErrorText(jobs::PdfWorkerClient::Status status)
{
    using Status = jobs::PdfWorkerClient::Status;
    switch (status) {
    case Status::ok:
        return {};
    case Status::refused:
        return workerText("The pages can't be shown: their reader refused this PDF.");
    case Status::timedOut:
        return workerText("The pages took too long to show.");
    case Status::workerFailed:
        break;
    }
    return workerText("The pages can't be shown.");
}

struct Request {
    int page = 0;
    QSize size;
};

// Everything the thread needs, held by value, because the thread can outlive the PdfPageWorker
// that started it.
struct StartRecord {
    std::shared_ptr<PdfPageWorker::State> state;
    QString path;
    bool deleteFileAfter = false;
    PdfPageWorker::OpenedCallback opened;
    PdfPageWorker::PageCallback page;
};

} // namespace

// The mutex guards both the queue and the flag; the condition variable signals a change to either.
struct PdfPageWorker::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Request> requests;
    bool stop = false;
};

namespace {

void serve(StartRecord &record, jobs::PdfWorkerClient &client, int pageCount)
{
    PdfPageWorker::State &state = *record.state;
    for (;;) {
        Request next;
        {
            std::unique_lock lock(state.mutex);
            // The lock is held only while waiting and taking a request, not while rendering, so
            // request and the destructor don't have to wait for a slow page.
            state.wake.wait(lock, [&state] { return state.stop || !state.requests.empty(); });
            // Stopping goes before any requests still queued.
            if (state.stop)
                return;
            next = state.requests.front();
            state.requests.pop_front();
        }
        // Pages out of range are dropped without a callback.
        if (next.page < 0 || next.page >= pageCount)
            continue;
        const QImage picture = client.render(next.page, next.size.expandedTo(QSize(1, 1)), nullptr);
        {
            // Rendering can take seconds, so the flag is read again and a picture nobody wants any
            // more is dropped. The lock is released before the callback, which may therefore call
            // request.
            std::lock_guard lock(state.mutex);
            if (state.stop)
                return;
        }
        // A null picture tells the dialog the page can't be drawn.
        if (record.page)
            record.page(next.page, picture);
    }
}

void runWorker(StartRecord record)
{
    // Nothing may leave this thread as an exception: it would end the program.
    try {
        jobs::PdfWorkerClient client(pdfHelperProgram(), clientOptions());
        const jobs::PdfWorkerClient::Status status = client.open(record.path, QByteArray());
        const int pageCount = status == jobs::PdfWorkerClient::Status::ok ? client.pageCount() : 0;
        // Called on failure too, with a page count of 0 and the text to show.
        if (record.opened)
            record.opened(pageCount, openErrorText(status));
        if (pageCount > 0)
            serve(record, client, pageCount);
    } catch (...) {
    }
    // Reached after success, failure and exceptions alike, and only once the client has been
    // destroyed and no longer needs the file.
    if (record.deleteFileAfter)
        removeTemporaryPdf(record.path);
}

} // namespace

PdfPageWorker::PdfPageWorker(const QString &path, bool deleteFileAfter, OpenedCallback opened, PageCallback page)
    : state(std::make_shared<State>())
{
    StartRecord record{state, path, deleteFileAfter, std::move(opened), std::move(page)};
    std::thread(runWorker, std::move(record)).detach();
}

PdfPageWorker::~PdfPageWorker()
{
    {
        std::lock_guard lock(state->mutex);
        state->stop = true;
        // Waiting requests are dropped; a page being rendered is left to finish on the detached
        // thread.
        state->requests.clear();
    }
    state->wake.notify_all();
}

void PdfPageWorker::request(int page, const QSize &size)
{
    {
        std::lock_guard lock(state->mutex);
        // Each page has at most one entry, so the search can end at the first match, and a new
        // size replaces the old one. The newest request goes to the front: with 3 and 4 waiting,
        // asking for 4 again gives 4, 3.
        for (auto it = state->requests.begin(); it != state->requests.end(); ++it) {
            if (it->page == page) {
                state->requests.erase(it);
                break;
            }
        }
        state->requests.push_front(Request{page, size});
    }
    state->wake.notify_one();
}

// Blocks the calling thread and starts a client for this one page. A failed open and a page out of
// range both give a null picture.
QImage renderPdfPage(const QString &path, int page, const QSize &size)
{
    jobs::PdfWorkerClient client(pdfHelperProgram(), clientOptions());
    if (client.open(path, QByteArray()) != jobs::PdfWorkerClient::Status::ok || page < 0 || page >= client.pageCount())
        return {};
    return client.render(page, size, nullptr);
}

namespace {

const QLatin1String kMemoryFolderPrefix("velmora-pages-");

// $XDG_RUNTIME_DIR when it is a private folder of ours; empty otherwise. It lives in memory and is
// emptied when the user's last session ends.
QString runtimeFolder()
{
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !platform::isPrivateFolder(folder))
        return {};
    // Links are resolved so that removeTemporaryPdf can compare folders by their real paths.
    return QDir(folder).canonicalPath();
}

bool writeAll(int descriptor, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may take only part of the data, so the loop carries on from where it stopped. An
        // interrupted call is repeated; a result of 0 counts as failure, as it would otherwise
        // loop for ever.
        const ssize_t written = ::write(descriptor, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

QString writeMemoryCopy(const QByteArray &bytes)
{
    const QString runtime = runtimeFolder();
    if (runtime.isEmpty())
        return {};
    // The process id in the name lets the sweep at start tell a live program's folder from a
    // crashed one's.
    QByteArray folder = QFile::encodeName(
        QDir(runtime).filePath(kMemoryFolderPrefix + QString::number(qint64(::getpid())) + QStringLiteral("-XXXXXX")));
    // mkdtemp replaces the X characters in this buffer, so from here on it holds the real folder
    // name.
    if (!::mkdtemp(folder.data())) // 0700
        return {};
    const QString folderPath = QFile::decodeName(folder);
    const QString path = QDir(folderPath).filePath(QStringLiteral("pages.pdf"));
    // O_EXCL makes the call fail rather than reuse an existing file, and mode 0600 limits it to
    // the owner.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        QDir().rmdir(folderPath);
        return {};
    }
    const bool written = writeAll(descriptor, bytes);
    // Closed even after a failed write, and checked because close can report a late write error.
    const bool closed = ::close(descriptor) == 0;
    if (!written || !closed) {
        removeTemporaryPdf(path);
        return {};
    }
    return path;
}

QString writeCacheCopy(const QByteArray &bytes)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral("pages-XXXXXX.pdf")));
    // The file has to survive this object, so each failure after opening must delete it by hand.
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    const QString path = QFileInfo(file).absoluteFilePath();
    // Written data may still sit in Qt's buffer; a full disk can first show up at the flush.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.close();
        QFile::remove(path);
        return {};
    }
    file.close();
    return path;
}

} // namespace

QString writeTemporaryPdf(const QByteArray &bytes, TemporaryPdfPlace place)
{
    // There is no fallback from memory to the cache: the caller gets an empty path and decides.
    return place == TemporaryPdfPlace::memory ? writeMemoryCopy(bytes) : writeCacheCopy(bytes);
}

void removeTemporaryPdf(const QString &path)
{
    if (path.isEmpty())
        return;
    QFile::remove(path);
    const QFileInfo folder(QFileInfo(path).absolutePath());
    const QString runtime = runtimeFolder();
    // The folder goes only when it has our prefix and lies directly in the runtime folder. A copy
    // in the cache folder loses just its file. rmdir also refuses a folder that isn't empty.
    if (!runtime.isEmpty() && folder.fileName().startsWith(kMemoryFolderPrefix) &&
        QFileInfo(folder.absolutePath()).canonicalFilePath() == runtime)
        QDir().rmdir(folder.absoluteFilePath());
}

void sweepTemporaryPdfs()
{
    const QString runtime = runtimeFolder();
    if (runtime.isEmpty())
        return;
    const QStringList names =
        QDir(runtime).entryList({kMemoryFolderPrefix + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        const QString rest = name.mid(kMemoryFolderPrefix.size());
        bool number = false;
        // The id is the part before the first dash: 4321-aB3xYz gives 4321.
        const qint64 pid = rest.section(QLatin1Char('-'), 0, 0).toLongLong(&number);
        if (!number || pid <= 0)
            continue;
        // A folder of a program still running is in use; one whose program is gone is a leftover.
        if (pid == qint64(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        const QFileInfo info(QDir(runtime).filePath(name));
        // A link is left alone, so the recursive removal can't run in the folder it points to.
        if (info.isSymLink())
            continue;
        QDir(info.absoluteFilePath()).removeRecursively();
    }
}

void setPdfHelperProgram(const QString &program)
{
    std::lock_guard lock(programMutex);
    programOverride = program;
}

// Returns a copy made under the lock; it is empty until setPdfHelperProgram has been called.
QString pdfHelperProgram()
{
    std::lock_guard lock(programMutex);
    return programOverride;
}

} // namespace velm::app
