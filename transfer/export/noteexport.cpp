/*
 * Turns one stored note into an HTML, Markdown or JSON file. Each export action runs inside one
 * guard: it asks for a path, derives the attachment folder from that path where the format has
 * one, and passes bytes or a writing function to a save step that replaces the target only when
 * complete. For HTML and Markdown, attachments are copied first, because the copy decides which
 * links the writer can be given. The writers reach the library through callbacks that hold a
 * reference to it, so the library must outlive the options. Dialog, page drawing and colour choice
 * are replaceable process-wide hooks.
 */
#include "transfer/export/noteexport.h"
#include "calendar/datetexts.h"

#include "document/blockconversion.h"
#include "document/payloadlocation.h"
#include "document/timecodec.h"
#include "exporting/exporthelpers.h"
#include "exporting/htmlnote.h"
#include "exporting/markdownwriter.h"
#include "importing/notejson.h"
#include "platform/secondarytext.h"
#include "platform/startfolders.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace velm::app::transfer {

namespace {

// A free function has no QObject context, so the context string is passed by hand; translations
// are found only under exactly this name.
QString tr(const char *text)
{
    return QCoreApplication::translate("velm::app::transfer", text);
}

const QString kFolderKey = QStringLiteral("export/folder");

// Resource id to the relative path the exported file uses for its copy.
using AttachmentMap = QHash<QString, QString>;

void warn(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmora"), text, QMessageBox::Ok, parent);
    box.exec();
}

// Runs one export action; a failure of the store or a writer is shown, and nothing is written.
template <typename Action> bool guarded(QWidget *parent, Action action)
{
    // An action that returns false, such as after a cancelled dialog, gets no message here. Only
    // exceptions derived from std::exception are caught; any other type would pass through.
    try {
        return action();
    } catch (const std::exception &error) {
        warn(parent, tr("The note couldn't be exported.\n\n%1").arg(QString::fromUtf8(error.what())));
        return false;
    }
}

// Keeps the ids in document order, each at its first appearance. Blocks of another kind are passed
// over, and an empty id means the block refers to no resource.
QStringList resourceIdsOf(const velm::doc::Node &document)
{
    QStringList ids;
    for (const velm::blocks::Block &block : velm::blocks::fromDocument(document)) {
        if (block.kind != velm::blocks::BlockKind::node)
            continue;
        const QString id = velm::exporting::imageAttributes(block).resourceId;
        if (!id.isEmpty() && !ids.contains(id))
            ids.append(id);
    }
    return ids;
}

// The distinct resource ids of the pictures on the pages of a Paper Note, page by page.
QStringList imageResourceIds(const velm::doc::Node &document)
{
    QStringList ids;
    // A Paper Note is recognised by its single top-level node of type "paper". Any other document
    // gives an empty list, so htmlOptions can call this for every note without asking first.
    if (document.content.size() != 1 || document.content.front().type != u"paper")
        return ids;
    for (const velm::doc::Node &page : document.content.front().content) {
        for (const velm::doc::Node &object : page.content) {
            if (object.type != u"paperImage" || !object.attrs)
                continue;
            const QJsonValue id = object.attrs->value(QStringLiteral("resourceId"));
            if (id.isString() && !id.toString().isEmpty() && !ids.contains(id.toString()))
                ids.append(id.toString());
        }
    }
    return ids;
}

// The next free numbered form of name: "photo.jpg" gives "photo 2.jpg", "archive.tar.gz"
// gives "archive.tar 2.gz"; the stem is cut so the whole stays within 200 units.
QString numberedName(const QString &name, int n)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place does not start a suffix, so ".profile" becomes ".profile 2" and not "
    // 2.profile".
    const bool hasSuffix = dot > 0;
    const QString stem = hasSuffix ? name.left(dot) : name;
    const QString ending = QStringLiteral(" %1").arg(n) + (hasSuffix ? name.mid(dot) : QString());
    // With n = 2 and a 210-unit stem before ".jpg", the ending " 2.jpg" takes 6 units and the stem
    // is cut to 194, 200 in all. At least one unit of the stem is asked for, however long the
    // ending.
    return stem.left(std::max<qsizetype>(1, 200 - ending.size())) + ending;
}

// Returns entries only for files that were written whole. An id the library doesn't know, bytes
// that can't be read and a file that can't be written are skipped without an error, so callers
// must expect ids that are absent from the map.
AttachmentMap copyAttachments(const store::Library &library, const QStringList &ids,
                              const QString &folderPath, const QString &folderName)
{
    std::vector<store::Resource> resources;
    for (const QString &id : ids) {
        if (std::optional<store::Resource> resource = library.resource(id))
            resources.push_back(std::move(*resource));
    }
    // Checked before the folder is made, so a note without attachments leaves no empty folder
    // beside its file.
    if (resources.empty() || !QDir().mkpath(folderPath))
        return {};
    // The oldest keeps the plain name.
    std::stable_sort(
        resources.begin(), resources.end(),
        [](const store::Resource &a, const store::Resource &b) { return a.createdAt < b.createdAt; });
    const QDir folder(folderPath);
    QSet<QString> used;
    AttachmentMap map;
    for (const store::Resource &resource : resources) {
        const QString plain = store::fileBaseName(resource.filename.isEmpty() ? QStringLiteral("Attachment")
                                                                              : resource.filename);
        QString name = plain;
        // Names are compared in lower case because "Photo.jpg" and "photo.jpg" are one file on
        // many disks. Files already in the folder count as taken too, so a second export to the
        // same place adds "photo 2.jpg". Numbering restarts from the plain name, which gives
        // "photo 3.jpg" next and never "photo 2 3.jpg".
        for (int n = 2; used.contains(name.toLower()) || QFileInfo::exists(folder.filePath(name)); ++n)
            name = numberedName(plain, n);
        // Taken before the bytes are read, so a resource that fails below still uses up its name
        // for this run.
        used.insert(name.toLower());
        const std::optional<QByteArray> bytes = library.resourceFiles()->read(resource.sha256);
        if (!bytes)
            continue;
        QFile file(folder.filePath(name));
        // NewOnly: a file that appeared meanwhile is never overwritten.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        // The flush brings out errors of buffered data while the result can still be tested; a
        // full disk may show only here. A partial file is removed below and gets no link.
        const bool whole = file.write(*bytes) == bytes->size() && file.flush();
        file.close();
        if (!whole) {
            file.remove();
            continue;
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                            QFileDevice::WriteUser);
        // The link is relative and uses the folder's name alone, so the exported file and its
        // folder can be moved together.
        map.insert(resource.id, QStringLiteral("%1/%2").arg(folderName, name));
    }
    return map;
}

std::function<std::optional<velm::exporting::TaskExport>(const QString &, const QString &)>
taskLookup(const store::Library &library)
{
    // The library is captured by reference and asked when the writer meets a task, not when the
    // options are built. Exceptions are not caught here, unlike in eventLookup.
    return [&library](const QString &taskId, const QString &) -> std::optional<velm::exporting::TaskExport> {
        const std::optional<store::TaskLinkInfo> info = library.taskLinkInfo(taskId);
        if (!info)
            return std::nullopt;
        return velm::exporting::TaskExport{info->title, info->completed};
    };
}

// The event behind a card's link, written as the card shows it; nothing when either is gone.
std::function<std::optional<QString>(const QString &)> eventLookup(const store::Library &library)
{
    return [&library](const QString &linkId) -> std::optional<QString> {
        // A failing store is treated like a missing event, so one unreadable link doesn't end the
        // whole export.
        try {
            const QList<store::CalendarLink> links = library.calendarLinks({linkId});
            if (links.isEmpty())
                return std::nullopt;
            const std::optional<calendar::Event> event = library.eventByKey(links.first().eventKey);
            if (!event)
                return std::nullopt;
            const QString title = event->title.isEmpty() ? QStringLiteral("Untitled event") : event->title;
            // The two-argument form of arg fills both places in one pass, so a title that itself
            // contains "%2" stays as typed. The time is shown in this computer's zone and locale.
            QString text =
                QStringLiteral("Event: %1, %2")
                    .arg(title, calendar::timeRangeText(event->time, QTimeZone::systemTimeZone(), QLocale()));
            if (event->status == calendar::EventStatus::cancelled)
                text += QStringLiteral(" (canceled)");
            return text;
        } catch (const std::exception &) {
            return std::nullopt;
        }
    };
}

struct ExportPlace {
    QString folderPath;
    QString folderName;
};

// "Trip.html" keeps its attachments in "Trip files" beside it.
ExportPlace attachmentsBeside(const QString &path)
{
    // Only the last suffix is dropped: "Trip.v2.html" gives "Trip.v2 files".
    const QFileInfo info(path);
    const QString name = info.completeBaseName() + QStringLiteral(" files");
    return {info.absoluteDir().filePath(name), name};
}

} // namespace

// Hands out a reference to a function-local static, so assigning to it replaces the dialog for
// every later export in the process.
std::function<QString(QWidget *, const QString &, const QString &, const QString &)> &saveFileDialog()
{
    static std::function<QString(QWidget *, const QString &, const QString &, const QString &)> dialog =
        [](QWidget *parent, const QString &caption, const QString &start, const QString &filter) {
            return QFileDialog::getSaveFileName(parent, caption, start, filter);
        };
    return dialog;
}

// Starts as an empty function; calling it in that state would throw, so htmlOptions tests it
// first.
std::function<void(velm::html::PageOptions &)> &paperPageDrawing()
{
    static std::function<void(velm::html::PageOptions &)> install;
    return install;
}

// Both functions of the store start empty, and each must be tested before it is called.
ColorChoiceStore &markdownColorChoice()
{
    static ColorChoiceStore store;
    return store;
}

// Replaces first and trims afterwards: "  Q1/Q2: plan. " becomes "  Q1-Q2- plan. " and then
// "Q1-Q2- plan". A title of dots and blanks alone ends as "Untitled".
QString fileNameFor(const QString &title)
{
    static const QString refused = QStringLiteral("/\\:?%*|\"<>");
    QString name;
    name.reserve(title.size());
    for (const QChar c : title) {
        // The line and paragraph separators are named one by one because Unicode doesn't class
        // them as control characters. A tab is a control character, so it turns into "-" here and
        // is no longer a blank to trim.
        const bool replace = refused.contains(c) || c.category() == QChar::Other_Control ||
                             c == QChar(0x2028) || c == QChar(0x2029);
        name.append(replace ? QLatin1Char('-') : c);
    }
    const auto cut = [](QChar c) { return c.isSpace() || c == QLatin1Char('.'); };
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && cut(name.at(begin)))
        ++begin;
    while (end > begin && cut(name.at(end - 1)))
        --end;
    if (begin == end)
        return QStringLiteral("Untitled");
    return name.sliced(begin, end - begin).left(120);
}

QString chooseExportFile(QWidget *parent, const QString &caption, const QString &suggestedName,
                         const QString &filter)
{
    const QString path = saveFileDialog()(parent, caption, QDir(exportFolder()).filePath(suggestedName), filter);
    // A cancelled dialog gives an empty path, which must not replace the remembered folder. The
    // folder is stored once a path is chosen, before anything is written.
    if (!path.isEmpty())
        setExportFolder(QFileInfo(path).absolutePath());
    return path;
}

bool writeExport(QWidget *parent, const QString &path, const std::function<bool(QIODevice &)> &write)
{
    // Written beside the path and renamed over it only once whole; the temporary file goes with
    // the QSaveFile when write fails or throws.
    QSaveFile file(path);
    // The order matters: commit, which renames the file into place, runs only after write has
    // answered true. Its own result counts as well, since it can report errors that earlier
    // buffered writes did not.
    const bool written = file.open(QIODevice::WriteOnly) && write(file) && file.commit();
    if (!written) {
        file.cancelWriting();
        warn(parent, tr("The file couldn't be written there."));
    }
    return written;
}

bool writeExport(QWidget *parent, const QString &path, const QByteArray &bytes)
{
    // A short count is a failure, so a partly accepted array never reaches commit.
    return writeExport(parent, path, [&bytes](QIODevice &file) { return file.write(bytes) == bytes.size(); });
}

namespace {

// The writer's options for a note: attachments copied into folderPath, lookups into the library.
velm::html::PageOptions htmlOptions(store::Library &library, const store::Note &note, const QString &folderPath,
                                    const QString &folderName)
{
    // Block resources come first, then pictures on paper pages; an id found in both is copied
    // once.
    QStringList ids = resourceIdsOf(note.document);
    for (const QString &id : imageResourceIds(note.document)) {
        if (!ids.contains(id))
            ids.append(id);
    }
    const AttachmentMap attachments = copyAttachments(library, ids, folderPath, folderName);
    // Names are collected for every resource the library knows, even one whose copy failed, so the
    // writer can still name an attachment it has no link for.
    QHash<QString, QString> names;
    for (const QString &id : ids) {
        if (const std::optional<store::Resource> resource = library.resource(id))
            names.insert(id, resource->filename);
    }
    velm::html::PageOptions options;
    options.title = note.summary.title;
    // The maps are captured by value because the options outlive this function; the library is
    // captured by reference and must stay alive until the page is written.
    options.resourceUrl = [attachments](const QString &id) -> std::optional<QString> {
        const auto found = attachments.constFind(id);
        return found == attachments.cend() ? std::nullopt : std::optional<QString>(*found);
    };
    options.resourceName = [names](const QString &id) -> std::optional<QString> {
        const auto found = names.constFind(id);
        return found == names.cend() ? std::nullopt : std::optional<QString>(*found);
    };
    options.taskLookup = taskLookup(library);
    options.eventLookup = eventLookup(library);
    // A chunk that is missing or damaged leaves its strokes as placeholders; the page is still written.
    options.inkChunks = [&library](const QString &id) -> std::optional<std::vector<QByteArray>> {
        try {
            return library.inkChunk(id);
        } catch (const store::StoreError &) {
            return std::nullopt;
        }
    };
    // Called last, so the installed function finds the other options already filled in and may
    // change them.
    if (paperPageDrawing())
        paperPageDrawing()(options);
    return options;
}

} // namespace

// Copies attachments to disk as well as returning text: htmlOptions is evaluated as an argument,
// so the files are in place before the page is made.
QString htmlOf(store::Library &library, const QString &noteId, const QString &folderPath,
               const QString &folderName)
{
    const store::Note note = library.note(noteId);
    return velm::html::exportNote(note.document, htmlOptions(library, note, folderPath, folderName));
}

QByteArray htmlBytesOf(store::Library &library, const QString &noteId, const QString &folderPath,
                       const QString &folderName)
{
    const store::Note note = library.note(noteId);
    return velm::html::exportNoteUtf8(note.document, htmlOptions(library, note, folderPath, folderName));
}

bool writeHtmlOf(QIODevice &device, store::Library &library, const QString &noteId, const QString &folderPath,
                 const QString &folderName)
{
    const store::Note note = library.note(noteId);
    return velm::html::writeNoteUtf8(device, note.document, htmlOptions(library, note, folderPath, folderName));
}

QString markdownOf(store::Library &library, const QString &noteId, bool keepColors, const QString &folderPath,
                   const QString &folderName)
{
    const store::Note note = library.note(noteId);
    // Only resources of blocks are copied; unlike htmlOptions, this doesn't gather the pictures on
    // paper pages.
    const AttachmentMap attachments =
        copyAttachments(library, resourceIdsOf(note.document), folderPath, folderName);
    velm::markdown::ExportOptions options;
    options.colors = keepColors ? velm::markdown::ColorMode::keep : velm::markdown::ColorMode::drop;
    options.resourceLink = [attachments](const QString &id) {
        // A resource that wasn't copied still gets a link target, an anchor that points at no
        // file, so the text around it is kept.
        return attachments.value(id, QStringLiteral("#missing-attachment"));
    };
    options.taskLookup = taskLookup(library);
    options.eventLookup = eventLookup(library);
    // No page pictures: Paper Notes can't be drawn to PNG files yet.
    options.pageImage = [](int) -> std::optional<QString> { return std::nullopt; };
    return velm::markdown::exportNote(note.summary.title, note.document, options);
}

bool exportNoteAsHtml(QWidget *parent, store::Library &library, const QString &noteId)
{
    return guarded(parent, [&] {
        // The summary is enough to suggest a file name. The full note is loaded by writeHtmlOf,
        // after a path has been chosen, so cancelling stays cheap.
        const store::NoteSummary summary = library.noteSummary(noteId);
        const QString path =
            chooseExportFile(parent, tr("Export Note as HTML"),
                             fileNameFor(summary.title) + QStringLiteral(".html"), tr("Web page (*.html)"));
        if (path.isEmpty())
            return false;
        const ExportPlace place = attachmentsBeside(path);
        // The page is produced while the temporary file is open. An exception from the library
        // passes through writeExport, which drops that file, and is shown by guarded.
        return writeExport(parent, path, [&](QIODevice &file) {
            return writeHtmlOf(file, library, noteId, place.folderPath, place.folderName);
        });
    });
}

bool exportNoteAsJson(QWidget *parent, store::Library &library, const QString &noteId)
{
    return guarded(parent, [&] {
        const store::Note note = library.note(noteId);
        velm::importing::NoteFile file;
        file.title = note.summary.title;
        file.document = note.document;
        file.createdAt = velm::time::parseIsoUtc(note.summary.createdAt);
        file.updatedAt = velm::time::parseIsoUtc(note.summary.updatedAt);
        file.isPinned = note.summary.pinned;
        // The file carries tag names, not ids. An id with no tag in the library is left out, and
        // sorting makes the result independent of the order in which the library lists its tags.
        for (const store::Tag &tag : library.tags()) {
            if (note.summary.tagIds.contains(tag.id))
                file.tags.append(tag.name);
        }
        std::sort(file.tags.begin(), file.tags.end());
        // A note without a location holds no object here, and the field then keeps its default.
        if (note.location.isObject())
            file.location = velm::payload::locationFromValue(note.location);
        const QString path = chooseExportFile(parent, tr("Export Note as JSON"),
                                              fileNameFor(note.summary.title) + QStringLiteral(".json"),
                                              tr("Velmora note (*.json)"));
        if (path.isEmpty())
            return false;
        // The document keeps its resource ids; no attachments go with the file.
        return writeExport(parent, path, velm::importing::writeNoteJson(file));
    });
}

bool exportNoteAsMarkdown(QWidget *parent, store::Library &library, const QString &noteId)
{
    return guarded(parent, [&] {
        const store::NoteSummary summary = library.noteSummary(noteId);
        const ColorChoiceStore &choice = markdownColorChoice();

        QDialog dialog(parent);
        dialog.setWindowTitle(tr("Export Note as Markdown"));
        auto *layout = new QVBoxLayout(&dialog);
        auto *keep = new QCheckBox(tr("Keep text colors and highlights (as inline HTML)"), &dialog);
        // Read each time the dialog opens, so a choice made in the last export shows at once.
        keep->setChecked(choice.read ? choice.read() : true);
        layout->addWidget(keep);
        auto *note = new QLabel(tr("Plain Markdown has no colors. Unchecked, colors and highlights are left "
                                   "out of the file; the text stays."),
                                &dialog);
        note->setWordWrap(true);
        // A note, not something unavailable: the disabled grey is too faint to read.
        look::markSecondary(note);
        layout->addWidget(note);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        buttons->button(QDialogButtonBox::Ok)->setText(tr("Choose Where\u2026"));
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        const bool keepColors = keep->isChecked();
        // Stored when this first dialog is accepted, so the choice is kept even if the save dialog
        // that follows is cancelled.
        if (choice.write)
            choice.write(keepColors);

        const QString path =
            chooseExportFile(parent, tr("Export Note as Markdown"),
                             fileNameFor(summary.title) + QStringLiteral(".md"), tr("Markdown (*.md)"));
        if (path.isEmpty())
            return false;
        const ExportPlace place = attachmentsBeside(path);
        // The whole text is built as an argument, before writeExport opens its file; a failure of
        // the store therefore comes before the chosen path is touched.
        return writeExport(
            parent, path,
            markdownOf(library, noteId, keepColors, place.folderPath, place.folderName).toUtf8());
    });
}

} // namespace velm::app::transfer

namespace velm::app {

QString exportFolder()
{
    // Read from the settings on each call, so the next dialog in the same run sees a folder that
    // setExportFolder has just stored.
    return QSettings()
        .value(transfer::kFolderKey, platform::startFolder(QStandardPaths::DocumentsLocation))
        .toString();
}

void setExportFolder(const QString &folder)
{
    QSettings().setValue(transfer::kFolderKey, folder);
}

} // namespace velm::app
