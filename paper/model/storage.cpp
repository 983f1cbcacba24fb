#include "paper/model/storage.h"

#include <array>
#include <functional>

namespace velm::paper {

namespace {

// A walk over JSON text that finds where values begin and end without reading them. Every step
// answers false on text that isn't JSON of the expected shape; the caller then gives up.
class JsonScan {
public:
    explicit JsonScan(QByteArrayView text) : m_text(text) {}

    qsizetype at() const { return m_at; }

    void skipSpace()
    {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return;
            ++m_at;
        }
    }
    bool take(char c)
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }
    bool peek(char c)
    {
        skipSpace();
        return m_at < m_text.size() && m_text[m_at] == c;
    }
    // A string's text between its quotes, escapes left as they are.
    bool string(QByteArrayView &inner)
    {
        if (!take('"'))
            return false;
        const qsizetype begin = m_at;
        if (!skipStringRest())
            return false;
        inner = m_text.sliced(begin, m_at - 1 - begin);
        return true;
    }
    // Past one value of any kind; begin and end frame it.
    bool value(qsizetype &begin, qsizetype &end)
    {
        skipSpace();
        if (m_at >= m_text.size())
            return false;
        begin = m_at;
        const char c = m_text[m_at];
        if (c == '"') {
            ++m_at;
            if (!skipStringRest())
                return false;
        } else if (c == '{' || c == '[') {
            // Most of a long note's text is the inside of its pages: only quotes and brackets
            // are looked at there.
            static const std::array<bool, 256> structural = [] {
                std::array<bool, 256> marks{};
                for (const unsigned char m : {'"', '{', '}', '[', ']'})
                    marks[m] = true;
                return marks;
            }();
            const unsigned char *const data = reinterpret_cast<const unsigned char *>(m_text.data());
            const qsizetype size = m_text.size();
            qsizetype at = m_at;
            int depth = 0;
            while (at < size) {
                while (at < size && !structural[data[at]])
                    ++at;
                if (at >= size)
                    break;
                const unsigned char d = data[at++];
                if (d == '"') {
                    while (at < size && data[at] != '"')
                        at += data[at] == '\\' ? 2 : 1;
                    if (at >= size)
                        return false;
                    ++at;
                } else if (d == '{' || d == '[') {
                    ++depth;
                } else if (--depth == 0) {
                    break;
                }
            }
            m_at = at;
            if (depth != 0)
                return false;
        } else {
            while (m_at < m_text.size()) {
                const char d = m_text[m_at];
                if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\n' || d == '\r' || d == '\t')
                    break;
                ++m_at;
            }
            if (m_at == begin)
                return false;
        }
        end = m_at;
        return true;
    }

private:
    // From just inside a string to just past its closing quote.
    bool skipStringRest()
    {
        // The strings of a note are short (keys, ids, colours): a plain walk beats a search.
        const char *const data = m_text.data();
        const qsizetype size = m_text.size();
        while (m_at < size) {
            const char c = data[m_at++];
            if (c == '"')
                return true;
            // An escape takes the character after it along, a quote included.
            if (c == '\\')
                ++m_at;
        }
        return false;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

// One member of an object: the key's text and where its value lies.
struct Member {
    QByteArrayView key;
    qsizetype begin = 0;
    qsizetype end = 0;
};

// The members of the object that starts at the scan's place, in their order.
bool members(JsonScan &scan, std::vector<Member> &out)
{
    out.clear();
    if (!scan.take('{'))
        return false;
    if (scan.take('}'))
        return true;
    do {
        Member member;
        if (!scan.string(member.key) || !scan.take(':') || !scan.value(member.begin, member.end))
            return false;
        out.push_back(member);
    } while (scan.take(','));
    return scan.take('}');
}

const Member *memberNamed(const std::vector<Member> &all, QByteArrayView key)
{
    for (const Member &member : all) {
        if (member.key == key)
            return &member;
    }
    return nullptr;
}

} // namespace

namespace {

// The pages of the paper, copied into out, every page from wholePages on without its objects;
// the scan stands at the array that holds them and ends past it. The number of pages, or -1.
qsizetype copyPages(JsonScan &scan, QByteArrayView text, qsizetype wholePages, QByteArray &out)
{
    if (!scan.take('['))
        return -1;
    out.append('[');
    qsizetype count = 0;
    std::vector<Member> page;
    if (!scan.take(']')) {
        do {
            scan.skipSpace();
            const qsizetype begin = scan.at();
            if (!members(scan, page))
                return -1;
            const qsizetype end = scan.at();
            if (count > 0)
                out.append(',');
            const Member *objects = memberNamed(page, "content");
            if (count < wholePages || !objects) {
                out.append(text.sliced(begin, end - begin));
            } else {
                // The page as it stands, its objects left out.
                out.append(text.sliced(begin, objects->begin - begin));
                out.append("[]");
                out.append(text.sliced(objects->end, end - objects->end));
            }
            ++count;
        } while (scan.take(','));
        if (!scan.take(']'))
            return -1;
    }
    out.append(']');
    return count;
}

// Walks the members of the object at the scan's place, copying them into out as they stand,
// but for the value of the member named key, which enter copies (or answers false on).
bool copyObject(JsonScan &scan, QByteArrayView text, QByteArrayView key, const std::function<bool()> &enter,
                QByteArray &out, bool &entered)
{
    scan.skipSpace();
    qsizetype copied = scan.at();
    if (!scan.take('{'))
        return false;
    if (scan.take('}')) {
        out.append(text.sliced(copied, scan.at() - copied));
        return true;
    }
    do {
        QByteArrayView name;
        if (!scan.string(name) || !scan.take(':'))
            return false;
        if (name == key) {
            if (entered)
                return false;
            scan.skipSpace();
            out.append(text.sliced(copied, scan.at() - copied));
            if (!enter())
                return false;
            entered = true;
            copied = scan.at();
            continue;
        }
        qsizetype begin = 0;
        qsizetype end = 0;
        if (!scan.value(begin, end))
            return false;
    } while (scan.take(','));
    if (!scan.take('}'))
        return false;
    out.append(text.sliced(copied, scan.at() - copied));
    return true;
}

} // namespace

std::optional<QByteArray> withFirstPagesOnly(QByteArrayView documentJson, qsizetype wholePages)
{
    // One walk over the text: the document's members are copied as they stand, down to its
    // only block, the paper, and the paper's pages each framed by the walk over its members.
    const QByteArrayView text = documentJson;
    JsonScan scan(text);
    QByteArray out;
    out.reserve(64 * 1024);
    qsizetype pages = -1;
    // The only block; whether it is a paper is the reader's to say.
    const auto paper = [&] {
        if (!scan.take('['))
            return false;
        out.append('[');
        bool entered = false;
        if (!copyObject(
                scan, text, "content",
                [&] {
                    pages = copyPages(scan, text, wholePages, out);
                    return pages >= 0;
                },
                out, entered) ||
            !entered || !scan.take(']'))
            return false;
        out.append(']');
        return true;
    };
    bool entered = false;
    if (!copyObject(scan, text, "content", paper, out, entered) || !entered)
        return std::nullopt;
    scan.skipSpace();
    if (scan.at() != text.size() || pages <= wholePages)
        return std::nullopt;
    return out;
}

velm::doc::Node DocumentSnapshot::toNode() const
{
    velm::doc::Node document;
    document.type = QStringLiteral("doc");
    document.content.push_back(paper);
    velm::doc::Node &block = document.content.back();
    block.content.reserve(pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
        block.content.push_back(*pages[p]);
        if (p >= added.size() || added[p].empty())
            continue;
        std::vector<velm::doc::Node> &objects = block.content.back().content;
        objects.reserve(objects.size() + added[p].size());
        for (const std::shared_ptr<const velm::doc::Node> &object : added[p])
            objects.push_back(*object);
    }
    return document;
}

std::optional<QString> UnavailableInkChunks::put(const std::vector<QByteArray> &)
{
    return std::nullopt;
}

std::optional<std::vector<QByteArray>> UnavailableInkChunks::get(const QString &)
{
    return std::nullopt;
}

} // namespace velm::paper
