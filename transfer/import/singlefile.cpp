/*
 * Brings a single file into the library as a note, choosing a reader by the file's kind and
 * keeping a kind without one as an attachment. importOne is where control enters; the readers turn
 * the file into blocks, with pictures stored as resources on the way, and most of them end in
 * storeNote. Markdown and text go in two steps instead: convertText reads and converts without
 * touching the library, and storeConverted writes the outcome. Batch is shared by the files of one
 * import: it holds the picture nodes already stored and the note ids given out beforehand, both
 * looked up by canonical path. Report gathers the counts, and failures leave as exceptions for the
 * caller to handle.
 */
#include "transfer/import/fileimport.h"
#include "transfer/import/importparts.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "importing/files/sniff.h"
#include "importing/office/docx.h"
#include "importing/office/odt.h"
#include "importing/office/rtf.h"
#include "importing/office/worddoc.h"
#include "importing/files/textfiles.h"
#include "importing/html/importer.h"
#include "importing/markdown/reader.h"
#include "importing/textdecoding.h"
#include "jobs/pdfworkerclient.h"
#include "jobs/webimages.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/core/storeerror.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace velm::app::transfer {

// An image node carries the id alone, while any other kind becomes an attachment node that also
// repeats the file name. Callers can therefore pass whatever the library returned without asking
// for its kind first.
QJsonObject resourceNode(const store::Resource &resource)
{
    if (resource.kind == QLatin1String("image"))
        return QJsonObject{
            {QStringLiteral("type"), QStringLiteral("image")},
            {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), resource.id}}}};
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("attachment")},
        {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), resource.id},
                                              {QStringLiteral("filename"), resource.filename}}}};
}

// The importer sits in a function-local static and is handed out by reference, so assigning to the
// result installs one. importOne tests it before the call, since it may be empty.
NotabilityImporter &notabilityImport()
{
    static NotabilityImporter import;
    return import;
}

namespace detail {

namespace {

// importOffice puts this before a picture's name to form the key it looks references up by. A
// reference in the converted HTML finds its picture only if it equals prefix plus full name
// exactly.
const QString pictureSourcePrefix = QStringLiteral("velm-part:");
// 1.5 GiB, that is 1.5 × 1073741824 bytes, passed on in the options of the PDF worker client.
constexpr qint64 pdfHelperMemory = Q_INT64_C(1610612736);
constexpr int pdfPagesRead = 2000;

// The whole file, at most 64 MiB of it. A larger file is refused rather than cut: a note holding
// only the start of a file would pass for the whole of it.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw store::StoreError(store::StoreError::notFound, QStringLiteral("The file can't be read."));
    // The size is tested before reading so that a huge file costs no memory; the test after
    // reading covers a file that grew in between or didn't report its size.
    if (file.size() > maxTextBytes)
        throw store::StoreError(store::StoreError::invalidInput, QStringLiteral("The file is too large."));
    // One byte more than allowed is asked for, because that extra byte is what tells a file of
    // exactly maxTextBytes, which passes, from a longer one that would otherwise look complete.
    QByteArray bytes = readAtMost(file, maxTextBytes + 1);
    if (bytes.size() > maxTextBytes)
        throw store::StoreError(store::StoreError::invalidInput, QStringLiteral("The file is too large."));
    return bytes;
}

store::StoreError notConverted()
{
    return store::StoreError(store::StoreError::invalidContent, QStringLiteral("It couldn't be converted."));
}

// The title is passed apart from the file's data because some readers find a better one in the
// content. The report is changed only after importNote has returned, so a note that couldn't be
// written is neither counted nor named as the last one.
QString storeNote(store::Library &library, const FileNote &file, const QString &title,
                  const velm::blocks::BlockList &blocks, Report &report)
{
    const store::PreparedNote prepared = store::prepareNote(velm::blocks::toDocument(blocks));
    const QString id = library
                           .importNote(file.notebookId, title, prepared, file.created, file.updated, false,
                                       QJsonValue(QJsonValue::Null), file.id)
                           .id;
    ++report.notes;
    report.lastNoteId = id;
    return id;
}

// The note has the file's name as title and the stored file as its single block.
QString attachmentNote(store::Library &library, const QString &path, const FileNote &file, Report &report)
{
    const store::Resource resource = library.addFile(path);
    ++report.files;
    return storeNote(library, file, file.title, {nodeBlock(resourceNode(resource))}, report);
}

// The title works both ways: it goes in as the name to fall back on and comes out as the one the
// HTML reader settled on. Local pictures are stored before the conversion starts, so the lookups
// given to the reader find them in batch.images and needn't store files themselves.
velm::blocks::BlockList htmlPage(store::Library &library, const QString &path, const QString &html,
                                 Batch &batch, Report &report, QString *title)
{
    const QString pageFolder = QFileInfo(path).absolutePath();
    // Without a root for the batch the page's own folder takes its place, so a page imported alone
    // reaches nothing above or beside that folder.
    const QString root = batch.root.isEmpty() ? pageFolder : batch.root;
    const auto resolve = [&](const QString &reference) { return localPathOf(reference, pageFolder, root); };

    // The map's keys are canonical paths, so "a.png" and "./a.png" meet in one entry, and a
    // picture shared by several pages of the batch is stored and counted once.
    for (const QString &source : importing::htmlImageSources(html)) {
        const std::optional<QString> picture = pagePicture(source, pageFolder, root);
        if (!picture || batch.images.contains(*picture))
            continue;
        try {
            batch.images.insert(*picture, resourceNode(library.addFile(*picture)));
            ++report.files;
        } catch (const store::StoreError &) {
            // The page still comes in; the converter decides what stands in for the picture.
        }
    }
    // A picture the page carries in a "data:" address comes in as a paste of the page would bring
    // it: only image bytes of the kinds taken from the web, at most as large as a paste takes.
    QHash<QString, std::optional<QJsonObject>> carried;
    // Pictures carried in the page have no path to go by, so the address text itself is the key,
    // and the map lasts for this page alone.
    const auto carriedPicture = [&](const QString &source) -> std::optional<QJsonObject> {
        // A found entry may hold an empty optional: the address was tried before and gave no
        // picture.
        if (const auto found = carried.constFind(source); found != carried.cend())
            return *found;
        std::optional<QJsonObject> node;
        if (std::optional<webimages::DataImage> image = webimages::decodeDataUrl(source)) {
            QBuffer buffer(&image->bytes);
            // Bytes that only begin like a picture would be stored as a file no note shows.
            if (buffer.open(QIODevice::ReadOnly) && store::describeFile(buffer).kind == QLatin1String("image")) {
                try {
                    const store::Resource resource =
                        library.addResource(buffer, webimages::imageFileName(QString(), image->kind),
                                            QStringLiteral("Picture"), QString(), QString());
                    ++report.files;
                    node = resourceNode(resource);
                } catch (const store::StoreError &) {
                    // As a local picture that can't be stored: the page comes in without it.
                }
            }
        }
        // Failures are remembered as well, so an address repeated in the page is decoded and
        // stored at most once.
        carried.insert(source, node);
        return node;
    };
    // Both uses of a "data:" address are trimmed, so the test and the map key agree. For other
    // references a picture that was refused or couldn't be stored above is missing from
    // batch.images, and the reader gets nothing for it.
    const auto imageLookup = [&](const QString &reference) -> std::optional<QJsonObject> {
        if (reference.trimmed().startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
            return carriedPicture(reference.trimmed());
        const std::optional<QString> picture = resolve(reference);
        if (picture && batch.images.contains(*picture))
            return batch.images.value(*picture);
        return std::nullopt;
    };
    // Links are matched against the ids given out beforehand, not against notes in the library, so
    // a page can link to a file of the batch that is imported after it. A link to a file without
    // such an id yields nothing here.
    const auto linkLookup = [&](const QString &reference) -> std::optional<QString> {
        const std::optional<QString> target = resolve(reference);
        if (target && batch.noteIds.contains(*target))
            return ids::noteLink(ids::NoteLink{batch.noteIds.value(*target), {}});
        return std::nullopt;
    };
    importing::ImportedText imported = importing::fromHtml(html, *title, imageLookup, linkLookup);
    *title = imported.title;
    // The move is spelled out because returning a member of a local object would copy it.
    return std::move(imported.blocks);
}

// The first bytes of the file outrank its suffix in choosing the converter. Everything but a
// disguised web page is turned into HTML first and then read by the same HTML reader as a page,
// with the pictures supplied from the converter's list instead of from disk.
QString importOffice(store::Library &library, const QString &path, const FileNote &file, Batch &batch,
                     Report &report)
{
    const QByteArray head = headOf(path);
    const std::optional<importing::SniffedKind> sniffed = importing::sniff(head);
    if (sniffed == importing::SniffedKind::html) {
        // Word saves "web pages" under .doc; such a file is a page under the file's own name.
        QString pageTitle = file.title;
        // The title found in the page ends up in pageTitle and is not used: the note keeps the
        // file's name.
        const velm::blocks::BlockList blocks =
            htmlPage(library, path, readHtml(path), batch, report, &pageTitle);
        return storeNote(library, file, file.title, blocks, report);
    }

    // The suffix is the starting guess and stands when the bytes aren't recognised. A "report.doc"
    // that turns out to be a zip is read as docx and a "report.docx" that is a compound file as
    // doc, while a zip named .odt stays odt, since both newer formats are zips.
    QString format = QFileInfo(path).suffix().toLower();
    if (sniffed == importing::SniffedKind::rtf)
        format = QStringLiteral("rtf");
    else if (sniffed == importing::SniffedKind::compoundFile)
        format = QStringLiteral("doc");
    else if (sniffed == importing::SniffedKind::zip && format != QLatin1String("odt"))
        format = QStringLiteral("docx");

    office::Converted converted;
    if (format == QLatin1String("docx")) {
        converted = office::docxToHtml(path);
    } else if (format == QLatin1String("odt")) {
        converted = office::odtToHtml(path);
    } else {
        // This branch takes doc, rtf and any other suffix. A file that can't be opened or is
        // larger than maxTextBytes leaves the result as it was built, and the test of ok below
        // decides about it.
        QFile document(path);
        if (document.open(QIODevice::ReadOnly) && document.size() <= maxTextBytes) {
            const QByteArray bytes = document.readAll();
            // The RTF marker at the very start is asked for again here, so a .doc that sniffing
            // didn't recognise as RTF still reaches the RTF converter.
            converted = format == QLatin1String("doc") && !bytes.startsWith("{\\rtf")
                            ? office::wordDocToHtml(bytes)
                            : office::rtfToHtml(bytes);
        }
    }
    // Nothing has been stored up to here, so a file that fails to convert leaves the library and
    // the report as they were.
    if (!converted.ok)
        throw notConverted();

    QHash<QString, QJsonObject> pictures;
    for (const office::Picture &picture : std::as_const(converted.pictures)) {
        // QBuffer needs a byte array it can write to, and the loop's picture is const, hence the
        // local copy.
        QByteArray bytes = picture.data;
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::ReadOnly))
            continue;
        try {
            // The stored file gets the part after the last slash as its name: "media/image1.png"
            // becomes "image1.png". The key below keeps the full name, so pictures of the same
            // name in different folders stay apart.
            const store::Resource resource =
                library.addResource(buffer, picture.name.section(QLatin1Char('/'), -1),
                                    QStringLiteral("Picture"), QString(), QString());
            // A picture that can't be stored gets no entry here, so the lookup below answers
            // nothing for it and the rest of the document still comes in.
            pictures.insert(pictureSourcePrefix + picture.name, resourceNode(resource));
            ++report.files;
        } catch (const store::StoreError &) {
        }
    }
    // No link is resolved to a note, since the second lookup always answers nothing. The file's
    // name is the title to fall back on.
    importing::ImportedText imported = importing::fromHtml(
        converted.html, file.title,
        [&](const QString &reference) -> std::optional<QJsonObject> {
            if (pictures.contains(reference))
                return pictures.value(reference);
            return std::nullopt;
        },
        [](const QString &) -> std::optional<QString> { return std::nullopt; });
    // The original follows the text as an attachment, except for RTF, which comes in as text and
    // pictures alone. It is added after the conversion, so a file refused above was not stored by
    // this function.
    if (format != QLatin1String("rtf")) {
        const store::Resource original = library.addFile(path);
        ++report.files;
        imported.blocks.push_back(nodeBlock(resourceNode(original)));
    }
    return storeNote(library, file, imported.title, imported.blocks, report);
}

// The PDF is stored before its text is read, because the kind the library gives it decides whether
// there is text to look for.
QString importPdf(store::Library &library, const QString &path, const FileNote &file, Report &report)
{
    const store::Resource pdf = library.addFile(path);
    ++report.files;
    velm::blocks::BlockList blocks;
    // A file the library doesn't class as a PDF isn't handed to the worker, and the note then
    // holds just the stored file.
    if (pdf.kind == QLatin1String("pdf")) {
        jobs::PdfWorkerClient client(QString(), jobs::PdfWorkerClient::Options{15000, 15000, pdfHelperMemory});
        const QStringList pages = jobs::pdfPageTexts(client, path, pdfPagesRead);
        // The worker serves this one file and is stopped as soon as the page texts are here,
        // before the note is built and written.
        client.stop();
        blocks = importing::fromPdfText(pages, file.title).blocks;
    }
    // The text first, the PDF itself at the end; a PDF whose text can't be read comes alone.
    blocks.push_back(nodeBlock(resourceNode(pdf)));
    return storeNote(library, file, file.title, blocks, report);
}

// A file that doesn't hold a note in the expected JSON form is no error: the bytes already read
// are decoded as plain text and make an ordinary note.
QString importNoteFile(store::Library &library, const QString &path, const FileNote &file, Report &report)
{
    // Over the cap (or unreadable) the file is refused here, and the import keeps it whole as an
    // attachment, named among those kept so.
    const QByteArray bytes = readBytes(path);
    const importing::NoteFileResult read = importing::readNoteJson(bytes);
    // storeNoteFile receives the report itself, so nothing is counted on this path.
    if (read.note)
        return storeNoteFile(library, *read.note, file.notebookId, report);
    const importing::ImportedText text = importing::fromPlainText(importing::decodeText(bytes), file.title);
    return storeNote(library, file, text.title, text.blocks, report);
}

} // namespace

QString readText(const QString &path)
{
    return importing::decodeText(readBytes(path));
}

QString readHtml(const QString &path)
{
    // Two limits apply to a page: readBytes counts the bytes of the file, the test below the
    // UTF-16 units of the decoded text. A page can pass the first and still fail the second.
    QString html = importing::decodeHtml(readBytes(path));
    // The HTML reader reads no page longer than a paste it takes: such a page is refused, not
    // made an empty note.
    if (html.size() > velm::html::maxHtmlLength)
        throw store::StoreError(store::StoreError::invalidInput, QStringLiteral("The file is too large."));
    return html;
}

// Reads from the current position until the limit, the end of the data or an error. An error looks
// like the end here: the caller gets what was read so far.
QByteArray readAtMost(QIODevice &device, qint64 limit)
{
    constexpr qint64 smallestRead = 65536;
    // A sequential device can't tell its size, so nothing is expected of it and it is read in
    // steps of 64 KiB. The lower bound of zero covers a position beyond the end.
    const qint64 expected = device.isSequential() ? 0 : std::max<qint64>(device.size() - device.pos(), 0);
    QByteArray bytes;
    // With a file of 100000 bytes and a higher limit, the first round asks for 100001 bytes. If
    // that brings all 100000, the second asks for at least a byte more, raised to 65536 within the
    // limit, gets none and ends the loop.
    while (bytes.size() < limit) {
        // What the file says it holds, plus one byte to see whether it grew, in one read.
        const qint64 wanted =
            std::min(limit - bytes.size(), std::max(expected + 1 - bytes.size(), smallestRead));
        const qsizetype before = bytes.size();
        // The array is grown first so the device can write straight into it, then cut back to what
        // really came. A result of -1 counts as zero in that cut, which removes the unused room.
        bytes.resize(before + qsizetype(wanted));
        const qint64 got = device.read(bytes.data() + before, wanted);
        bytes.resize(before + qsizetype(std::max<qint64>(got, 0)));
        if (got <= 0)
            break;
    }
    return bytes;
}

// A file that can't be opened gives empty bytes instead of an error, so callers pass the result to
// sniff without a check of their own.
QByteArray headOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(headBytes);
}

// Gives the real path of a file that a page or note refers to, provided it lies below the root.
// With the root "/notes", "../b.png" seen from "/notes/a" becomes "/notes/b.png", while
// "../../b.png" leads outside and gives nothing.
std::optional<QString> localPathOf(const QString &reference, const QString &baseFolder, const QString &root)
{
    const std::optional<QString> relative = importing::localReference(reference);
    if (!relative)
        return std::nullopt;
    // Canonical paths have links and ".." resolved, so the comparison below is made on the real
    // places of both. The call gives an empty string for a file that doesn't exist, which is how
    // missing targets drop out.
    const QString file = QFileInfo(QDir(baseFolder).filePath(*relative)).canonicalFilePath();
    const QString rootPath = QFileInfo(root).canonicalFilePath();
    if (file.isEmpty() || rootPath.isEmpty())
        return std::nullopt;
    // The separator belongs to the comparison: without it "/notes-old/b.png" would count as lying
    // below "/notes".
    if (!file.startsWith(rootPath + QLatin1Char('/')) && !file.startsWith(rootPath + QLatin1Char('\\')))
        return std::nullopt;
    return file;
}

std::optional<QString> pagePicture(const QString &reference, const QString &baseFolder, const QString &root)
{
    std::optional<QString> file = localPathOf(reference, baseFolder, root);
    // The content decides, not the suffix. The root check comes first, so a file outside the root
    // isn't opened to be sniffed.
    if (file && importing::sniff(headOf(*file)) != importing::SniffedKind::image)
        return std::nullopt;
    return file;
}

velm::blocks::Block nodeBlock(const QJsonObject &node)
{
    velm::blocks::Block block;
    block.kind = velm::blocks::BlockKind::node;
    block.node = node;
    return block;
}

// Collects what the file system knows about the note to be made; the converters may later replace
// the title but not the times or the id.
FileNote fileNoteOf(const QString &path, const QString &notebookId, const QHash<QString, QString> &noteIds)
{
    const QFileInfo info(path);
    const QDateTime born = info.birthTime();
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    FileNote note;
    note.title = info.completeBaseName();
    // Not every file system records when a file was made; the time of the last change stands in
    // then.
    note.created = born.isValid() ? born.toMSecsSinceEpoch() : modified;
    // A copied file can be younger than its last change: made at 2000 and changed at 1000, it gets
    // 2000 for both, so a note isn't updated before it was created.
    note.updated = std::max(note.created, modified);
    // The canonical path is the key here just as in the link lookup of htmlPage, so a link made
    // there leads to the id this note receives. A file without an entry gets an empty id.
    note.id = noteIds.value(info.canonicalFilePath());
    note.notebookId = notebookId;
    return note;
}

QSet<QString> markdownPictures(const QString &text, const QString &baseFolder, const QString &root)
{
    QSet<QString> pictures;
    // The reader is run just for its calls to the picture callback; the text it makes is dropped.
    // Answering nothing stores no picture, and the set joins different spellings of one file.
    importing::fromMarkdown(text, QString(), [&](const QString &source, const QString &) -> std::optional<QJsonObject> {
        if (const std::optional<QString> picture = pagePicture(source, baseFolder, root))
            pictures.insert(*picture);
        return std::nullopt;
    });
    return pictures;
}

// Reads the file but uses neither the library nor the batch, which is what lets TextConversions
// call it from several threads at once. Whatever must be written is left to storeConverted.
ConvertedText convertText(const QString &path, FileKind kind, const QString &notebookId,
                          const QHash<QString, QString> &noteIds, const QString &root)
{
    ConvertedText converted;
    converted.file = fileNoteOf(path, notebookId, noteIds);
    converted.fileName = QFileInfo(path).fileName();
    const QString source = readText(path);
    const QString folder = QFileInfo(path).absolutePath();
    // Pictures beside the file or below its root stand by their index until they are stored; only
    // files that are pictures, inside the root by their real path, are taken.
    const auto picture = [&](const QString &reference, const QString &alt) -> std::optional<QJsonObject> {
        const std::optional<QString> file = pagePicture(reference, folder, root.isEmpty() ? folder : root);
        if (!file)
            return std::nullopt;
        // A file used again keeps its first index: references to a.png, b.png and a.png give "0",
        // "1" and "0", with two paths in the list.
        qsizetype index = converted.pictures.indexOf(*file);
        if (index < 0) {
            index = converted.pictures.size();
            converted.pictures.append(*file);
        }
        // The index stands where a resource id belongs, so these blocks must go through
        // withStoredPictures before they are stored.
        QJsonObject attrs{{QStringLiteral("resourceId"), QString::number(index)}};
        if (!alt.isEmpty())
            attrs.insert(QStringLiteral("alt"), alt);
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("image")}, {QStringLiteral("attrs"), attrs}};
    };
    importing::ImportedText text = kind == FileKind::markdown
                                       ? importing::fromMarkdown(source, converted.file.title, picture)
                                       : importing::fromPlainText(source, converted.file.title);
    converted.title = text.title;
    // Without pictures the note can be made ready here, off the writing thread. With pictures the
    // blocks have to wait, because their final ids aren't known yet. Either the note or the blocks
    // are filled, and storeConverted tells the cases apart by the note.
    if (converted.pictures.isEmpty())
        converted.note = store::readableNote(velm::blocks::toDocument(text.blocks));
    else
        converted.blocks = std::move(text.blocks);
    // Judged by the length of the decoded text; a plain text file isn't flagged, whatever its
    // length.
    converted.keptAsPlainText = kind == FileKind::markdown && source.size() > velm::markdown::kMaxTextLength;
    return converted;
}

namespace {

// The blocks with their pictures stored: each stands as the stored picture's node with its own
// alternative text, or, when it can't be stored, as that text.
velm::blocks::BlockList withStoredPictures(store::Library &library, const ConvertedText &converted, Batch &batch,
                                           Report &report)
{
    // Runs parallel to converted.pictures: a picture that couldn't be stored still takes its place
    // as an empty entry, or the indexes in the blocks would point at the wrong pictures.
    QList<std::optional<QJsonObject>> stored;
    for (const QString &path : converted.pictures) {
        // A picture stored for an earlier file of the batch is reused and not counted again.
        if (!batch.images.contains(path)) {
            try {
                batch.images.insert(path, resourceNode(library.addFile(path)));
                ++report.files;
            } catch (const store::StoreError &) {
            }
        }
        stored.append(batch.images.contains(path) ? std::optional<QJsonObject>(batch.images.value(path))
                                                  : std::nullopt);
    }
    velm::blocks::BlockList blocks;
    blocks.reserve(converted.blocks.size());
    for (velm::blocks::Block block : converted.blocks) {
        if (block.kind != velm::blocks::BlockKind::node || block.objectType() != QLatin1String("image")) {
            blocks.push_back(std::move(block));
            continue;
        }
        const QJsonObject attrs = block.node.value(QLatin1String("attrs")).toObject();
        const qsizetype index = attrs.value(QLatin1String("resourceId")).toString().toLongLong();
        const QString alt = attrs.value(QLatin1String("alt")).toString();
        // An index outside the list is treated like a picture that couldn't be stored.
        const std::optional<QJsonObject> node = index >= 0 && index < stored.size() ? stored.at(index) : std::nullopt;
        if (node) {
            // The stored node is shared through the batch, so this block's alternative text goes
            // into a copy. The attributes come out of the object by value as well and must be put
            // back after the change.
            QJsonObject picture = *node;
            QJsonObject pictureAttrs = picture.value(QLatin1String("attrs")).toObject();
            if (!alt.isEmpty())
                pictureAttrs.insert(QStringLiteral("alt"), alt);
            picture.insert(QStringLiteral("attrs"), pictureAttrs);
            block.node = picture;
            blocks.push_back(std::move(block));
        } else if (!alt.isEmpty()) {
            // The replacement paragraph takes over the block's nesting, continuation and check
            // state, so it stays where the picture stood, in a list for instance. A picture with
            // no alternative text leaves nothing behind.
            velm::blocks::Block text = importing::paragraphBlock(alt);
            text.levels = block.levels;
            text.continuation = block.continuation;
            text.checked = block.checked;
            blocks.push_back(std::move(text));
        }
    }
    // If the only block was a picture that couldn't be stored and had no text, the list would be
    // empty; the note gets an empty paragraph instead.
    if (blocks.empty())
        blocks.push_back(importing::paragraphBlock(QString()));
    return blocks;
}

} // namespace

QString storeConverted(store::Library &library, const ConvertedText &converted, Batch &batch, Report &report)
{
    const FileNote &file = converted.file;
    // No ready note means the text has pictures, which are stored now, ahead of the note that
    // refers to them.
    if (!converted.note) {
        const QString id = storeNote(library, file, converted.title,
                                     withStoredPictures(library, converted, batch, report), report);
        if (converted.keptAsPlainText)
            report.keptAsPlainText.append(converted.fileName);
        return id;
    }
    // The prepared note takes another way into the library than storeNote does, so the counting is
    // repeated here, again after the write has succeeded.
    const QString id = store::importReadableNote(library, file.notebookId, converted.title, *converted.note,
                                                 file.created, file.updated, false, QJsonValue(QJsonValue::Null),
                                                 file.id);
    ++report.notes;
    report.lastNoteId = id;
    if (converted.keptAsPlainText)
        report.keptAsPlainText.append(converted.fileName);
    return id;
}

// Returns the id of the note made. For Markdown and text this runs both steps in a row on the
// caller's thread.
QString importOne(store::Library &library, const QString &path, FileKind kind, const QString &notebookId,
                  Batch &batch, Report &report)
{
    if (kind == FileKind::markdown || kind == FileKind::text)
        return storeConverted(library, convertText(path, kind, notebookId, batch.noteIds, batch.root), batch, report);
    const FileNote file = fileNoteOf(path, notebookId, batch.noteIds);
    switch (kind) {
    case FileKind::markdown:
    case FileKind::text:
        break;
    case FileKind::html: {
        // An HTML file may take its title from the page, unlike a web page saved under an office
        // suffix.
        QString title = file.title;
        const velm::blocks::BlockList blocks = htmlPage(library, path, readHtml(path), batch, report, &title);
        return storeNote(library, file, title, blocks, report);
    }
    case FileKind::noteJson:
        return importNoteFile(library, path, file, report);
    case FileKind::office:
        return importOffice(library, path, file, batch, report);
    case FileKind::pdf:
        return importPdf(library, path, file, report);
    case FileKind::notability: {
        if (!notabilityImport())
            throw std::runtime_error("Notability packages can't be read in this build");
        const NotabilityImported imported = notabilityImport()(library, path, file.notebookId, file.title);
        // An importer that names a separate note for files has made two notes. The id returned and
        // reported as the last one is still that of the main note.
        report.notes += imported.filesNoteId.isEmpty() ? 1 : 2;
        report.files += imported.files;
        report.unreadable += imported.unreadable;
        report.lastNoteId = imported.noteId;
        return imported.noteId;
    }
    // These kinds have no conversion here, so they leave the switch and are kept whole as
    // attachments.
    case FileKind::enex:
    case FileKind::image:
    case FileKind::folder:
    case FileKind::zip:
    case FileKind::other:
        break;
    }
    return attachmentNote(library, path, file, report);
}

} // namespace detail

} // namespace velm::app::transfer
