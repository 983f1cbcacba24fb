#include "transfer/import/fileimport.h"

#include "transfer/import/importparts.h"
#include "transfer/import/textconversions.h"

#include "document/ids.h"
#include "importing/files/sniff.h"
#include "importing/files/textfiles.h"
#include "importing/textdecoding.h"
#include "store/core/library.h"
#include "store/core/logfolding.h"
#include "store/core/storeerror.h"
#include "transfer/zip/zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <exception>

namespace velm::app::transfer {

using detail::Batch;
using detail::FileKind;
using detail::TextConversions;

namespace detail {

namespace {

std::optional<FileKind> kindOfSuffix(const QString &suffix)
{
    static const QHash<QString, FileKind> kinds{
        {QStringLiteral("md"), FileKind::markdown},     {QStringLiteral("markdown"), FileKind::markdown},
        {QStringLiteral("mdown"), FileKind::markdown},  {QStringLiteral("mkd"), FileKind::markdown},
        {QStringLiteral("html"), FileKind::html},       {QStringLiteral("htm"), FileKind::html},
        {QStringLiteral("xhtml"), FileKind::html},      {QStringLiteral("enex"), FileKind::enex},
        {QStringLiteral("zip"), FileKind::zip},         {QStringLiteral("docx"), FileKind::office},
        {QStringLiteral("doc"), FileKind::office},      {QStringLiteral("odt"), FileKind::office},
        {QStringLiteral("rtf"), FileKind::office},      {QStringLiteral("pdf"), FileKind::pdf},
        {QStringLiteral("note"), FileKind::notability},
    };
    const auto found = kinds.constFind(suffix);
    return found == kinds.constEnd() ? std::nullopt : std::optional<FileKind>(*found);
}

FileKind kindOfHead(const QString &path)
{
    using importing::SniffedKind;
    const std::optional<SniffedKind> sniffed = importing::sniff(headOf(path));
    if (!sniffed)
        return FileKind::other;
    switch (*sniffed) {
    case SniffedKind::rtf:
    case SniffedKind::compoundFile:
        return FileKind::office;
    case SniffedKind::zip:
        // Only the name makes a zip package a document or an archive to open.
        return FileKind::other;
    case SniffedKind::pdf:
        return FileKind::pdf;
    case SniffedKind::html:
        return FileKind::html;
    case SniffedKind::enex:
        return FileKind::enex;
    case SniffedKind::image:
        return FileKind::image;
    case SniffedKind::text:
        return FileKind::text;
    }
    return FileKind::other;
}

} // namespace

FileKind kindOf(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return FileKind::folder;
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (const std::optional<FileKind> kind = kindOfSuffix(suffix))
        return *kind;
    const QMimeDatabase database;
    const QMimeType mime = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (mime.name().startsWith(QLatin1String("image/")))
        return FileKind::image;
    if (suffix == QLatin1String("json"))
        return FileKind::noteJson;
    if (mime.inherits(QStringLiteral("text/plain")))
        return FileKind::text;
    if (mime.isDefault())
        return kindOfHead(path);
    return FileKind::other;
}

Caps &caps()
{
    static Caps current;
    return current;
}

FolderWalk folderFiles(const QString &folder)
{
    FolderWalk walk;
    // Links are neither taken nor followed: one leading out of the folder would bring in (and
    // sync) whatever it points at.
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.startsWith(QLatin1Char('.')) ||
            name.compare(QLatin1String("desktop.ini"), Qt::CaseInsensitive) == 0 ||
            name.compare(QLatin1String("Thumbs.db"), Qt::CaseInsensitive) == 0)
            continue;
        if (walk.paths.size() < caps().folderFiles)
            walk.paths.append(path);
        else
            ++walk.left;
    }
    // Code unit by code unit, so the order doesn't depend on the user's locale.
    std::sort(walk.paths.begin(), walk.paths.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    return walk;
}

QString zipErrorText(const zip::ZipError &error)
{
    switch (error.kind()) {
    case zip::ZipError::unsupported:
        return QCoreApplication::translate("velm::app::transfer::Report", "uses %1, which Velmora can't open")
            .arg(error.detail());
    case zip::ZipError::overLimits:
        return QCoreApplication::translate("velm::app::transfer::Report",
                                           "too large to open (more than 5,000 files or 4 GB)");
    case zip::ZipError::unsafeName:
        return QCoreApplication::translate("velm::app::transfer::Report",
                                           "holds files that could land outside it; not opened");
    default:
        return QCoreApplication::translate("velm::app::transfer::Report",
                                           "couldn't be opened as a .zip archive");
    }
}

} // namespace detail

namespace {

constexpr int maxArchiveDepth = 2;

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// An export's counts as a file list takes them.
void mergeEnex(Report &report, const Report &enex)
{
    report.notes += enex.notes;
    report.files += enex.files;
    report.unreadable += enex.unreadable;
    report.damaged = report.damaged || enex.damaged;
    report.failedFiles += enex.failedFiles;
    if (!enex.lastNoteId.isEmpty())
        report.lastNoteId = enex.lastNoteId;
}

// A dropped export's counts as a drop takes them: its unreadable items and damage are its own.
void mergeDroppedEnex(Report &report, const Report &enex)
{
    report.notes += enex.notes;
    report.files += enex.files;
    report.failedFiles += enex.failedFiles;
    if (!enex.lastNoteId.isEmpty())
        report.lastNoteId = enex.lastNoteId;
}

// How long a run waits for a file being converted, or walks a folder, before it tells its caller
// again.
constexpr qint64 waitBetweenTellingMs = 50;

// What a run tells its caller and whether the caller stopped it.
struct Run {
    store::Library &library;
    const ImportProgress &progress;
    store::LogFolding &folding;
    int done = 0;
    int known = 0;
    bool stopped = false;
    QElapsedTimer sinceTold = started();

    static QElapsedTimer started()
    {
        QElapsedTimer clock;
        clock.start();
        return clock;
    }

    // The same between files of work that has no batches (a folder's walk and first passes), at
    // most every waitBetweenTellingMs.
    bool tellNowAndThen(const Report &report)
    {
        return sinceTold.elapsed() < waitBetweenTellingMs || tell(report);
    }

    // True while the run goes on. Never told inside a transaction (an archive's folder inside a
    // folder's batch): the caller may run its events, and none of them may write into a batch
    // that could still be rolled back.
    bool tell(const Report &report)
    {
        if (!stopped && progress && library.transactionDepth() == 0) {
            stopped = !progress(report, done, known);
            sinceTold.restart();
        }
        return !stopped;
    }

    // What an export tells between its notes, told as this run's progress with the export's
    // counts added to the run's so far.
    ImportProgress enexProgress(const Report &before, void (*merge)(Report &, const Report &) = mergeEnex)
    {
        if (!progress)
            return {};
        return [this, &before, merge](const Report &enex, int, int) {
            Report merged = before;
            merge(merged, enex);
            return tell(merged);
        };
    }

    // After each commit: the log is folded off this thread. Once it has grown past its cap, or
    // when the caller asks for everything (the end of a folder), waits for the fold while telling
    // the caller as while waiting for a file; false when the caller stopped the run.
    void committed()
    {
        if (library.transactionDepth() == 0)
            folding.committed();
    }
    bool waitForFold(const Report &report, bool always)
    {
        // Inside a transaction (an archive's folder inside a folder's batch) nothing is committed.
        if (library.transactionDepth() > 0 || (!always && !folding.overCap()))
            return true;
        while (!folding.waitFolded(waitBetweenTellingMs)) {
            if (!tell(report))
                return false;
        }
        return true;
    }
};


// converted, when given, is what a worker made of the file: the first attempt stores it instead
// of converting the file here.
QString importOneOrAttach(store::Library &library, const QString &path, FileKind kind,
                          const QString &notebookId, Batch &batch, Report &report,
                          const TextConversions::Result *converted = nullptr)
{
    try {
        if (converted) {
            if (converted->error)
                std::rethrow_exception(converted->error);
            return detail::storeConverted(library, *converted->text, batch, report);
        }
        return detail::importOne(library, path, kind, notebookId, batch, report);
    } catch (const store::StoreError &error) {
        // The id given out for the file is taken: a second note for it would be no better.
        if (kind == FileKind::other || kind == FileKind::image ||
            error.code() == store::StoreError::alreadyExists)
            throw;
    } catch (const std::exception &) {
        if (kind == FileKind::other || kind == FileKind::image)
            throw;
    }
    Batch fresh;
    const QString id = detail::importOne(library, path, FileKind::other, notebookId, fresh, report);
    report.keptAsAttachments.append(fileNameOf(path));
    return id;
}

// What the archives under one chosen path may still extract: nested archives share it, so an
// archive of archives can't multiply the caps.
struct ArchiveBudget {
    int entries = detail::caps().archiveEntries;
    qint64 bytes = detail::caps().archiveBytes;
};

void importZip(store::Library &library, const QString &archive, Report &report, int depth,
               ArchiveBudget &budget, Run &run);

void importFolder(store::Library &library, const QString &folder, Report &report, const QString &notebookName,
                  int depth, ArchiveBudget &budget, Run &run)
{
    const detail::FolderWalk walk = detail::folderFiles(folder);
    const QStringList &paths = walk.paths;
    run.known += int(paths.size());
    if (walk.left > 0) {
        // Inside an archive the folder is a temporary one: the archive's notebook name is what the
        // user knows.
        report.cutFolders.append(notebookName.isEmpty() ? QFileInfo(folder).fileName() : notebookName);
        report.filesLeft += walk.left;
    }
    const QString notebookId =
        detail::notebookFor(library, notebookName.isEmpty() ? QFileInfo(folder).fileName() : notebookName);

    Batch batch;
    batch.root = QFileInfo(folder).canonicalFilePath();
    QList<FileKind> kinds;
    kinds.reserve(paths.size());
    for (const QString &path : paths) {
        kinds.append(detail::kindOf(path));
        if (kinds.back() == FileKind::markdown || kinds.back() == FileKind::html)
            batch.noteIds.insert(QFileInfo(path).canonicalFilePath(), ids::newId());
        if (!run.tellNowAndThen(report))
            return;
    }

    // Pictures that pages show come in with the page that shows them, not as notes of their own.
    QSet<QString> pagePictures;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!run.tellNowAndThen(report))
            return;
        if (kinds.at(i) != FileKind::html)
            continue;
        QFile page(paths.at(i));
        if (!page.open(QIODevice::ReadOnly))
            throw store::StoreError(store::StoreError::notFound, QStringLiteral("The file can't be read."));
        // A page over the cap comes in as an attachment: its pictures then come in as notes of their own.
        if (page.size() > detail::maxTextBytes)
            continue;
        const QString html = importing::decodeHtml(detail::readAtMost(page, detail::maxTextBytes));
        const QString pageFolder = QFileInfo(paths.at(i)).absolutePath();
        for (const QString &source : importing::htmlImageSources(html)) {
            if (const std::optional<QString> picture = detail::pagePicture(source, pageFolder, batch.root))
                pagePictures.insert(*picture);
        }
    }
    // So do the pictures Markdown files show. Only a file that may hold an image is read whole here;
    // one that can't be read, or is over the cap, fails or comes in whole later, as it would anyway.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!run.tellNowAndThen(report))
            return;
        if (kinds.at(i) != FileKind::markdown)
            continue;
        QFile file(paths.at(i));
        if (!file.open(QIODevice::ReadOnly) || file.size() > detail::maxTextBytes)
            continue;
        const QByteArray bytes = detail::readAtMost(file, detail::maxTextBytes);
        if (!bytes.contains("!["))
            continue;
        pagePictures.unite(detail::markdownPictures(importing::decodeText(bytes),
                                                    QFileInfo(paths.at(i)).absolutePath(), batch.root));
    }

    // Markdown and text files need nothing of the library until they are stored: workers read and
    // convert them ahead while this thread writes.
    std::vector<TextConversions::Job> jobs;
    QList<qsizetype> jobOf(paths.size(), -1);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (detail::convertsAlone(kinds.at(i))) {
            jobOf[i] = qsizetype(jobs.size());
            jobs.push_back({paths.at(i), kinds.at(i)});
        }
    }
    TextConversions conversions(std::move(jobs), notebookId, batch.noteIds, batch.root, detail::caps().converters,
                                detail::caps().convertAhead);

    // The files go in by batches, each one transaction: committing each note alone costs more
    // than reading it. A batch whose commit fails keeps none of its notes and counts none of them.
    qsizetype next = 0;
    while (next < paths.size()) {
        if (!run.waitForFold(report, false))
            return;
        // A batch never begins waiting for a worker: the caller is told meanwhile, and may stop.
        if (jobOf.at(next) >= 0) {
            while (!conversions.waitFor(jobOf.at(next), waitBetweenTellingMs)) {
                if (!run.tell(report))
                    return;
            }
        }
        const qsizetype first = next;
        Report batchReport = report;
        // Pictures stored in a batch whose commit fails are gone with it: a later note stores its
        // own again rather than showing one that was never kept.
        const QHash<QString, QJsonObject> imagesBefore = batch.images;
        QElapsedTimer worked;
        worked.start();
        try {
            library.transaction([&] {
                for (; next < paths.size() && next - first < detail::caps().batchFiles &&
                       (next == first || worked.elapsed() < detail::caps().batchMs);
                     ++next) {
                    const QString &path = paths.at(next);
                    FileKind kind = kinds.at(next);
                    const qsizetype job = jobOf.at(next);
                    // A file not converted by the end of the batch's time waits for the next batch.
                    if (job >= 0 && next != first &&
                        !conversions.waitFor(job, std::max<qint64>(detail::caps().batchMs - worked.elapsed(), 0)))
                        break;
                    try {
                        if (job >= 0) {
                            const TextConversions::Result converted = conversions.take(job);
                            importOneOrAttach(library, path, kind, notebookId, batch, batchReport, &converted);
                            continue;
                        }
                        if (kind == FileKind::image && pagePictures.contains(QFileInfo(path).canonicalFilePath()))
                            continue;
                        if (kind == FileKind::enex) {
                            const Report enex = importEnex(library, {path});
                            batchReport.notes += enex.notes;
                            batchReport.files += enex.files;
                            batchReport.unreadable += enex.unreadable + int(enex.failedFiles.size());
                            continue;
                        }
                        if (kind == FileKind::zip && depth < maxArchiveDepth) {
                            importZip(library, path, batchReport, depth + 1, budget, run);
                            continue;
                        }
                        if (kind == FileKind::zip)
                            kind = FileKind::other;
                        importOneOrAttach(library, path, kind, notebookId, batch, batchReport);
                    } catch (const std::exception &) {
                        ++batchReport.unreadable;
                    }
                }
            });
            report = batchReport;
        } catch (const std::exception &) {
            batch.images = imagesBefore;
            report.unreadable += int(next - first);
        }
        run.done += int(next - first);
        run.committed();
        if (!run.tell(report))
            return;
    }
    // What the folder wrote is folded before the run goes on, so the log never waits for the
    // window's next commit, which would fold it there.
    run.waitForFold(report, true);
}

void importZip(store::Library &library, const QString &archive, Report &report, int depth,
               ArchiveBudget &budget, Run &run)
{
    const QTemporaryDir temporary(QDir::temp().filePath(QStringLiteral("Velmora-Import-XXXXXX")));
    if (!temporary.isValid()) {
        report.failedFiles.append(fileNameOf(archive));
        return;
    }
    const QString extracted = temporary.filePath(QStringLiteral("x"));
    try {
        const zip::Extracted written = zip::extract(
            archive, extracted,
            zip::Limits{budget.entries, budget.bytes, std::min(budget.bytes, detail::caps().archiveEntryBytes)});
        budget.entries -= written.files;
        budget.bytes -= written.bytes;
    } catch (const zip::ZipError &error) {
        report.failedFiles.append(
            QStringLiteral("%1 (%2)").arg(fileNameOf(archive), detail::zipErrorText(error)));
        return;
    }

    const QDir top(extracted);
    QStringList entries =
        top.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    entries.removeIf([](const QString &name) {
        return name.startsWith(QLatin1Char('.')) || name == QLatin1String("__MACOSX");
    });
    // An archive made by zipping one folder opens as that folder's contents.
    QString root = extracted;
    if (entries.size() == 1 && QFileInfo(top.filePath(entries.front())).isDir())
        root = top.filePath(entries.front());
    importFolder(library, root, report, QFileInfo(archive).completeBaseName(), depth, budget, run);
}

} // namespace

Report importFiles(store::Library &library, const QStringList &paths, const QString &notebookId,
                   const ImportProgress &progress)
{
    Report report;
    store::LogFolding folding(library);
    Run run{library, progress, folding};
    run.known = int(paths.size());
    for (const QString &path : paths) {
        if (!run.tell(report) || !run.waitForFold(report, false))
            break;
        const FileKind kind = detail::kindOf(path);
        try {
            switch (kind) {
            case FileKind::folder: {
                ArchiveBudget budget;
                importFolder(library, path, report, QString(), 0, budget, run);
                break;
            }
            case FileKind::zip: {
                ArchiveBudget budget;
                importZip(library, path, report, 0, budget, run);
                break;
            }
            case FileKind::enex:
                mergeEnex(report, importEnex(library, {path}, run.enexProgress(report)));
                break;
            default: {
                Batch batch;
                importOneOrAttach(library, path, kind, notebookId, batch, report);
            }
            }
        } catch (const std::exception &) {
            report.failedFiles.append(fileNameOf(path));
        }
        ++run.done;
        run.committed();
    }
    report.cancelled = run.stopped;
    return report;
}

Report importAsAttachments(store::Library &library, const QStringList &paths, const QString &notebookId,
                           const ImportProgress &progress)
{
    Report report;
    store::LogFolding folding(library);
    Run run{library, progress, folding};
    run.known = int(paths.size());
    for (const QString &path : paths) {
        if (!run.tell(report))
            break;
        const QFileInfo info(path);
        if (!info.isFile()) {
            report.failedFiles.append(info.fileName());
            ++run.done;
            continue;
        }
        const FileKind kind = detail::kindOf(path);
        try {
            if (kind == FileKind::enex) {
                mergeDroppedEnex(report, importEnex(library, {path}, run.enexProgress(report, mergeDroppedEnex)));
            } else {
                Batch batch;
                importOneOrAttach(library, path,
                                  kind == FileKind::notability ? FileKind::notability : FileKind::other,
                                  notebookId, batch, report);
            }
        } catch (const std::exception &) {
            report.failedFiles.append(info.fileName());
        }
        ++run.done;
        run.committed();
    }
    report.cancelled = run.stopped;
    return report;
}

} // namespace velm::app::transfer
