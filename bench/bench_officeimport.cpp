// Rich text and Word 97-2003 import against the tools that read the same files:
// - a 64 MiB RTF of formatted paragraphs, lists, tables and 110 pictures through `rtfToHtml`, and
//   `unrtf --text` over the same file (goal: faster than unrtf);
// - a .doc of 16,777,216 characters through `wordDocToHtml`, and `antiword` over the same file
//   (goal: faster than antiword); the compound file is written by Python's struct;
// - a 5 MB RTF pasted into an empty note through the editor's paste with only "text/rtf" on the
//   clipboard (goal: under a second), and the same paste with every run's format made afresh.
// Each reports MB/s of the input.
//
//   cmake --build --preset dev --target bench_officeimport && build/dev/bench/bench_officeimport

#include "widgetbenchmarks.h"

#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/markformats.h"
#include "importing/office/rtf.h"
#include "importing/office/worddoc.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int rtfPictures = 110;

const char *const makeDoc = R"PY(
import struct, sys
SECTOR, END, FREE = 512, 0xFFFFFFFE, 0xFFFFFFFF
count = int(sys.argv[2])
line = b'Words of an ordinary paragraph in a long document, written plainly \x93quoted\x94. '
text = bytearray()
while len(text) < count:
    text += line * 3 + b'\r'
text = bytes(text[:count])
word = bytearray(2048)
struct.pack_into('<HH', word, 0, 0xA5EC, 0xC1)
word[11] = 0x02
struct.pack_into('<H', word, 32, 14)
struct.pack_into('<H', word, 62, 22)
struct.pack_into('<I', word, 76, len(text))
struct.pack_into('<H', word, 152, 93)
struct.pack_into('<II', word, 154 + 264, 0, 24)
word = bytes(word) + text
word += bytes(-len(word) % SECTOR)
table = bytearray(4096)
table[0] = 0x01
table[3] = 0x02
struct.pack_into('<III', table, 4, 16, 0, len(text))
struct.pack_into('<I', table, 18, (2048 * 2) | 0x40000000)
data_sectors = 1 + len(table) // SECTOR + len(word) // SECTOR
fat_sectors = difat_sectors = 0
while True:
    needed = (data_sectors + fat_sectors + difat_sectors + 127) // 128
    difat = max(0, (needed - 109 + 126) // 127)
    if needed == fat_sectors and difat == difat_sectors:
        break
    fat_sectors, difat_sectors = needed, difat
first_dir = fat_sectors + difat_sectors
table_first = first_dir + 1
word_first = table_first + len(table) // SECTOR
total = word_first + len(word) // SECTOR
fat = [FREE] * (fat_sectors * 128)
for s in range(fat_sectors):
    fat[s] = 0xFFFFFFFD
for s in range(difat_sectors):
    fat[fat_sectors + s] = 0xFFFFFFFC
def chain(first, length):
    for s in range(first, first + length):
        fat[s] = s + 1 if s + 1 < first + length else END
chain(first_dir, 1)
chain(table_first, len(table) // SECTOR)
chain(word_first, len(word) // SECTOR)
def entry(name, kind, start, size, right=FREE, child=FREE):
    e = bytearray(128)
    n = name.encode('utf-16-le')
    e[:len(n)] = n
    struct.pack_into('<HBB', e, 64, len(n) + 2, kind, 1)
    struct.pack_into('<III', e, 68, FREE, right, child)
    struct.pack_into('<III', e, 116, start, size, 0)
    return bytes(e)
directory = entry('Root Entry', 5, END, 0, child=1) + entry('WordDocument', 2, word_first, len(word), right=2) \
    + entry('1Table', 2, table_first, len(table)) + bytes(128)
header = bytearray(SECTOR)
header[:8] = bytes.fromhex('d0cf11e0a1b11ae1')
struct.pack_into('<HHHHH', header, 24, 0x3E, 3, 0xFFFE, 9, 6)
struct.pack_into('<III', header, 44, fat_sectors, first_dir, 0)
struct.pack_into('<IIIII', header, 56, 4096, END, 0, fat_sectors if difat_sectors else END, difat_sectors)
numbers = list(range(fat_sectors))
struct.pack_into('<109I', header, 76, *(numbers[:109] + [FREE] * 109)[:109])
difat_bytes = bytearray()
rest = numbers[109:]
for d in range(difat_sectors):
    part = rest[d * 127:(d + 1) * 127]
    following = fat_sectors + d + 1 if d + 1 < difat_sectors else END
    difat_bytes += struct.pack('<128I', *(part + [FREE] * 127)[:127], following)
with open(sys.argv[1], 'wb') as f:
    f.write(bytes(header) + struct.pack('<%dI' % len(fat), *fat) + bytes(difat_bytes) + directory
            + bytes(table) + word)
)PY";

// A picture of noise (256 x 256, about 190 KB as PNG), its hexadecimal as RTF carries it.
QByteArray pictureHex()
{
    QImage image(256, 256, QImage::Format_RGB32);
    QRandomGenerator random(82);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toHex();
}

// Formatted paragraphs, lists, a table now and then and `pictures` pictures spread evenly, until
// the document is about `bytes` long.
QByteArray rtfDocument(qint64 bytes, int pictures, int sentences = 1)
{
    QByteArray out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
                     "{\\colortbl ;\\red255\\green0\\blue0;\\red5\\green99\\blue193;}\n";
    const QByteArray picture = "{\\*\\shppict{\\pict\\pngblip\\picw160\\pich120 " + pictureHex() + "}}";
    const QByteArray sentence =
        "Plain words, {\\b bold words}, {\\i italic ones}, {\\cf1 red} and {\\ul underlined}, "
        "caf\\'e9 \\u8364? and a {\\field{\\*\\fldinst{HYPERLINK \"https://example.com/\"}}{\\fldrslt{\\ul\\cf2 link}}}. ";
    const QByteArray section =
        "\\pard\\outlinelevel1\\b Section heading\\b0\\par\n"
        "\\pard " + sentence.repeated(sentences) + "\\par\n"
        "{\\listtext 1.\\tab}\\pard\\ls1 first item\\par{\\listtext 2.\\tab}\\pard\\ls1 second item\\par\n"
        "\\pard\\brdrl quoted words\\par\\pard\\f1 int code = 1;\\f0\\par\n"
        "\\trowd\\pard\\intbl a cell\\cell another\\cell\\row\\pard after the table\\par\n";
    const qint64 textBytes = bytes - qint64(pictures) * picture.size() - 64;
    const qint64 sections = std::max<qint64>(1, textBytes / section.size());
    const qint64 every = pictures > 0 ? std::max<qint64>(1, sections / pictures) : sections + 1;
    int placed = 0;
    for (qint64 i = 0; i < sections; ++i) {
        out += section;
        if (placed < pictures && i % every == every - 1) {
            out += "\\pard " + picture + "\\par\n";
            ++placed;
        }
    }
    return out + "}";
}

struct Files {
    QTemporaryDir folder;
    QString rtfPath;
    QByteArray rtf;
    QString docPath;
    QByteArray doc;
    QByteArray paste;

    Files()
    {
        // The pictures fill two thirds, so that the text stays under the reader's 16,777,216
        // characters and every picture is read.
        rtf = rtfDocument(velm::office::maxRtfBytes - 4096, rtfPictures, 12);
        rtfPath = folder.filePath(QStringLiteral("large.rtf"));
        QFile out(rtfPath);
        if (!out.open(QIODevice::WriteOnly) || out.write(rtf) != rtf.size())
            qFatal("could not write the RTF");
        out.close();
        docPath = folder.filePath(QStringLiteral("large.doc"));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromUtf8(makeDoc), docPath, QStringLiteral("16777216")});
        if (!python.waitForFinished(600000) || python.exitCode() != 0)
            qFatal("python3 could not write the .doc: %s", python.readAllStandardError().constData());
        QFile in(docPath);
        if (!in.open(QIODevice::ReadOnly))
            qFatal("no .doc");
        doc = in.readAll();
        // Long paragraphs, so that the paste stays under the editor's 50,000 blocks.
        paste = rtfDocument(5000000, 3, 12);
        std::fprintf(stderr, "RTF %lld bytes, .doc %lld bytes, paste %lld bytes in %s\n",
                     static_cast<long long>(rtf.size()), static_cast<long long>(doc.size()),
                     static_cast<long long>(paste.size()), qPrintable(folder.path()));
    }
};

const Files &files()
{
    static const Files made;
    return made;
}

// Runs a tool over the file with its output thrown away; false when it fails.
bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(program, arguments);
    return tool.waitForFinished(-1) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

void rtfToHtml64MiB(benchmark::State &state)
{
    const Files &made = files();
    for (auto _ : state) {
        const velm::office::Converted converted = velm::office::rtfToHtml(made.rtf);
        if (!converted.ok || converted.pictures.size() != rtfPictures)
            state.SkipWithError("not converted whole");
        benchmark::DoNotOptimize(converted.html.size());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * made.rtf.size());
}

void unrtf64MiB(benchmark::State &state)
{
    const Files &made = files();
    for (auto _ : state) {
        if (!runTool(QStringLiteral("unrtf"), {QStringLiteral("--text"), made.rtfPath}))
            state.SkipWithError("unrtf failed");
    }
    state.SetBytesProcessed(qint64(state.iterations()) * made.rtf.size());
}

void wordDocToHtml16M(benchmark::State &state)
{
    const Files &made = files();
    for (auto _ : state) {
        const velm::office::Converted converted = velm::office::wordDocToHtml(made.doc);
        if (!converted.ok)
            state.SkipWithError("not converted");
        benchmark::DoNotOptimize(converted.html.size());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * made.doc.size());
}

void antiword16M(benchmark::State &state)
{
    const Files &made = files();
    for (auto _ : state) {
        if (!runTool(QStringLiteral("antiword"), {made.docPath}))
            state.SkipWithError("antiword failed");
    }
    state.SetBytesProcessed(qint64(state.iterations()) * made.doc.size());
}

// The whole paste as the user makes it: the clipboard holds only "text/rtf", Ctrl+V's command
// reads it, and the blocks land in the note.
void pasteRtf5MB(benchmark::State &state)
{
    const Files &made = files();
    const velm::doc::ParseResult empty = velm::doc::parse(QJsonObject{
        {"type", "doc"}, {"content", QJsonArray{QJsonObject{{"type", "paragraph"}}}}});
    if (!empty.document)
        qFatal("the empty note does not parse");
    for (auto _ : state) {
        state.PauseTiming();
        velm::editor::NoteEditor editor;
        editor.resize(900, 700);
        editor.loadDocument(*empty.document);
        auto *data = new QMimeData;
        data->setData(QStringLiteral("text/rtf"), made.paste);
        QApplication::clipboard()->setMimeData(data);
        state.ResumeTiming();
        editor.paste();
        state.PauseTiming();
        if (editor.QTextEdit::document()->blockCount() < 1000)
            state.SkipWithError("the paste did not land");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(qint64(state.iterations()) * made.paste.size());
}

// The same paste with every run's format made afresh: the plain form, for the ratio.
void pasteRtf5MBFreshFormats(benchmark::State &state)
{
    velm::editor::rememberMarkFormats = false;
    pasteRtf5MB(state);
    velm::editor::rememberMarkFormats = true;
}

} // namespace

BENCHMARK(rtfToHtml64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(unrtf64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(wordDocToHtml16M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(antiword16M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(pasteRtf5MB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(pasteRtf5MBFreshFormats)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
