// Feeds arbitrary bytes to the paper gate and the ink codecs. The first byte picks the path:
//  0: the bytes as document JSON; a paper the parser accepts must read into records, write back
//     and parse to the same node.
//  1: the rest as point bytes with a count and layout from the next bytes; points that decode
//     must encode to the same bytes.
//  2: the rest as an ink chunk; entries that read must write to the same bytes.
//  3: the rest as base64 text; text that decodes must encode to the same text.
// A crash, a sanitizer report or a broken round trip is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_paper
//   build/fuzz/tests/fuzz/fuzz_paper -max_total_time=300 corpus/

#include "document/inkcodec.h"
#include "document/parse.h"
#include "paper/model/paper.h"

#include <QJsonArray>

#include <cstdlib>

namespace {

void checkDocument(const QByteArray &bytes)
{
    const velm::doc::ParseResult parsed = velm::doc::parseBytes(bytes);
    if (!parsed.document || parsed.document->content.size() != 1)
        return;
    const velm::doc::Node &node = parsed.document->content.front();
    if (node.type != QLatin1String("paper"))
        return;
    const auto paper = velm::paper::readPaper(node);
    if (!paper)
        std::abort(); // a paper the gate let in cannot be read
    const velm::doc::Node written = velm::paper::writePaper(*paper);
    const velm::doc::ParseResult again = velm::doc::parse(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), QJsonArray{written.toJson()}}});
    if (!again.document || !(again.document->content.front() == node))
        std::abort(); // writing it back changed or broke it
}

void checkPoints(const QByteArray &bytes)
{
    if (bytes.size() < 2)
        return;
    static const char *const layouts[] = {"", "t", "p", "a", "tp", "ta", "pa", "tpa"};
    const QString layout = QString::fromLatin1(layouts[uchar(bytes[0]) % 8]);
    const QByteArray body = bytes.mid(2);
    const qint64 n = uchar(bytes[1]);
    const auto points = velm::ink::decodePoints(body, n, layout);
    if (velm::ink::pointsValid(body, n, layout, velm::ink::kMaxChannelValue) != points.has_value())
        std::abort();
    if (points && velm::ink::encodePoints(*points) != body)
        std::abort();
}

void checkChunk(const QByteArray &bytes)
{
    const QByteArray chunk = "VLK1" + bytes;
    const auto entries = velm::ink::readChunk(chunk);
    if (entries && velm::ink::writeChunk(*entries) != chunk)
        std::abort();
}

void checkBase64(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    const auto decoded = velm::ink::decodeBase64(text);
    if (decoded && velm::ink::toBase64(*decoded) != text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0:
        checkDocument(rest);
        break;
    case 1:
        checkPoints(rest);
        break;
    case 2:
        checkChunk(rest);
        break;
    default:
        checkBase64(rest);
        break;
    }
    return 0;
}
