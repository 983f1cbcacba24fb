/*
 * Reads an ENEX export as a stream and hands over its notes one at a time. read opens the file;
 * Reader::run feeds it in chunks through InputFilter into QXmlStreamReader and passes the tokens
 * on. Start tags push onto the path and open notes, resources, tasks and sinks; characters go to
 * the text buffer or, inside data, to the sink; end tags let noteRule or taskRule store the
 * result. Data must finish before its resource closes, and a resource before its note. The
 * remaining functions clean dates and file names.
 */
#include "importing/enex/reader.h"

#include "document/text.h"
#include "document/timecodec.h"
#include "transfer/archive/timezones.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QTimeZone>
#include <QUuid>
#include <QXmlStreamReader>

#include <cstring>

namespace velm::enex {

namespace {

constexpr qint64 chunkBytes = 262144;
// The longest stretch of character data, in bytes, that InputFilter lets through before it looks
// for a place to cut, which keeps the reader from gathering a huge attachment into one token.
constexpr qint64 cdataPiece = 1048576;
constexpr qint64 longestTitle = 1000;
constexpr qint64 longestTag = 200;
// Measured in UTF-8 bytes by utf8Length, unlike the limits for titles and tags, which count
// grapheme clusters.
constexpr qint64 longestFileNameBytes = 200;
constexpr qint64 firstSecond = Q_INT64_C(-62135596800);
constexpr qint64 lastSecond = Q_INT64_C(253402300799);
const QString octetStream = QStringLiteral("application/octet-stream");
const QString damagedText = QStringLiteral("the file ends early or is damaged");
const QString entitiesText = QStringLiteral("the file declares entities of its own, which are not read");

// Counts the bytes without encoding anything: "a" is 1, "é" 2, "€" 3, and a surrogate pair 4 for
// its two units. A surrogate without its partner counts as 3.
qint64 utf8Length(QStringView text)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// The base64 of one data element decoded into its file while the MD5 runs along.
struct DataSink {
    QFile file;
    QCryptographicHash md5{QCryptographicHash::Md5};
    qint64 count = 0;
    // Base64 characters still waiting to be decoded; between pieces at most three remain, too few
    // for a whole quad.
    QByteArray pending;
    bool tooLarge = false;
};

// Carries a decoded file from the end of its data element to the end of the resource around it,
// where closeResource picks it up.
struct FinishedData {
    QString path;
    QString md5;
    qint64 size = 0;
};

struct OpenResource {
    QString mime = octetStream;
    std::optional<QString> fileName;
};

// State for one pass over one file. takeNote is held by reference, so the function given must live
// until run returns.
class Reader {
public:
    Reader(const QString &folder, qint64 maxResource, qint64 maxText, const std::function<void(Note &&)> &takeNote)
        : folder(folder), maxResource(maxResource), maxText(maxText), takeNote(takeNote)
    {
    }

    ReadResult run(QFile &input);

private:
    void startElement(const QString &name);
    void endElement();
    void characters(QStringView text);
    void noteRule(const QString &name, const QString &parent, const QString &trimmed);
    void taskRule(const QString &name, const QString &parent, const QString &trimmed);
    void openSink();
    void feedSink(QStringView text);
    QByteArray decodePiece(QByteArray &&piece);
    void finishSink();
    void closeResource();

    const QString folder;
    const qint64 maxResource;
    const qint64 maxText;
    const std::function<void(Note &&)> &takeNote;

    qint64 notesHandedOver = 0;
    bool exportMet = false;
    bool rootClosed = false;
    // Names of the open elements, outermost first; the rules take an element's parent from here.
    QStringList path;
    std::optional<Note> note;
    // Text of the current element since the last tag. Start and end tags both clear it, so text
    // standing before a child element is not kept for the parent.
    QString text;
    qint64 textBytes = 0;
    bool overflow = false;
    // Set when the reader meets an entity it can't resolve. The rest of the text up to the next
    // tag is then ignored: "a&x;b" keeps "a".
    bool entity = false;
    std::optional<OpenResource> resource;
    std::unique_ptr<DataSink> sink;
    std::optional<FinishedData> lastData;
    std::optional<Task> task;
    // The three parts of a due date can come in any order, so they are kept as text and combined
    // when the task closes.
    std::optional<QString> dueText;
    std::optional<QString> dueOption;
    std::optional<QString> zoneText;
};

ReadResult Reader::run(QFile &input)
{
    QDir().mkpath(folder);
    QXmlStreamReader xml;
    // With namespaces off, an undeclared prefix is no error, and element names are compared just
    // as they are written.
    xml.setNamespaceProcessing(false);
    InputFilter filter;
    ReadResult result;
    bool refused = false;
    for (;;) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (xml.hasError()) {
            // For QXmlStreamReader this error means that it has run out of data, and it can go on
            // after addData. The first turn ends up here too, since the reader starts empty.
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                const QByteArray chunk = input.read(chunkBytes);
                if (!chunk.isEmpty()) {
                    xml.addData(filter.filter(chunk));
                    continue;
                }
                // The input is used up, so what counts is whether the root element was closed
                // before that.
                result.complete = rootClosed;
            } else {
                result.complete = false;
                result.message = xml.errorString();
            }
            break;
        }
        switch (token) {
        case QXmlStreamReader::StartElement:
            startElement(xml.qualifiedName().toString());
            break;
        case QXmlStreamReader::EndElement:
            endElement();
            break;
        case QXmlStreamReader::Characters:
            characters(xml.text());
            break;
        case QXmlStreamReader::EntityReference:
            entity = true;
            break;
        case QXmlStreamReader::DTD:
            // The reader would expand what an internal subset declares; an export never needs it.
            if (!xml.entityDeclarations().isEmpty() || xml.text().contains(QLatin1String("<!ENTITY")))
                refused = true;
            break;
        default:
            break;
        }
        if (refused || token == QXmlStreamReader::EndDocument) {
            result.complete = !refused;
            break;
        }
    }
    // A file that breaks off inside a data element leaves the sink open. Finishing it closes the
    // file, and removes it when nothing was decoded.
    if (sink)
        finishSink();
    if (refused) {
        result.status = ReadStatus::notAnExport;
        result.message = entitiesText;
        return result;
    }
    if (!exportMet) {
        result.status = ReadStatus::notAnExport;
        return result;
    }
    // Damage fails the whole read just when no note had been handed over yet. If the file breaks
    // in its third note, the first two stand, and the result is ok with complete left false.
    if (!result.complete && notesHandedOver == 0) {
        result.status = ReadStatus::damaged;
        if (result.message.isEmpty())
            result.message = damagedText;
        return result;
    }
    result.status = ReadStatus::ok;
    return result;
}

void Reader::startElement(const QString &name)
{
    path.append(name);
    text.clear();
    textBytes = 0;
    overflow = false;
    entity = false;
    if (name == QLatin1String("en-export")) {
        exportMet = true;
    } else if (name == QLatin1String("note") && path.size() == 2 && path.constFirst() == QLatin1String("en-export")) {
        // A note opens directly below the root and nowhere else; since path already holds the new
        // name, that means a size of 2.
        note = Note();
    } else if (name == QLatin1String("resource") && note) {
        resource = OpenResource();
    } else if (name == QLatin1String("data") && resource) {
        openSink();
    } else if (name == QLatin1String("task") && note) {
        // The parts of the due date are reset along with the task, or a task without a date would
        // take over the one before it.
        task = Task();
        dueText.reset();
        dueOption.reset();
        zoneText.reset();
    }
}

void Reader::characters(QStringView piece)
{
    // Inside a data element the text goes straight to the file, so attachments don't count against
    // maxText; they have their own limit in decodePiece.
    if (sink) {
        feedSink(piece);
        return;
    }
    if (entity)
        return;
    const qint64 length = utf8Length(piece);
    // A piece that doesn't fit is refused whole, and so is everything after it up to the next tag.
    // With a limit of 10, "abcdef" followed by "ghijkl" would make 12, so "abcdef" is kept and
    // overflow is set.
    if (overflow || textBytes + length > maxText) {
        overflow = true;
        return;
    }
    text.append(piece);
    textBytes += length;
}

void Reader::endElement()
{
    if (path.isEmpty())
        return;
    const QString name = path.constLast();
    const QString parent = path.size() >= 2 ? path.at(path.size() - 2) : QString();
    const QString trimmed = text.trimmed();
    // While a task is open it gets all end tags, because tasks share names such as title and
    // created with the note around them.
    if (task)
        taskRule(name, parent, trimmed);
    else
        noteRule(name, parent, trimmed);
    path.removeLast();
    if (path.isEmpty())
        rootClosed = true;
    text.clear();
    textBytes = 0;
    overflow = false;
    entity = false;
}

void Reader::noteRule(const QString &name, const QString &parent, const QString &trimmed)
{
    // data and resource come before the check for an open note, so that a sink or resource is
    // closed whatever else is going on.
    if (name == QLatin1String("data")) {
        if (sink)
            finishSink();
        return;
    }
    if (name == QLatin1String("resource")) {
        if (resource)
            closeResource();
        return;
    }
    if (name == QLatin1String("mime") && parent == QLatin1String("resource")) {
        if (resource)
            resource->mime = trimmed.toLower();
        return;
    }
    if (name == QLatin1String("file-name") && parent == QLatin1String("resource-attributes")) {
        if (resource)
            resource->fileName = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        return;
    }
    if (!note)
        return;
    if (name == QLatin1String("note")) {
        // The note is moved out and the member cleared before the callback runs, so the reader
        // holds no finished note while the next one is read.
        Note done = std::move(*note);
        note.reset();
        ++notesHandedOver;
        takeNote(std::move(done));
    } else if (parent == QLatin1String("note")) {
        if (name == QLatin1String("title")) {
            note->title = velm::text::truncateGraphemes(trimmed, longestTitle);
        } else if (name == QLatin1String("created")) {
            note->created = parseDate(trimmed);
        } else if (name == QLatin1String("updated")) {
            note->updated = parseDate(trimmed);
        } else if (name == QLatin1String("tag")) {
            if (!trimmed.isEmpty())
                note->tags.append(velm::text::truncateGraphemes(trimmed, longestTag));
        } else if (name == QLatin1String("content")) {
            // Two limits meet here: overflow counts UTF-8 bytes, and longestContent counts UTF-16
            // units. Cut-off markup would be of no use, so the content is emptied and flagged,
            // while a title that overflows keeps what fitted.
            if (overflow || text.size() > longestContent) {
                note->content.clear();
                note->contentTooLarge = true;
            } else {
                // Content is taken as it stands; the other fields use the trimmed text.
                note->content = text;
            }
        }
    } else if (parent == QLatin1String("note-attributes")) {
        if (name == QLatin1String("source-url"))
            note->sourceUrl = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
        else if (name == QLatin1String("latitude"))
            note->latitude = velm::text::parseNumber(trimmed);
        else if (name == QLatin1String("longitude"))
            note->longitude = velm::text::parseNumber(trimmed);
    }
}

void Reader::taskRule(const QString &name, const QString &parent, const QString &trimmed)
{
    // Elements nested deeper in a task can carry the same names, so title, dates and time zone are
    // accepted as direct children and not from further down.
    const bool inTask = parent == QLatin1String("task");
    if (name == QLatin1String("task")) {
        task->due = dueDate(dueText, dueOption, zoneText);
        // A task without a title is dropped here. The reset below then sends the following end
        // tags back to noteRule.
        if (!task->title.isEmpty() && note)
            note->tasks.push_back(*task);
        task.reset();
    } else if (name == QLatin1String("title") && inTask) {
        task->title = velm::text::truncateGraphemes(trimmed, longestTitle);
    } else if (name == QLatin1String("taskStatus")) {
        task->completed = trimmed.toLower() == QLatin1String("completed");
    } else if (name == QLatin1String("taskFlag")) {
        task->flagged = trimmed.toLower() == QLatin1String("true");
    } else if (name == QLatin1String("created") && inTask) {
        task->created = parseDate(trimmed);
    } else if (name == QLatin1String("updated") && inTask) {
        task->updated = parseDate(trimmed);
    } else if (name == QLatin1String("dueDate")) {
        dueText = trimmed;
    } else if (name == QLatin1String("dueDateUIOption")) {
        dueOption = trimmed.toLower();
    } else if (name == QLatin1String("timeZone") && inTask) {
        zoneText = trimmed;
    } else if (name == QLatin1String("taskGroupNoteLevelID")) {
        task->groupId = trimmed.toLower();
    } else if (name == QLatin1String("reminderDate")) {
        if (const std::optional<qint64> at = parseDate(trimmed))
            task->reminders.push_back(*at);
    }
}

void Reader::openSink()
{
    // A new UUID folder for each data element keeps two attachments called "scan.pdf" in one
    // export from overwriting each other.
    const QString subfolder =
        QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!QDir().mkpath(subfolder))
        return;
    // The name is provisional: when data comes before mime and file-name, this is the default for
    // an unknown type, and closeResource renames the file later.
    const QString name = safeFileName(resource->fileName, defaultFileName(resource->mime));
    auto opened = std::make_unique<DataSink>();
    opened->file.setFileName(QDir(subfolder).filePath(name));
    if (!opened->file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    if (sink)
        sink->file.close();
    sink = std::move(opened);
}

void Reader::feedSink(QStringView piece)
{
    if (sink->tooLarge)
        return;
    QByteArray &pending = sink->pending;
    appendBase64Characters(pending, piece);
    // Four base64 characters make three bytes, so whole quads alone can be decoded on their own.
    // With 10 characters waiting, 8 are decoded and 2 stay for the next piece.
    const qsizetype whole = pending.size() - pending.size() % 4;
    if (whole == 0)
        return;
    // The whole quads are decoded where they stand and the buffer comes back for the next piece,
    // so a resource costs no allocation a piece; the at most three characters left over wait.
    char rest[4];
    const qsizetype restCount = pending.size() - whole;
    // The leftover characters are saved first, since decoding reuses the buffer they stand in.
    std::memcpy(rest, pending.constData() + whole, size_t(restCount));
    pending.truncate(whole);
    pending = decodePiece(std::move(pending));
    // Truncating to zero empties the buffer but keeps its memory for the next piece.
    pending.truncate(0);
    pending.append(rest, restCount);
}

QByteArray Reader::decodePiece(QByteArray &&piece)
{
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(std::move(piece), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return {};
    // The size is added and tested before anything is written, so the file can't grow past
    // maxResource. Once it would, tooLarge makes feedSink ignore the rest and finishSink delete
    // the file.
    sink->count += decoded.decoded.size();
    if (sink->count > maxResource) {
        sink->tooLarge = true;
        return {};
    }
    sink->md5.addData(decoded.decoded);
    sink->file.write(decoded.decoded);
    return std::move(decoded.decoded);
}

void Reader::finishSink()
{
    if (!sink->pending.isEmpty() && !sink->tooLarge) {
        QByteArray last = std::move(sink->pending);
        // Exports may leave out the padding at the end, and the decoder is given whole quads: a
        // leftover "QQ" becomes "QQ==" and yields one byte, "QUI" becomes "QUI=" and yields two.
        while (last.size() % 4 != 0)
            last.append('=');
        sink->pending = QByteArray();
        decodePiece(std::move(last));
    }
    sink->file.close();
    // A file that is too large or empty sets no lastData, which is how closeResource learns that
    // there is nothing to import.
    if (sink->tooLarge || sink->count == 0)
        sink->file.remove();
    else
        lastData = FinishedData{sink->file.fileName(), QString::fromLatin1(sink->md5.result().toHex()), sink->count};
    sink.reset();
}

void Reader::closeResource()
{
    // By now mime and file-name have been read, whatever their order, so the name is worked out
    // again. Data first written under a default name becomes "Image.png" once the type turns out
    // to be image/png.
    const QString name = safeFileName(resource->fileName, defaultFileName(resource->mime));
    if (lastData && note) {
        QString stored = lastData->path;
        const QFileInfo info(stored);
        if (info.fileName() != name) {
            const QString renamed = info.dir().filePath(name);
            // If the rename fails, the file keeps its provisional name and the note still gets it,
            // since stored changes on success alone.
            if (QFile::rename(stored, renamed))
                stored = renamed;
        }
        note->resources.push_back(Resource{stored, lastData->md5, resource->mime, resource->fileName, lastData->size});
    } else if (note) {
        // Without decoded data just the name is recorded, and noteBlocks turns it into a "Not
        // imported" line.
        note->notImported.append(name);
    }
    // Both are cleared, so the next resource can't pick up the data of this one.
    lastData.reset();
    resource.reset();
}

// Asked before the system's MIME database, so these types get the same extension on every machine.
// The keys are lower case, as is the type that noteRule stores.
const QHash<QString, QString> &extensions()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("image/png"), QStringLiteral("png")},
        {QStringLiteral("image/jpeg"), QStringLiteral("jpeg")},
        {QStringLiteral("image/jpg"), QStringLiteral("jpeg")},
        {QStringLiteral("image/gif"), QStringLiteral("gif")},
        {QStringLiteral("image/heic"), QStringLiteral("heic")},
        {QStringLiteral("image/heif"), QStringLiteral("heif")},
        {QStringLiteral("image/tiff"), QStringLiteral("tiff")},
        {QStringLiteral("image/webp"), QStringLiteral("webp")},
        {QStringLiteral("image/bmp"), QStringLiteral("bmp")},
        {QStringLiteral("image/svg+xml"), QStringLiteral("svg")},
        {QStringLiteral("application/pdf"), QStringLiteral("pdf")},
        {QStringLiteral("text/plain"), QStringLiteral("txt")},
        {QStringLiteral("text/html"), QStringLiteral("html")},
        {QStringLiteral("text/csv"), QStringLiteral("csv")},
        {QStringLiteral("text/markdown"), QStringLiteral("md")},
        {QStringLiteral("application/json"), QStringLiteral("json")},
        {QStringLiteral("application/zip"), QStringLiteral("zip")},
        {QStringLiteral("application/rtf"), QStringLiteral("rtf")},
        {QStringLiteral("audio/mpeg"), QStringLiteral("mp3")},
        {QStringLiteral("audio/mp4"), QStringLiteral("m4a")},
        {QStringLiteral("audio/x-m4a"), QStringLiteral("m4a")},
        {QStringLiteral("audio/wav"), QStringLiteral("wav")},
        {QStringLiteral("audio/x-wav"), QStringLiteral("wav")},
        {QStringLiteral("audio/aac"), QStringLiteral("aac")},
        {QStringLiteral("video/mp4"), QStringLiteral("mp4")},
        {QStringLiteral("video/quicktime"), QStringLiteral("mov")},
        {QStringLiteral("application/msword"), QStringLiteral("doc")},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
         QStringLiteral("docx")},
        {QStringLiteral("application/vnd.ms-excel"), QStringLiteral("xls")},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"), QStringLiteral("xlsx")},
        {QStringLiteral("application/vnd.ms-powerpoint"), QStringLiteral("ppt")},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
         QStringLiteral("pptx")},
    };
    return table;
}

bool becomesHyphen(char32_t c)
{
    // The listed characters are path separators, the colon and line breaks. U+2028 and U+2029 need
    // naming because Unicode files them as separators, not under the control and format categories
    // tested below. Those catch, for example, U+202E, which can make a name read backwards.
    switch (c) {
    case 0x00: case '/': case ':': case '\\': case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x85: case 0x2028: case 0x2029:
        return true;
    default: {
        const QChar::Category category = QChar::category(c);
        return category == QChar::Other_Control || category == QChar::Other_Format;
    }
    }
}

} // namespace

ReadResult read(const QString &path, const QString &resourceFolder, qint64 maxResourceBytes, qint64 maxTextBytes)
{
    // Gathers the notes for callers that want them all at once. They are passed on when the status
    // is ok, which includes a damaged file that yielded at least one note.
    std::vector<Note> notes;
    ReadResult result = read(path, resourceFolder, maxResourceBytes, maxTextBytes,
                             [&notes](Note &&note) { notes.push_back(std::move(note)); });
    if (result.status == ReadStatus::ok)
        result.notes = std::move(notes);
    return result;
}

ReadResult read(const QString &path, const QString &resourceFolder, qint64 maxResourceBytes, qint64 maxTextBytes,
                const std::function<void(Note &&)> &takeNote)
{
    QFile input(path);
    // A file that can't be opened gives a ReadResult with its default values, and takeNote is not
    // called.
    if (!input.open(QIODevice::ReadOnly))
        return {};
    Reader reader(resourceFolder, maxResourceBytes, maxTextBytes, takeNote);
    return reader.run(input);
}

// Accepts exactly the form "20240131T093000Z": eight digits, T, six digits, Z. The result is in
// milliseconds, as dueDate's comparison relies on.
std::optional<qint64> parseDate(const QString &text)
{
    const QByteArray bytes = text.trimmed().toUtf8();
    if (bytes.size() != 16 || bytes.at(8) != 'T' || bytes.at(15) != 'Z')
        return std::nullopt;
    const auto number = [&](int from, int count) -> int {
        int value = 0;
        for (int i = from; i < from + count; ++i) {
            const char c = bytes.at(i);
            // Any character but an ASCII digit gives -1, which fails the range checks below. At
            // most four digits are read, so the value can't overflow.
            if (c < '0' || c > '9')
                return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    };
    const int year = number(0, 4);
    const int month = number(4, 2);
    const int day = number(6, 2);
    const int hour = number(9, 2);
    const int minute = number(11, 2);
    int second = number(13, 2);
    // The day is checked against 31 whatever the month; the finished date then goes through
    // parseIsoUtc, whose answer is returned as it is.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    // A leap second is allowed in but moved back by one: 20161231T235960Z is read as 23:59:59.
    if (second == 60)
        second = 59;
    return velm::time::parseIsoUtc(QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour,
                                                     minute, second));
}

std::optional<velm::tasks::TaskDate> dueDate(const std::optional<QString> &dueText,
                                             const std::optional<QString> &option,
                                             const std::optional<QString> &zone)
{
    if (!dueText)
        return std::nullopt;
    const std::optional<qint64> at = parseDate(*dueText);
    // The bounds are in seconds and the parsed time in milliseconds, hence the factor. Both ends
    // are allowed.
    if (!at || *at < firstSecond * 1000 || *at > lastSecond * 1000)
        return std::nullopt;
    // A missing or unknown zone falls back to the one this computer uses.
    const QString zoneId = zone && velm::archive::isTimeZoneId(*zone)
                               ? *zone
                               : QString::fromUtf8(QTimeZone::systemTimeZoneId());
    if (option == QLatin1String("date_only")) {
        QTimeZone timeZone(zoneId.toUtf8());
        if (!timeZone.isValid())
            timeZone = QTimeZone::utc();
        // A day without a time depends on the zone: 20240131T230000Z is still 31 January in UTC
        // but already 1 February in Berlin, and the task is due on the latter if that is its zone.
        const QDate date = QDateTime::fromMSecsSinceEpoch(*at, timeZone).date();
        return velm::tasks::TaskDate::forDay(velm::tasks::LocalDate{date.year(), date.month(), date.day()}, zoneId);
    }
    return velm::tasks::TaskDate::timed(*at, zoneId);
}

// Tries the table, then the MIME database, then "bin". image/png gives "Image.png"; a type that
// neither source knows gives "Attachment.bin".
QString defaultFileName(const QString &mime)
{
    QString extension = extensions().value(mime);
    if (extension.isEmpty()) {
        static const QMimeDatabase database;
        const QMimeType type = database.mimeTypeForName(mime);
        if (type.isValid())
            extension = type.preferredSuffix();
    }
    if (extension.isEmpty())
        extension = QStringLiteral("bin");
    return (mime.startsWith(QLatin1String("image/")) ? QStringLiteral("Image.") : QStringLiteral("Attachment.")) +
           extension;
}

// Turns a name from the export into a single path component. "../notes.txt" first becomes
// "..-notes.txt" through the hyphens, then "-notes.txt" once the outer dots are stripped, so it
// can't climb out of its folder.
QString safeFileName(const std::optional<QString> &given, const QString &defaultName)
{
    QList<char32_t> codePoints;
    for (const char32_t c : given.value_or(QString()).toUcs4())
        codePoints.append(becomesHyphen(c) ? char32_t('-') : c);
    const auto stripped = [](char32_t c) { return c == '.' || velm::text::isBlankChar(c); };
    qsizetype begin = 0;
    qsizetype end = codePoints.size();
    while (begin < end && stripped(codePoints.at(begin)))
        ++begin;
    while (end > begin && stripped(codePoints.at(end - 1)))
        --end;
    // Nothing but dots and blanks, or no name at all, leaves an empty range, and the default name
    // takes over.
    if (begin == end)
        return defaultName;
    QString name = QString::fromUcs4(codePoints.constData() + begin, end - begin);
    if (utf8Length(name) <= longestFileNameBytes)
        return name;
    // Whole grapheme clusters are removed from the end until the name fits, so no character is cut
    // in half: 210 times "a" ends as 200, while "é" uses up two bytes each time.
    QStringList clusters = velm::text::graphemes(name);
    while (!clusters.isEmpty() && utf8Length(clusters.join(QString())) > longestFileNameBytes)
        clusters.removeLast();
    return clusters.join(QString());
}

namespace {

bool droppedByte(unsigned char u)
{
    // XML 1.0 allows no control characters below 0x20 except tab, line feed and carriage return,
    // and one stray byte would stop the reader. The bytes of a multi-byte UTF-8 character are all
    // 0x80 or above, so none is lost here.
    return u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D;
}

} // namespace

void InputFilter::step(char byte, QByteArray &out)
{
    // Closes the CDATA section and opens another at once. The text stays the same, but the reader
    // gets it in smaller sections.
    static const QByteArray split = QByteArrayLiteral("]]><![CDATA[");
    const auto u = static_cast<unsigned char>(byte);
    if (droppedByte(u))
        return;
    if (!inCdata) {
        outside(byte, out);
        return;
    }
    // Two or more brackets before ">" end the section, so "]]]>" does as well; its first bracket
    // is still content.
    if (byte == '>' && brackets >= 2) {
        out.append(byte);
        inCdata = false;
        brackets = 0;
        previous = byte;
        backToText();
        return;
    }
    // The cut waits until neither neighbour is "]", so it can't tear apart or imitate the end of
    // the section, and until the next byte isn't a UTF-8 continuation byte, which would split a
    // character. sinceSplit may therefore run somewhat past cdataPiece.
    if (sinceSplit >= cdataPiece && previous != ']' && byte != ']' && !(u >= 0x80 && u <= 0xBF)) {
        out.append(split);
        sinceSplit = 0;
    }
    out.append(byte);
    ++sinceSplit;
    brackets = byte == ']' ? brackets + 1 : 0;
    previous = byte;
}

void InputFilter::backToText()
{
    lex = Lex::text;
    textSince = 0;
    reference = false;
}

void InputFilter::outside(char byte, QByteArray &out)
{
    static const char opener[] = "<![CDATA[";
    // An empty comment: the reader ends the run of character data before it and begins another
    // after it, and tells nothing else.
    static const QByteArray cut = QByteArrayLiteral("<!---->");
    const auto u = static_cast<unsigned char>(byte);
    const char before = previous;
    // A cut needs plain text after a finished tag. It stays out of a reference such as "&amp;",
    // out of a CR LF pair, which the reader would otherwise see as two line ends, and out of a
    // multi-byte character.
    if (lex == Lex::text && byte != '<' && trusted && !reference && textSince >= cdataPiece && before != '\r' &&
        !(u >= 0x80 && u <= 0xBF)) {
        out.append(cut);
        textSince = 0;
    }
    out.append(byte);
    previous = byte;
    // The loop goes round again in one case: when the byte after "<" or "<!" belongs to the tag or
    // declaration it has just opened.
    for (;;) {
        switch (lex) {
        case Lex::text:
            if (byte == '<') {
                lex = Lex::opened;
                matched = 1;
            } else {
                ++textSince;
                if (byte == '&')
                    reference = true;
                else if (byte == ';')
                    reference = false;
            }
            return;
        case Lex::opened:
            // matched is how much of the opener has been seen. "<?" is an instruction and "<!-"
            // the start of a comment; all nine characters of "<![CDATA[" enter CDATA with fresh
            // counters.
            if (matched == 1 && byte == '?') {
                lex = Lex::instruction;
            } else if (matched == 2 && byte == '-') {
                lex = Lex::commentStart;
            } else if (byte == opener[matched]) {
                if (++matched == 9) {
                    inCdata = true;
                    matched = 0;
                    brackets = 0;
                    sinceSplit = 0;
                    previous = 0;
                }
                return;
            } else {
                // "<" and a name or "/": a tag; "<!" and anything else: a declaration. The byte
                // itself belongs to what it opened.
                lex = matched == 1 ? Lex::tag : Lex::declaration;
                if (lex == Lex::declaration)
                    trusted = false;
                matched = 0;
                continue;
            }
            matched = 0;
            return;
        // This byte is the second hyphen of "<!--". dashes starts at zero after it, so the
        // opener's own hyphens can't help to close the comment.
        case Lex::commentStart:
            lex = Lex::comment;
            dashes = 0;
            return;
        case Lex::comment:
            if (byte == '-') {
                ++dashes;
                return;
            }
            if (byte == '>' && dashes >= 2)
                backToText();
            dashes = 0;
            return;
        case Lex::instruction:
            // before is needed here because previous already holds the current byte.
            if (byte == '>' && before == '?')
                backToText();
            return;
        case Lex::tag:
        case Lex::declaration:
            // A ">" inside quotes doesn't end the tag, as in title="a > b". beforeQuote remembers
            // whether to return to a tag or a declaration.
            if (byte == '"' || byte == '\'') {
                beforeQuote = lex;
                quote = byte;
                lex = Lex::quoted;
            } else if (byte == '>') {
                // The end of a tag allows cuts in the text that follows, and the end of a
                // declaration forbids them. What remains of a document type after an inner
                // declaration is handled as text, and a comment must not be put there by accident.
                trusted = lex == Lex::tag;
                backToText();
            } else if (byte == '<' && lex == Lex::declaration) {
                // A declaration inside a document type's internal subset.
                lex = Lex::opened;
                matched = 1;
            }
            return;
        case Lex::quoted:
            if (byte == quote)
                lex = beforeQuote;
            return;
        }
        return;
    }
}

// Filters one chunk. The state lives in the object, so a tag, a CDATA end or a character may
// straddle two chunks; chunks must come in file order through the same filter. With spans off
// every byte goes through step, otherwise harmless runs are copied whole.
QByteArray InputFilter::filter(const QByteArray &chunk)
{
    const char *const begin = chunk.constData();
    const char *const end = begin + chunk.size();
    if (!spans) {
        QByteArray out;
        out.reserve(chunk.size() + 64);
        for (const char *at = begin; at < end; ++at)
            step(*at, out);
        return out;
    }
    // Nearly every chunk passes unchanged: the copy is made only from the first byte dropped or
    // the first cut, and until then the chunk itself is the answer.
    QByteArray out;
    bool changed = false;
    QByteArray stepped;
    const char *at = begin;
    while (at < end) {
        // Runs of bytes that change no state but a count are copied whole: inside CDATA everything
        // up to a "]" or the next place a cut may go, in character data everything up to markup,
        // a reference or the next place a cut may go, and in tags, comments and instructions
        // everything up to the next byte that could end or quote them.
        const char *stop = end;
        // Unused places hold 0, a byte that droppedByte stops at anyway.
        char stoppers[3] = {0, 0, 0};
        bool copy = true;
        if (inCdata) {
            // After a "]" the bytes go through step one at a time, because a ">" might close the
            // section. Once a cut is due, step has to find the place for it.
            copy = brackets == 0 && sinceSplit < cdataPiece;
            stop = at + std::min<qint64>(end - at, cdataPiece - sinceSplit);
            stoppers[0] = ']';
        } else {
            switch (lex) {
            case Lex::text:
                // Inside a reference step has to see the ";" that ends it. Text in which no cut
                // may go has no length limit, so there the run may reach the end of the chunk.
                copy = !reference && (!trusted || textSince < cdataPiece);
                if (trusted)
                    stop = at + std::min<qint64>(end - at, std::max<qint64>(cdataPiece - textSince, 0));
                stoppers[0] = '<';
                stoppers[1] = '&';
                break;
            case Lex::comment:
                stoppers[0] = '-';
                stoppers[1] = '>';
                break;
            case Lex::instruction:
                stoppers[0] = '>';
                break;
            case Lex::tag:
                stoppers[0] = '>';
                stoppers[1] = '"';
                stoppers[2] = '\'';
                break;
            case Lex::quoted:
                stoppers[0] = quote;
                break;
            case Lex::opened:
            case Lex::commentStart:
            case Lex::declaration:
                // In these states nearly any byte can change the state, so all of them go through
                // step.
                copy = false;
                break;
            }
        }
        if (copy) {
            const char *run = at;
            while (run < stop && *run != stoppers[0] && *run != stoppers[1] && *run != stoppers[2] &&
                   !droppedByte(static_cast<unsigned char>(*run)))
                ++run;
            // A run of no length falls through to step, which takes one byte, so the loop moves on
            // every time.
            if (run > at) {
                if (changed)
                    out.append(at, run - at);
                if (inCdata)
                    sinceSplit += run - at;
                else if (lex == Lex::text)
                    textSince += run - at;
                else if (lex == Lex::comment)
                    dashes = 0;
                // step would have left the last byte in previous, and the next byte may depend on
                // it, for instance the "?" before ">".
                previous = run[-1];
                at = run;
                continue;
            }
        }
        if (changed) {
            step(*at, out);
        } else {
            step(*at, stepped);
            // step gives back just the byte itself unless it dropped it, leaving 0 bytes, or put a
            // cut first, leaving 8 or 13. From then on the unchanged start of the chunk is copied
            // and out takes over.
            if (stepped.size() != 1) {
                changed = true;
                out.reserve(chunk.size() + 64);
                out.append(begin, at - begin);
                out.append(stepped);
            }
            stepped.truncate(0);
        }
        ++at;
    }
    return changed ? out : chunk;
}

void appendBase64Characters(QByteArray &pending, QStringView text, bool wholeRuns)
{
    if (!wholeRuns) {
        for (const QChar c : text) {
            if (c.isSpace())
                continue;
            // A character outside ASCII becomes "!", which isn't base64, so decoding fails.
            // Cutting it down to a byte could make a valid letter of it: U+0141 would turn into
            // "A".
            pending.append(c.unicode() < 0x80 ? char(c.unicode()) : '!');
        }
        return;
    }
    const qsizetype start = pending.size();
    // The buffer grows once to the most it could need, the characters are written straight into
    // it, and the truncate at the end removes the room that skipped white space left over.
    pending.resize(start + text.size());
    char *out = pending.data() + start;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            // The same characters that isSpace skips in the slower loop, tested here by value for
            // the ASCII range.
            if (u == u' ' || (u >= 0x09 && u <= 0x0D))
                continue;
            *out++ = char(u);
        } else if (!QChar::isSpace(u)) {
            *out++ = '!';
        }
    }
    pending.truncate(out - pending.constData());
}

} // namespace velm::enex
