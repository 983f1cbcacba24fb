// Builds block lists from the fuzzer's bytes (any block kinds, container paths of any depth that
// no tidy step has seen, marks with any names and values, images that do not read and captions
// after them) and converts each to a document twice: as it is, and tidied first. A crash, a
// sanitizer report, a document the reader refuses, or one whose stored text reads back as a
// different tree is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_blocks
//   mkdir -p /tmp/blocks && build/fuzz/tests/fuzz/fuzz_blocks -max_total_time=300 /tmp/blocks
//   tests/fuzz/corpus/blocks
//
// New findings go to the first folder; the second is the seed corpus kept in the repository.

#include "document/blockconversion.h"
#include "document/json.h"
#include "document/parse.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::BlockList;
using velm::blocks::Level;
using velm::blocks::LevelKind;
using velm::blocks::Run;

// Serves as the id source of both the converter and the reader. The counter fills the last twelve
// hex digits, so the first id ends in 000000000001 and the sixteenth in 000000000010.
QString countingId()
{
    // Lives as long as the process and is not reset between inputs, so no id comes twice. Had the
    // second reading in check() to make up an id, it would differ from the first one and the trees
    // would not match.
    static std::atomic<quint64> next{0};
    return QStringLiteral("018f0000-0000-7000-8000-%1").arg(++next, 12, 16, QLatin1Char('0'));
}

// The list must not be empty, since size() - 1 would wrap around. Once the input is used up the
// provider returns the lower bound, so the first choice is what an exhausted input gets.
template <typename T> T pick(FuzzedDataProvider &in, std::initializer_list<T> choices)
{
    return choices.begin()[in.ConsumeIntegralInRange<size_t>(0, choices.size() - 1)];
}

// Short texts from an alphabet that holds the characters conversion handles apart: line
// breaks of every kind, both halves of a surrogate pair, and a character outside the BMP.
QString text(FuzzedDataProvider &in)
{
    // The units are drawn one by one: 0xD83D followed by 0xDE00 makes a whole character, while
    // either of them alone or in the other order is an unpaired half, which has no valid UTF-8
    // form.
    static const char16_t alphabet[] = {u'a',   u'b',   u' ',   u'\n', u'\r', 0x2028, 0x2029, 0xD83D,
                                        0xDE00, 0xDC00, 0xFFFD, u'#',  u'"',  0x00,   0x7F,   u'='};
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 6);
    QString out;
    for (size_t k = 0; k < length; ++k)
        out.append(QChar(alphabet[in.ConsumeIntegralInRange<size_t>(0, std::size(alphabet) - 1)]));
    return out;
}

// Arrays and objects hold a single text and never another container, so the function does not
// recurse and its values stay small.
QJsonValue anyValue(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0:
        return QJsonValue(QJsonValue::Null);
    case 1:
        return in.ConsumeBool();
    case 2:
        // A double holds whole numbers exactly only up to 2^53, so large draws are rounded here:
        // 2^53 + 1 becomes 2^53.
        return double(in.ConsumeIntegral<qint64>());
    case 3:
        return in.ConsumeFloatingPoint<double>();
    case 4:
        return QJsonArray{text(in)};
    case 5:
        return QJsonObject{{text(in), text(in)}};
    default:
        return text(in);
    }
}

// Name and attributes are drawn independently, so a bold mark may carry an href and a link may
// have none.
velm::doc::Mark mark(FuzzedDataProvider &in)
{
    const QString name = pick<const char *>(in, {"bold", "italic", "underline", "strike", "code", "link",
                                                 "textColor", "highlight", "fontFamily", "fontSize",
                                                 "superscript", "subscript", "sparkle", "Bold", ""});
    QJsonObject attrs;
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        break;
    case 1:
        // The random text goes behind the address, so even one with an ordinary scheme can contain
        // line breaks, a NUL or half a surrogate pair.
        attrs.insert(QStringLiteral("href"),
                     pick<const char *>(in, {"https://e.org", "HTTPS://e.org/a b", "mailto:a@b", "ftp://x",
                                             "javascript:x", "velmora://note/x"}) +
                         text(in));
        break;
    case 2:
        // Besides two colours of six digits there are a word and strings one digit too short and
        // one too long.
        attrs.insert(QStringLiteral("color"),
                     pick<const char *>(in, {"#00ff00", "#ABCDEF", "red", "#12345", "#1234567"}));
        break;
    case 3:
        attrs.insert(QStringLiteral("family"), pick<const char *>(in, {"serif", "slabSerif", "monospace",
                                                                       "script", "handwritten", "comic"}));
        break;
    case 4:
        attrs.insert(QStringLiteral("size"), pick<double>(in, {7, 8, 12, 12.5, 72, 73, -1}));
        break;
    default:
        attrs.insert(text(in), anyValue(in));
        break;
    }
    return {name, attrs};
}

Run run(FuzzedDataProvider &in)
{
    Run r;
    // One run in eight is a hard break. It still gets text and marks below, so the conversion also
    // meets breaks that carry both.
    r.hardBreak = in.ConsumeIntegralInRange(0, 7) == 0;
    r.text = text(in);
    const int marks = in.ConsumeIntegralInRange(0, 3);
    for (int k = 0; k < marks; ++k)
        r.marks.append(mark(in));
    return r;
}

Level level(FuzzedDataProvider &in)
{
    Level l;
    // The cast does not check its number, so the range has to follow the enumerators: a kind whose
    // value is above 5 is not drawn until the bound is raised. The fields below are filled
    // whatever the kind.
    l.kind = LevelKind(in.ConsumeIntegralInRange(0, 5));
    // Few ids, so that neighbouring blocks share containers and far ones clash.
    l.id = QString(QChar(u'A' + in.ConsumeIntegralInRange(0, 4)));
    // The large values test the way through JSON numbers, which are doubles: 2^53 is still exact,
    // but the greatest qint64, 2^63 - 1, rounds up to 2^63.
    l.start = pick<qint64>(
        in, {1, 0, -3, 1LL << 53, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()});
    l.type = in.ConsumeBool() ? QJsonValue(QJsonValue::Null) : anyValue(in);
    l.tone = pick<const char *>(in, {"", "info", "note", "success", "warning", "danger", "red"});
    l.open = in.ConsumeBool();
    return l;
}

// Builds from the inside out: depth 0 is the bare paragraph, and depth 2 is a quote in a quote
// around it.
QJsonObject nestedQuotes(int depth)
{
    QJsonObject node{{QStringLiteral("type"), QStringLiteral("paragraph")}};
    for (int k = 0; k < depth; ++k)
        node = QJsonObject{{QStringLiteral("type"), QStringLiteral("blockquote")},
                           {QStringLiteral("content"), QJsonArray{node}}};
    return node;
}

// Makes the raw JSON that a block carries as its node, from well-formed leaves and containers to
// objects that are no node at all.
QJsonObject node(FuzzedDataProvider &in)
{
    // Writes attrs only when there are some, so object("table") has nothing but a type. Content is
    // not covered and is inserted afterwards by the cases that need it.
    const auto object = [](const char *type, QJsonObject attrs = {}) {
        QJsonObject o{{QStringLiteral("type"), QLatin1String(type)}};
        if (!attrs.isEmpty())
            o.insert(QStringLiteral("attrs"), attrs);
        return o;
    };
    // One fixed id for all cases, so a paper and its page share it, and several tasks in one
    // document repeat it.
    const QString uuid = QStringLiteral("01890a5d-ac96-774b-bcce-b302099a8057");
    switch (in.ConsumeIntegralInRange(0, 13)) {
    case 0:
        return object("image",
                      {{QStringLiteral("resourceId"), QStringLiteral("r")},
                       {QStringLiteral("alt"), in.ConsumeBool() ? QJsonValue(text(in)) : anyValue(in)},
                       {QStringLiteral("wrap"), pick<const char *>(in, {"left", "right", "up"})}});
    case 1:
        return object("image"); // no resource: the reader refuses it
    case 2:
        return object("attachment", {{QStringLiteral("resourceId"), QStringLiteral("r")},
                                     {QStringLiteral("filename"), text(in)}});
    case 3:
        return object(
            pick<const char *>(in, {"horizontalRule", "tableOfContents", "marquee", "doc", "text"}));
    case 4:
        return object("task", {{QStringLiteral("taskId"), uuid}, {QStringLiteral("blockId"), uuid}});
    case 5:
        return object("calendarEvent", {{QStringLiteral("linkId"), uuid}});
    case 6: {
        QJsonObject table = object("table");
        table.insert(
            QStringLiteral("content"),
            QJsonArray{QJsonObject{
                {QStringLiteral("type"), QStringLiteral("tableRow")},
                {QStringLiteral("content"),
                 QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("tableCell")},
                                        {QStringLiteral("content"), QJsonArray{object("paragraph")}}}}}}});
        return table;
    }
    case 7: {
        QJsonObject page =
            object("paperPage",
                   {{QStringLiteral("id"), uuid}, {QStringLiteral("w"), 100}, {QStringLiteral("h"), 100}});
        QJsonObject paper = object("paper", {{QStringLiteral("id"), uuid}});
        paper.insert(QStringLiteral("content"), QJsonArray{page});
        return paper;
    }
    case 8:
        // The block draws its own levels besides this, so the two depths add up: 34 quotes under 3
        // levels make 37.
        return nestedQuotes(in.ConsumeIntegralInRange(0, 34));
    case 9: {
        QJsonObject heading = object("heading", {{QStringLiteral("anchorId"), text(in)}});
        heading.insert(QStringLiteral("content"),
                       QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                              {QStringLiteral("text"), text(in)}}});
        return heading;
    }
    case 10: {
        QJsonObject figure = object("figure");
        figure.insert(QStringLiteral("content"),
                      QJsonArray{object("image", {{QStringLiteral("resourceId"), QStringLiteral("r")}}),
                                 object("figureCaption")});
        return figure;
    }
    case 11: {
        QJsonObject diagram = object("processDiagram");
        diagram.insert(QStringLiteral("content"),
                       QJsonArray{object("processStep", {{QStringLiteral("id"), QStringLiteral("a")}})});
        return diagram;
    }
    // An image with a text mark on the node itself.
    case 12: {
        QJsonObject image = object("image", {{QStringLiteral("resourceId"), QStringLiteral("r")}});
        image.insert(QStringLiteral("marks"),
                     QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("bold")}}});
        return image;
    }
    default:
        // The alphabet of text() has no letters but a and b, so the key can never be "type" and
        // this object stays without one.
        return QJsonObject{{text(in), anyValue(in)}};
    }
}

// previous is the block before, or null for the first one. It is only read during the call and its
// levels are copied.
Block block(FuzzedDataProvider &in, const Block *previous)
{
    Block b;
    b.kind = BlockKind(in.ConsumeIntegralInRange(0, 4));
    // Drawn for all kinds and on purpose wider than a sensible level, with negative numbers and 0
    // included.
    b.level = in.ConsumeIntegralInRange(-2, 9);
    // Three blocks in four share the anchor "a", so duplicates are common, and it is also the
    // anchor passed to normalize below.
    b.anchorId = in.ConsumeIntegralInRange(0, 3) == 0 ? text(in) : QStringLiteral("a");
    b.collapsed = in.ConsumeBool();
    b.textAlign = pick<const char *>(in, {"", "center", "right", "justify", "left", "middle"});
    b.language = anyValue(in);
    const int runs = in.ConsumeIntegralInRange(0, 4);
    for (int k = 0; k < runs; ++k)
        b.runs.append(run(in));
    // Often the path goes on from the block before, so containers span several blocks.
    if (previous && in.ConsumeBool())
        b.levels = previous->levels.mid(0, in.ConsumeIntegralInRange<qsizetype>(0, previous->levels.size()));
    // One block in sixteen gets a very long path. The new levels come on top of those kept from
    // the block before, so 300 kept and 300 new make 600, and 24 blocks can reach 7200.
    const int more = in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegralInRange(30, 300)
                                                           : in.ConsumeIntegralInRange(0, 3);
    for (int k = 0; k < more; ++k)
        b.levels.append(level(in));
    b.continuation = in.ConsumeBool();
    b.checked = in.ConsumeBool();
    // A block of kind node always has a node. One in eight of the others gets one too, next to its
    // runs, so the conversion also sees a node where the kind does not call for it.
    if (b.kind == BlockKind::node || in.ConsumeIntegralInRange(0, 7) == 0)
        b.node = node(in);
    return b;
}

// The abort is what makes libFuzzer record the input as a crash. It must not return, because
// check() dereferences the results right after its calls.
[[noreturn]] void finding(const char *what, const velm::doc::Node &document, const QString &detail)
{
    std::fprintf(stderr, "%s: %s\n%s\n", what, qPrintable(detail),
                 velm::json::compact(document.toJson()).constData());
    std::abort();
}

// Reads the document, stores what was read, reads that again and compares the two readings. The
// document passed in is not part of the comparison, since the reader may fill in ids that it
// lacks.
void check(const velm::doc::Node &document)
{
    const velm::doc::ParseOptions options{countingId};
    const velm::doc::ParseResult read = velm::doc::parse(document.toJson(), options);
    if (!read.document)
        finding("the reader refuses the converted document", document, read.error);
    // Written from the tree that was read, so ids given out in the first reading are already in
    // the text.
    const QByteArray stored = velm::json::compact(read.document->toJson());
    const velm::doc::ParseResult back = velm::doc::parseBytes(stored, options);
    if (!back.document)
        finding("the stored text does not read back", document, back.error);
    if (!(*back.document == *read.document))
        finding("the stored text reads back as another tree", document, QString::fromUtf8(stored));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Numbers and booleans are taken from the end of the data. A draw added, removed or moved in
    // the functions above changes what the saved corpus files build from that point on.
    FuzzedDataProvider in(data, size);
    BlockList blocks;
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 24);
    // Stops when the bytes run out, as further blocks would all be made of lower bounds. The
    // pointer to the last block is used up before push_back can move the list's storage.
    for (size_t k = 0; k < count && in.remaining_bytes() > 0; ++k)
        blocks.push_back(block(in, blocks.empty() ? nullptr : &blocks.back()));
    QList<Level> outer;
    // Drawn after the blocks, so an input they have used up leaves no outer levels. These reach
    // only the tidied conversion.
    const int outerDepth = in.ConsumeIntegralInRange(0, 2);
    for (int k = 0; k < outerDepth; ++k)
        outer.append(level(in));

    const velm::blocks::ToDocumentOptions options{countingId};
    check(velm::blocks::toDocument(blocks, options));
    check(velm::blocks::toDocument(velm::blocks::normalize(blocks, {QStringLiteral("a")}, outer, options),
                                   options));
    return 0;
}
