/*
 * Ids are made from a millisecond clock, a counter and random bits, and note links and link
 * targets are checked before use. newId keeps its time and counter in one process-wide Generator
 * behind a mutex, which is what makes ids grow across threads. The link functions hold no state:
 * cleanHref repairs a target and hands it to isAllowedHref, which accepts note links through
 * parseNoteLink and other targets by their scheme.
 */
#include "document/ids.h"

#include "document/text.h"

#include <QDateTime>
#include <QRandomGenerator64>

#include <mutex>

namespace velm::ids {

namespace {

// The mutex guards all the other fields. lastMs is the time put into the latest id, which can run
// ahead of the clock, and counter stays within 0 to 4095 because an id has 12 bits for it.
struct Generator {
    std::mutex mutex;
    quint64 lastMs = 0;
    quint16 counter = 0;
    std::function<qint64()> clock;
};

Generator &generator()
{
    static Generator instance;
    return instance;
}

// Every random draw is one 32-bit value of the system source.
quint32 draw(QRandomGenerator *random)
{
    return random->generate();
}

// The top 10 bits of a draw: a counter seed that leaves at least 3072 increments per millisecond.
quint16 counterSeed(QRandomGenerator *random)
{
    return quint16(draw(random) >> 22);
}

quint8 randomByte(QRandomGenerator *random)
{
    return quint8(draw(random) >> 24);
}

inline bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Expects groups of 8, 4, 4, 4 and 12 digits, so the dashes fall at 8, 13, 18 and 23, the version
// digit at 14 and the variant digit at 19.
bool checkUuid(const QString &text, bool lowercaseOnly)
{
    if (text.size() != 36)
        return false;
    const char16_t *s = QStringView(text).utf16();
    for (int k = 0; k < 36; ++k) {
        const char16_t c = s[k];
        if (k == 8 || k == 13 || k == 18 || k == 23) {
            if (c != u'-')
                return false;
            continue;
        }
        if (!isHexDigit(c))
            return false;
        if (lowercaseOnly && c >= u'A' && c <= u'F')
            return false;
    }
    if (s[14] < u'1' || s[14] > u'8')
        return false;
    const char16_t variant = s[19];
    return variant == u'8' || variant == u'9' || variant == u'a' || variant == u'b' || variant == u'A' ||
           variant == u'B';
}

} // namespace

QString newId()
{
    // The operating system's cryptographic source, used through its 32-bit interface.
    QRandomGenerator *random = QRandomGenerator64::system();
    Generator &g = generator();
    quint64 ms;
    quint16 counter;
    {
        // Time and counter are advanced and copied out under one lock, so no two calls get the
        // same pair. The rest of the id is built from the copies after the lock is released.
        std::lock_guard lock(g.mutex);
        const quint64 now = quint64(g.clock ? g.clock() : QDateTime::currentMSecsSinceEpoch());
        // With lastMs at 1000 and counter at 7, a clock reading of 1000 or 990 gives 1000 and 8,
        // while 1001 starts from a fresh seed.
        if (now > g.lastMs) {
            g.lastMs = now;
            g.counter = counterSeed(random);
        } else if (g.counter < 4095) {
            ++g.counter;
        } else {
            // The counter ran out within one millisecond (or the clock went back): borrow the
            // next millisecond so ids keep growing.
            ++g.lastMs;
            g.counter = counterSeed(random);
        }
        ms = g.lastMs;
        counter = g.counter;
    }

    quint8 bytes[16];
    // Highest byte first, so that comparing the texts compares the times; the counter follows in
    // bytes 6 and 7 and decides between ids of one millisecond.
    for (int k = 0; k < 6; ++k)
        bytes[k] = quint8(ms >> (8 * (5 - k)));
    // The high half of byte 6 is version 7 and its low half the counter's top four bits. In byte 8
    // the top two bits are the variant, which leaves six random ones.
    bytes[6] = quint8(0x70 | ((counter >> 8) & 0x0F));
    bytes[7] = quint8(counter & 0xFF);
    bytes[8] = quint8(0x80 | (randomByte(random) & 0x3F));
    for (int k = 9; k < 16; ++k)
        bytes[k] = randomByte(random);

    static constexpr char16_t hex[] = u"0123456789abcdef";
    char16_t text[36];
    int p = 0;
    for (int k = 0; k < 16; ++k) {
        if (k == 4 || k == 6 || k == 8 || k == 10)
            text[p++] = u'-';
        text[p++] = hex[bytes[k] >> 4];
        text[p++] = hex[bytes[k] & 0x0F];
    }
    return QString::fromUtf16(text, 36);
}

bool isLowercaseUuid(const QString &text)
{
    return checkUuid(text, true);
}

bool isUuid(const QString &text)
{
    return checkUuid(text, false);
}

QString noteLink(const NoteLink &link)
{
    QString text = noteLinkPrefix + link.noteId;
    if (!link.blockId.isEmpty()) {
        text += u'#';
        text += link.blockId;
    }
    return text;
}

std::optional<NoteLink> parseNoteLink(const QString &text)
{
    if (!text.startsWith(noteLinkPrefix, Qt::CaseSensitive))
        return std::nullopt;
    const QString rest = text.mid(noteLinkPrefix.size());
    const qsizetype hash = rest.indexOf(u'#');
    NoteLink link;
    // Everything after the first "#" counts as the block id, so a bare trailing "#" or a second
    // one fails the UUID check below.
    link.noteId = hash < 0 ? rest : rest.left(hash);
    if (!isLowercaseUuid(link.noteId))
        return std::nullopt;
    if (hash >= 0) {
        link.blockId = rest.mid(hash + 1);
        if (!isLowercaseUuid(link.blockId))
            return std::nullopt;
    }
    return link;
}

bool isAllowedHref(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxHrefLength)
        return false;
    // Note links come first because their scheme is not among those accepted below.
    if (parseNoteLink(text))
        return true;
    QString head = text.left(8);
    for (QChar &c : head) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    if (!head.startsWith(u"http://") && !head.startsWith(u"https://") && !head.startsWith(u"mailto:") &&
        !head.startsWith(u"tel:"))
        return false;
    for (QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return false;
    }
    // A target that storage would change is not the target that was checked.
    return !velm::text::hasLoneSurrogate(text);
}

std::optional<QString> cleanHref(const QString &text)
{
    const auto trimmable = [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && trimmable(text[start]))
        ++start;
    while (end > start && trimmable(text[end - 1]))
        --end;

    QString cleaned;
    cleaned.reserve(end - start + 16);
    for (qsizetype k = start; k < end; ++k) {
        const QChar c = text[k];
        // The order of these tests matters: space, tab and line breaks also satisfy trimmable, and
        // would get the whole target refused if that test came first.
        if (c == u' ') {
            cleaned += u"%20";
        } else if (c == u'\t' || c == u'\n' || c == u'\r') {
            continue;
        } else {
            // Other white space (a no-break space, say) or control characters inside a pasted
            // target mean it was mangled on the way; the target check alone lets those above
            // U+0020 through, so refuse them here.
            if (trimmable(c))
                return std::nullopt;
            cleaned += c;
        }
    }
    // The check runs on the cleaned text, so the length limit counts each inner space as the three
    // characters of %20.
    if (!isAllowedHref(cleaned))
        return std::nullopt;
    return cleaned;
}

void setClockForTesting(std::function<qint64()> clock)
{
    Generator &g = generator();
    // newId calls the clock while holding this mutex, so a replacement clock must not itself call
    // newId or this function, or it would deadlock.
    std::lock_guard lock(g.mutex);
    g.clock = std::move(clock);
}

} // namespace velm::ids
