/*
 * Keeps what is derived from stored files: preview images on disk, and extracted text in the
 * database with its search index. Both go by the SHA-256 of the bytes, so resources with equal
 * bytes share them. finishTextJob stores a text; an Indexer then cuts long texts into overlapping
 * pieces, adds each to resource_fts in a write of its own, and afterwards takes out the pieces of
 * replaced texts. How far it got is read from the tables, so a stopped run is picked up by the
 * next one. The wake handler is the only process-wide state here, and a mutex guards it.
 */
#include "store/content/filetexts.h"

#include "store/content/jobs.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/values.h"
#include "store/search/querylanguage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QImageWriter>
#include <QSaveFile>
#include <algorithm>
#include <mutex>

namespace velm::store {

namespace {

// A static inside a function is built on first use, so a caller running during another file's
// static initialization still finds the mutex ready. wakeHandler() below works the same way.
std::mutex &wakeMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Touch the returned reference only while holding wakeMutex(); the handler is set on one side and
// copied on the other, possibly from different threads.
std::function<void()> &wakeHandler()
{
    static std::function<void()> handler;
    return handler;
}

// Accepts exactly 64 characters of 0-9 and a-f, the lower-case hex form of a SHA-256. Upper case
// is refused, and no separator or dot can get from the name into a path.
bool isContentName(const QString &name)
{
    if (name.size() != 64)
        return false;
    for (const QChar c : name)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

} // namespace

// Spreads files over subfolders named by the first two hex digits, at most 256 of them: a name
// beginning "ab12" lands in folder/ab/ under its full name. An empty result means there is no
// folder or the name is no content hash, and callers must check for it.
QString shardedPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || !isContentName(name))
        return {};
    return folder + u'/' + name.left(2) + u'/' + name;
}

bool hasThumbnail(const QString &folder, const QString &sha256)
{
    const QString path = shardedPath(folder, sha256);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// On failure the reason goes to error, if given: "invalid" for a bad name, a missing folder or a
// null image, "folder" when the subfolder can't be made, and otherwise Qt's own message. On
// success error is left untouched.
bool saveThumbnail(const QString &folder, const QImage &image, const QString &sha256, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QString path = shardedPath(folder, sha256);
    if (path.isEmpty() || image.isNull())
        return fail(QStringLiteral("invalid"));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("folder"));
    // QSaveFile writes to a temporary file and puts it in place only on commit, so hasThumbnail
    // never finds a half-written preview and an older one survives a failed write.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // The path has no extension, so the format has to be named here. JPEG can't hold transparency,
    // hence PNG for images with an alpha channel.
    QImageWriter writer(&file, image.hasAlphaChannel() ? QByteArrayLiteral("PNG") : QByteArrayLiteral("JPEG"));
    bool written = false;
    if (image.hasAlphaChannel()) {
        written = writer.write(image);
    } else {
        writer.setQuality(82);
        written = writer.write(image.convertToFormat(QImage::Format_RGB32));
    }
    if (!written) {
        file.cancelWriting();
        return fail(writer.errorString());
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

void setJobWakeHandler(std::function<void()> handler)
{
    const std::lock_guard lock(wakeMutex());
    wakeHandler() = std::move(handler);
}

// The handler is copied under the lock and called after releasing it, so it may itself call
// setJobWakeHandler without a deadlock. The price is that a handler replaced at that moment can
// still be called once more.
void wakeJobRunner()
{
    std::function<void()> handler;
    {
        const std::lock_guard lock(wakeMutex());
        handler = wakeHandler();
    }
    if (handler)
        handler();
}

// Empty without a file store or when the store has a cipher. Through shardedPath an empty folder
// makes hasThumbnail answer false and saveThumbnail fail, so no preview is written for such a
// library.
QString Library::thumbnailsFolder() const
{
    if (!m_files || m_files->cipher())
        return {};
    // Beside the file store's "resources" folder, in the folder of the library file.
    return QFileInfo(m_files->folder()).absoluteDir().filePath(QStringLiteral("thumbnails"));
}

// Answers nullopt only when the resource itself is unknown. The left join keeps a resource that
// has no text row, and the job's state then tells pending from failed.
std::optional<FileText> Library::fileText(const QString &resourceId) const
{
    const std::vector<QList<QVariant>> rows = queryRows(
        m_connection,
        QStringLiteral("SELECT r.kind, t.source, t.text, (SELECT state FROM jobs WHERE kind = 'extract_text' "
                       "AND subject = r.sha256) FROM resources r LEFT JOIN resource_text t ON t.sha256 = "
                       "r.sha256 WHERE r.id = ?"),
        {resourceId});
    if (rows.empty())
        return std::nullopt;
    const QList<QVariant> &row = rows.front();
    FileText result;
    // No text is stored yet. A job that is done, or no job at all, leaves the state FileText
    // starts with.
    if (row[1].isNull() || row[2].isNull()) {
        const QString job = row[3].toString();
        if (job == QLatin1String("queued") || job == QLatin1String("running"))
            result.state = FileTextState::pending;
        else if (job == QLatin1String("failed"))
            result.state = FileTextState::failed;
        return result;
    }
    const QString text = row[2].toString();
    // An extraction that found nothing stores an empty text; it too keeps the starting state and
    // is not reported as ready.
    if (!text.isEmpty()) {
        result.state = FileTextState::ready;
        result.source = row[1].toString();
        result.text = text;
    }
    return result;
}

// Only a failed job is put back, so a queued, running or finished one is left alone and the answer
// is false. The job belongs to the bytes, so a retry through one resource serves every resource
// with the same content.
bool Library::retryTextExtraction(const QString &resourceId)
{
    const QVariant sha256 =
        queryValue(m_connection, QStringLiteral("SELECT sha256 FROM resources WHERE id = ?"), {resourceId});
    if (!sha256.isValid() || sha256.isNull())
        return false;
    const QString time = now();
    const int changed = execute(
        m_connection,
        QStringLiteral("UPDATE jobs SET state = 'queued', attempts = 0, last_error = NULL, not_before = ?, "
                       "updated_at = ? WHERE kind = 'extract_text' AND subject = ? AND state = 'failed'"),
        {time, time, sha256.toString()});
    if (changed <= 0)
        return false;
    wakeJobRunner();
    return true;
}

namespace {

// The column order is what fileRowOf reads by position; change both together. The trailing space
// lets callers append their WHERE or ORDER BY.
const QString kFileRowColumns =
    QStringLiteral("SELECT id, sha256, kind, filename, mime_type, coalesce(type_identifier, ''), created_at FROM "
                   "resources ");

FileRow fileRowOf(const QList<QVariant> &row)
{
    return FileRow{row[0].toString(), row[1].toString(), row[2].toString(), row[3].toString(),
                   row[4].toString(), row[5].toString(), row[6].toString()};
}

} // namespace

std::optional<FileRow> fileRow(const Library &library, const QString &resourceId)
{
    const auto rows = queryRows(library.database(), kFileRowColumns + QStringLiteral("WHERE id = ?"), {resourceId});
    if (rows.empty())
        return std::nullopt;
    return fileRowOf(rows.front());
}

std::vector<FileRow> fileRows(const Library &library, const QString &sha256)
{
    std::vector<FileRow> result;
    for (const auto &row : queryRows(library.database(),
                                     kFileRowColumns + QStringLiteral("WHERE sha256 = ? ORDER BY created_at, id"),
                                     {sha256}))
        result.push_back(fileRowOf(row));
    return result;
}

// Oldest first, with the id settling equal times. jobCandidates relies on this: it dates a job by
// the first row it meets for the bytes.
std::vector<FileRow> allFileRows(const Library &library)
{
    std::vector<FileRow> result;
    for (const auto &row :
         queryRows(library.database(), kFileRowColumns + QStringLiteral("ORDER BY created_at, id")))
        result.push_back(fileRowOf(row));
    return result;
}

namespace {

// Also the marks, which the tokenizer may fold into the letter before them: counting a run of
// these as one word never counts more words than the tokenizer sees, and cutting only outside
// them never cuts a word.
bool mayBeInWord(char32_t c)
{
    if (isTokenCharacter(c))
        return true;
    const auto category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// The code point that ends just before i, and where it begins.
char32_t codePointBefore(const QString &text, qsizetype i, qsizetype &begin)
{
    const QChar low = text.at(i - 1);
    if (low.isLowSurrogate() && i >= 2 && text.at(i - 2).isHighSurrogate()) {
        begin = i - 2;
        return QChar::surrogateToUcs4(text.at(i - 2), low);
    }
    begin = i - 1;
    return low.unicode();
}

// Moves a cut that would fall between the two halves of a surrogate pair back by one unit, in
// front of the pair; other places are returned unchanged.
qsizetype notInsidePair(const QString &text, qsizetype i)
{
    return i > 0 && i < text.size() && text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate() ? i - 1 : i;
}

} // namespace

// Gives a piece's start, its end and where the next one starts, with -1 after the last. The result
// depends on the text and start alone, and addPiece counts on that to find its place again from
// the last stored piece. Were the piece length 1000, a start at 2000 in a long text would give a
// half of 2500 and a limit of 3000: the cut falls after 2500 and at most at 3000, and the next
// piece starts at about 2500 or later.
TextPiece textPieceAt(const QString &text, qsizetype start)
{
    const qsizetype size = text.size();
    if (size - start <= kTextPieceLength)
        return {start, size, -1};
    const qsizetype half = start + kTextPieceLength / 2;
    const qsizetype limit = notInsidePair(text, start + kTextPieceLength);
    // Cut after a character no word holds, in the second half of the piece; a run of word
    // characters that long is cut where it must be.
    qsizetype cut = limit;
    // Walks backwards from the limit. The cut goes right after the first non-word character met,
    // so that character stays in this piece.
    for (qsizetype i = limit, begin = 0; i > half; i = begin) {
        if (!mayBeInWord(codePointBefore(text, i, begin))) {
            cut = i;
            break;
        }
    }
    // The next piece begins at the start of the kTextPieceOverlapWords-th word before the cut, but
    // past the middle of this one, so that the pieces always move on by half a piece or more.
    qsizetype next = -1;
    int words = 0;
    qsizetype i = cut;
    while (i > half) {
        qsizetype begin = 0;
        if (!mayBeInWord(codePointBefore(text, i, begin))) {
            i = begin;
            continue;
        }
        bool counted = false;
        // This walk is bounded by start and not by half, so a word lying across the middle is
        // followed to its beginning; the check further down then brings next forward to the
        // middle.
        while (i > start) {
            const char32_t c = codePointBefore(text, i, begin);
            if (!mayBeInWord(c))
                break;
            // A run made only of combining marks is no word to the tokenizer, so it doesn't count
            // towards the overlap.
            counted |= isTokenCharacter(c);
            i = begin;
        }
        if (counted && ++words == kTextPieceOverlapWords) {
            next = i;
            break;
        }
    }
    // Fewer words than the overlap asks for lie in the second half, so the next piece starts where
    // the walk ended.
    if (next < 0)
        next = i;
    if (next < half)
        next = notInsidePair(text, half);
    return {start, cut, next};
}

// Gives at least one piece even for an empty text, namely an empty one.
std::vector<TextPiece> textPieces(const QString &text)
{
    std::vector<TextPiece> pieces;
    qsizetype start = 0;
    do {
        pieces.push_back(textPieceAt(text, start));
        start = pieces.back().next;
    } while (start >= 0);
    return pieces;
}

namespace {

// A step takes out no more than about one piece's worth of characters, or works this long when
// it goes through many short texts.
constexpr qint64 kIndexStepNs = 4'000'000;
// A waiting connection's busy handler looks again after sleeps of up to 100 ms; the pause after a
// step, four times as long as the step held the lock, leaves it the lock most of the time.
constexpr qint64 kIndexPauseFactor = 4;
constexpr qint64 kIndexPauseMinUs = 1'000;
constexpr qint64 kIndexPauseMaxUs = 110'000;
// Pages of the index one merging step writes at most.
constexpr int kMergePages = 32;

// Places in a text as SQLite counts them (code points) and as QString does (UTF-16 units).
class CodePoints {
public:
    // m_plain stays true without surrogate pairs: both counts then agree and no table is built.
    // Otherwise m_units holds the unit offset of each code point plus the text's size at the end.
    // A letter, a pair and a letter give 0, 1, 3, 4, so code point 2 begins at unit 3 and unit 3
    // is code point 2.
    explicit CodePoints(const QString &text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()) {
                m_plain = false;
                break;
            }
        }
        if (m_plain)
            return;
        m_units.reserve(size_t(text.size()) + 1);
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
                continue;
            m_units.push_back(i);
        }
        m_units.push_back(text.size());
    }
    qsizetype units(qint64 codePoint) const
    {
        if (m_plain)
            return qsizetype(codePoint);
        // A place past the end is clamped to the last entry, the text's size.
        return m_units.at(size_t(std::clamp<qint64>(codePoint, 0, qint64(m_units.size()) - 1)));
    }
    qint64 codePoint(qsizetype units) const
    {
        if (m_plain)
            return units;
        // A unit offset in the middle of a pair would give the code point after it; textPieceAt
        // avoids such offsets for its bounds.
        return std::lower_bound(m_units.begin(), m_units.end(), units) - m_units.begin();
    }

private:
    bool m_plain = true;
    std::vector<qsizetype> m_units;
};

// A text held in memory between steps, so that a long one isn't read and measured again for each
// piece. Id and generation together say which version it is; -1 in both means none is loaded.
struct Body {
    qint64 textId = -1;
    qint64 generation = -1;
    QString text;
    std::optional<CodePoints> places;
    void load(qint64 id, qint64 gen, QString value)
    {
        textId = id;
        generation = gen;
        text = std::move(value);
        // Measured from the member, since value has been moved from by now.
        places.emplace(text);
    }
    bool is(qint64 id, qint64 gen) const { return textId == id && generation == gen; }
    // Start and length are in code points, as stored in resource_text_pieces. Adding and taking
    // out both slice through here, because an FTS5 'delete' must be given exactly the text that
    // was indexed under that rowid, or the index is corrupted. Call load first; places is empty
    // until then.
    QString piece(qint64 start, qint64 length) const
    {
        const qsizetype from = places->units(start);
        return text.mid(from, places->units(start + length) - from);
    }
};

// Does the indexing as a chain of short writes with pauses between them, so that other connections
// can get the lock. The observer and stop functions are held by reference and must outlive the
// object.
class Indexer {
public:
    Indexer(Library &library, const WriteStepObserver &observer, const std::function<bool()> &stop)
        : m_library(library), m_db(library.database()), m_observer(observer), m_stop(stop)
    {
    }

    // Runs steps until nothing is left or stop says stop; answers whether any step ran.
    bool run()
    {
        bool worked = false;
        for (;;) {
            if (m_stop && m_stop())
                return worked;
            // Step 1 wrote nothing because the text changed underneath, so the loop looks again at
            // once; only a write is followed by a pause. Stop is asked between steps, never in the
            // middle of one.
            const int step = nextStep();
            if (step == 0)
                return worked;
            worked = true;
            if (step == 2)
                pause();
        }
    }

    // One merging step after the other until the index has nothing left to merge.
    void merge()
    {
        while (!(m_stop && m_stop())) {
            if (!timed([&] { return mergeStep(); }))
                return;
            pause();
        }
    }

private:
    Library &m_library;
    const QSqlDatabase &m_db;
    const WriteStepObserver &m_observer;
    const std::function<bool()> &m_stop;
    qint64 m_lastHeldUs = 0;
    Body m_building;
    Body m_retired;

    // Runs the step in a transaction of its own and records the time for pause(). The observer is
    // called after the transaction call has returned, so its own work isn't part of the write.
    template <typename Step> bool timed(Step &&step)
    {
        QElapsedTimer held;
        held.start();
        const bool result = m_library.immediateTransaction(step);
        m_lastHeldUs = held.nsecsElapsed() / 1000;
        if (m_observer)
            m_observer(m_lastHeldUs);
        return result;
    }

    void pause() const
    {
        // Inside an outer transaction the lock stays taken whatever happens here, so sleeping
        // would only make others wait longer.
        if (m_library.transactionDepth() > 0)
            return;
        // A step of 5 ms is followed by 20 ms of sleep; one of 0.1 ms is raised from 0.4 to 1 ms,
        // and one of 50 ms is cut from 200 to 110 ms.
        QThread::usleep(
            static_cast<unsigned long>(std::clamp(m_lastHeldUs * kIndexPauseFactor, kIndexPauseMinUs, kIndexPauseMaxUs)));
    }

    bool mergeStep()
    {
        // total_changes() counts for this connection since it was opened, so only the difference
        // across the command tells anything. The page count is positive here: FTS5 then merges
        // only levels with enough segments gathered, and doesn't work towards a single segment.
        const qint64 before = queryValue(m_db, QStringLiteral("SELECT total_changes()")).toLongLong();
        execute(m_db, QStringLiteral("INSERT INTO resource_fts (resource_fts, rank) VALUES ('merge', ?)"), {kMergePages});
        // FTS5 counts two changes or more when the command merged anything.
        return queryValue(m_db, QStringLiteral("SELECT total_changes()")).toLongLong() - before >= 2;
    }

    // 0: nothing left; 1: a step that wrote nothing; 2: a write step, after which the index may need merging.
    int nextStep()
    {
        // A text still to be cut: its body is read with no lock held.
        const auto pending = queryRows(m_db, QStringLiteral("SELECT text_id, generation FROM resource_text_index "
                                                            "WHERE indexed IS NOT generation ORDER BY text_id "
                                                            "LIMIT 1"));
        if (!pending.empty()) {
            const qint64 id = pending.front().at(0).toLongLong();
            const qint64 generation = pending.front().at(1).toLongLong();
            if (!m_building.is(id, generation)) {
                const auto rows = queryRows(m_db,
                                            QStringLiteral("SELECT t.text FROM resource_text t JOIN "
                                                           "resource_text_index x ON x.text_id = t.id WHERE t.id "
                                                           "= ? AND x.generation = ?"),
                                            {id, generation});
                // The text was replaced or removed between the two reads; the next round picks
                // whatever is pending then.
                if (rows.empty())
                    return 1;
                m_building.load(id, generation, rows.front().at(0).toString());
            }
            const bool wrote = timed([&] { return addPiece(); });
            if (wrote)
                merge();
            return wrote ? 2 : 1;
        }
        // Nothing is left to cut, so the memory of the last text is given back.
        m_building = Body{};

        // A retired version waits while search still reads its pieces. With text 7 at generation 2
        // and indexed 1, retired row (7, 1) is held back; once addPiece sets indexed to 2, its
        // pieces may go. So the old text stays findable until the new one is complete.
        const auto retired = queryRows(
            m_db, QStringLiteral("SELECT r.text_id, r.generation FROM resource_text_retired r WHERE NOT EXISTS "
                                 "(SELECT 1 FROM resource_text_index x WHERE x.text_id = r.text_id AND "
                                 "x.indexed = r.generation) ORDER BY r.text_id, r.generation LIMIT 1"));
        if (retired.empty())
            return 0;
        const qint64 id = retired.front().at(0).toLongLong();
        const qint64 generation = retired.front().at(1).toLongLong();
        if (!m_retired.is(id, generation)) {
            const auto rows = queryRows(m_db,
                                        QStringLiteral("SELECT text FROM resource_text_retired WHERE text_id = ? AND "
                                                       "generation = ?"),
                                        {id, generation});
            if (rows.empty())
                return 1;
            m_retired.load(id, generation, rows.front().at(0).toString());
        }
        // takeOutPieces answers true on every path, so its result isn't needed and the step counts
        // as a write.
        timed([&] { return takeOutPieces(); });
        merge();
        return 2;
    }

    // The next piece of the text being cut, in a write of its own; the last one makes the text's
    // new pieces the ones search reads.
    bool addPiece()
    {
        const Body &body = m_building;
        // The body was read without the lock, so its generation is checked once more now that no
        // other connection can write.
        const auto live = queryRows(m_db, QStringLiteral("SELECT indexed IS NOT generation FROM "
                                                         "resource_text_index WHERE text_id = ? AND generation = ?"),
                                    {body.textId, body.generation});
        if (live.empty() || !isOne(live.front().at(0)))
            return false; // replaced or finished meanwhile
        // The place is taken from the stored pieces and not from memory, which lets another run,
        // or another process, go on after the last committed one. Stored starts are code points
        // and are turned into units for textPieceAt.
        const auto last = queryRows(m_db,
                                    QStringLiteral("SELECT start FROM resource_text_pieces WHERE text_id = ? AND "
                                                   "generation = ? ORDER BY start DESC LIMIT 1"),
                                    {body.textId, body.generation});
        qsizetype start = 0;
        if (!last.empty()) {
            start = textPieceAt(body.text, body.places->units(last.front().at(0).toLongLong())).next;
            if (start < 0) {
                // Every piece is in: search reads the new pieces from now on.
                execute(m_db, QStringLiteral("UPDATE resource_text_index SET indexed = generation WHERE text_id = ?"),
                        {body.textId});
                return true;
            }
        }
        const TextPiece piece = textPieceAt(body.text, start);
        const qint64 from = body.places->codePoint(piece.start);
        const qint64 length = body.places->codePoint(piece.end) - from;
        // Only an empty text gives a piece of no length. It gets no row, but is still marked as
        // indexed below.
        if (length > 0) {
            execute(m_db,
                    QStringLiteral("INSERT INTO resource_text_pieces (text_id, generation, start, length) VALUES (?, "
                                   "?, ?, ?)"),
                    {body.textId, body.generation, from, length});
            // Read this before the insert into resource_fts, which sets last_insert_rowid() anew.
            // The piece's id becomes the index row's rowid, and takeOutPieces later removes the
            // index row by it.
            const QVariant pieceId = queryValue(m_db, QStringLiteral("SELECT last_insert_rowid()"));
            execute(m_db, QStringLiteral("INSERT INTO resource_fts (rowid, text) VALUES (?, ?)"),
                    {pieceId, body.piece(from, length)});
        }
        // Marked in the same transaction as the last piece, so search changes over to the new
        // pieces only when all of them are there.
        if (piece.next < 0)
            execute(m_db, QStringLiteral("UPDATE resource_text_index SET indexed = generation WHERE text_id = ?"), {body.textId});
        return true;
    }

    // Pieces of earlier texts out of the index, about a piece's worth of characters per write; a
    // text with no pieces left is forgotten. Short texts met on the way are read inside the write.
    bool takeOutPieces()
    {
        QElapsedTimer worked;
        worked.start();
        qint64 budget = kTextPieceLength;
        bool first = true;
        for (;;) {
            // The first text was loaded by nextStep before the lock was taken. Further ones are
            // read under the lock, so they are taken on only if all their remaining pieces fit the
            // budget left.
            if (!first) {
                const auto next = queryRows(
                    m_db, QStringLiteral("SELECT r.text_id, r.generation, (SELECT coalesce(sum(length), 0) FROM "
                                         "resource_text_pieces p WHERE p.text_id = r.text_id AND p.generation = "
                                         "r.generation) FROM resource_text_retired r WHERE NOT EXISTS (SELECT 1 FROM "
                                         "resource_text_index x WHERE x.text_id = r.text_id AND x.indexed = "
                                         "r.generation) ORDER BY r.text_id, r.generation LIMIT 1"));
                if (next.empty() || next.front().at(2).toLongLong() > budget)
                    return true;
                const qint64 id = next.front().at(0).toLongLong();
                const qint64 generation = next.front().at(1).toLongLong();
                if (!m_retired.is(id, generation))
                    m_retired.load(id, generation,
                                   queryValue(m_db,
                                              QStringLiteral("SELECT text FROM resource_text_retired WHERE text_id = "
                                                             "? AND generation = ?"),
                                              {id, generation})
                                       .toString());
            }
            first = false;
            const Body &body = m_retired;
            const auto pieces = queryRows(m_db,
                                          QStringLiteral("SELECT id, start, length FROM resource_text_pieces WHERE "
                                                         "text_id = ? AND generation = ? ORDER BY start LIMIT 64"),
                                          {body.textId, body.generation});
            for (const auto &row : pieces) {
                const qint64 length = row.at(2).toLongLong();
                // A budget still full means nothing has been taken out yet, so the first piece
                // goes whatever its size and each step gets ahead. With a budget of 1000 and
                // pieces of 700 and 400, the first leaves 300 and the second waits for the next
                // step.
                if (budget < kTextPieceLength && length > budget)
                    return true;
                // Taking a piece out of the index reads its words again, as many as putting it in.
                execute(m_db,
                        QStringLiteral("INSERT INTO resource_fts (resource_fts, rowid, text) VALUES ('delete', ?, ?)"),
                        {row.at(0), body.piece(row.at(1).toLongLong(), length)});
                execute(m_db, QStringLiteral("DELETE FROM resource_text_pieces WHERE id = ?"), {row.at(0)});
                // Counts at least 1 per piece, so that even rows of no length use up the budget.
                budget -= std::max<qint64>(length, 1);
                if (budget <= 0 || worked.nsecsElapsed() >= kIndexStepNs)
                    return true;
            }
            // Fewer than 64 rows means these were the last, and all are gone by now. With exactly
            // 64 there may be more: the retired row stays, and the next round finds the same text
            // again.
            if (pieces.size() < 64) {
                execute(m_db,
                        QStringLiteral("DELETE FROM resource_text_retired WHERE text_id = ? AND generation = ?"),
                        {body.textId, body.generation});
                // body refers to m_retired, so this must come after the DELETE that still uses its
                // id and generation.
                m_retired = Body{};
            }
            if (worked.nsecsElapsed() >= kIndexStepNs)
                return true;
        }
    }
};

} // namespace

// Asks the same two questions as nextStep. Keep the conditions alike, or work would be announced
// that no step takes up, or left lying unannounced.
bool fileTextIndexingPending(const Library &library)
{
    return isOne(queryValue(
        library.database(),
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM resource_text_index WHERE indexed IS NOT generation) OR EXISTS "
                       "(SELECT 1 FROM resource_text_retired r WHERE NOT EXISTS (SELECT 1 FROM resource_text_index x "
                       "WHERE x.text_id = r.text_id AND x.indexed = r.generation))")));
}

// True means that at least one step ran, not that everything is indexed: stop may have ended the
// run early.
bool indexFileTexts(Library &library, const WriteStepObserver &observer, const std::function<bool()> &stop)
{
    if (!fileTextIndexingPending(library))
        return false;
    Indexer indexer(library, observer, stop);
    return indexer.run();
}

// Closes the job and stores its text in one transaction, so neither is seen without the other.
// Then it works through all pending texts, not just this one, and returns when none is left or
// stop says so.
void finishTextJob(Library &library, const ClaimedJob &job, const ExtractedText &result,
                   const WriteStepObserver &observer, const std::function<bool()> &stop)
{
    const QString now = library.now();
    const QSqlDatabase &db = library.database();
    QElapsedTimer held;
    held.start();
    library.immediateTransaction([&] {
        execute(db,
                QStringLiteral("UPDATE jobs SET state = 'done', last_error = NULL, updated_at = ? WHERE id = ? AND "
                               "kind = ? AND subject = ? AND state = 'running'"),
                {now, job.id, job.kind, job.subject});
        // The last resource with these bytes may have been deleted while the extraction ran; the
        // job is then done, but no text is kept for it.
        if (queryValue(db, QStringLiteral("SELECT EXISTS (SELECT 1 FROM resources WHERE sha256 = ?)"), {job.subject})
                .toInt() != 1)
            return;
        // Signature files get no text. insertJobs and queueJobsForFile leave them out as well, but
        // the bytes may have come to count as one after the job was queued.
        if (isSignatureFile(library, job.subject))
            return;
        // "none" records that the bytes were read without result: the row keeps
        // queueMissingInBatches from queueing them again, and queueJobsForFile looks for it when
        // another copy arrives. A null text is replaced below because Qt binds a null QString as
        // NULL, which fileText takes for a text not extracted yet.
        const QString source = result.source.isEmpty() ? QStringLiteral("none") : result.source;
        // Text only: whatever the stranger's file held, it is bound as a value. A short text is
        // indexed here by the table's triggers; a long one only waits for its pieces, below.
        execute(db,
                QStringLiteral("INSERT INTO resource_text (sha256, source, text, version, extracted_at) VALUES (?, "
                               "?, ?, ?, ?) ON CONFLICT (sha256) DO UPDATE SET source = excluded.source, text = "
                               "excluded.text, version = excluded.version, extracted_at = excluded.extracted_at"),
                {job.subject, source, result.text.isNull() ? QStringLiteral("") : result.text,
                 kTextExtractionVersion, now});
    });
    if (observer)
        observer(held.nsecsElapsed() / 1000);
    Indexer indexer(library, observer, stop);
    // Write steps inside run() do their own merging, so the extra merge is for the case where no
    // step ran.
    if (!fileTextIndexingPending(library) || !indexer.run())
        indexer.merge(); // what the short text's write left to merge
}

// DISTINCT because one note can hold several resources with the same bytes.
QStringList notesUsingFile(const Library &library, const QString &sha256)
{
    QStringList notes;
    for (const auto &row :
         queryRows(library.database(),
                   QStringLiteral("SELECT DISTINCT nr.note_id FROM note_resources nr JOIN resources r ON r.id = "
                                  "nr.resource_id WHERE r.sha256 = ?"),
                   {sha256}))
        notes.append(row.at(0).toString());
    return notes;
}

} // namespace velm::store
