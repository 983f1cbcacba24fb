// The Word document reader over a 50 MB document.xml (20,000 paragraphs of formatted runs and
// 1,000 tables) must stay within three times one QXmlStreamReader pass over the same part. The
// package is made by Python's zipfile (stored, so neither side pays for inflating).
//
//   cmake --build --preset dev --target bench_docx && build/dev/bench/bench_docx
// LibreOffice's time for the same file, for comparison:
//   time soffice --headless --convert-to 'txt:Text (encoded):UTF8' <the path the benchmark prints>

#include "importing/office/docx.h"
#include "importing/office/package.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const char *const makePackage = R"PY(
import sys, zipfile
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
run = '<w:r><w:rPr><w:b/><w:i w:val="0"/><w:color w:val="336699"/><w:sz w:val="24"/></w:rPr><w:t xml:space="preserve">words of a formatted run in a long paragraph </w:t></w:r>'
paragraph = '<w:p><w:pPr><w:pStyle w:val="Normal"/><w:spacing w:after="120"/></w:pPr>' + run * 14 + '</w:p>'
cell = '<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr>' + '<w:p><w:r><w:t>cell text</w:t></w:r></w:p>' * 3 + '</w:tc>'
table = '<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid/>' + ('<w:tr>' + cell * 4 + '</w:tr>') * 4 + '</w:tbl>'
body = []
for i in range(20000):
    body.append(paragraph)
    if i % 20 == 19:
        body.append(table)
xml = '<w:document ' + W + '><w:body>' + ''.join(body) + '</w:body></w:document>'
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    z.writestr('word/document.xml', xml)
print(len(xml))
)PY";

struct Fixture {
    QTemporaryDir folder;
    QString path;
    QByteArray part;

    Fixture()
    {
        path = folder.filePath(QStringLiteral("large.docx"));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(makePackage), path});
        if (!python.waitForFinished(300000) || python.exitCode() != 0)
            qFatal("python3 could not write the package");
        part = velm::office::openPackage(path).read(QStringLiteral("word/document.xml"), velm::office::maxPartBytes).value();
        std::fprintf(stderr, "document.xml: %lld bytes in %s\n", static_cast<long long>(part.size()), qPrintable(path));
    }
};

const Fixture &fixture()
{
    static const Fixture made;
    return made;
}

void BM_XmlPass(benchmark::State &state)
{
    const QByteArray &part = fixture().part;
    for (auto _ : state) {
        QXmlStreamReader xml(part);
        qint64 elements = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement)
                ++elements;
        }
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * part.size());
}
BENCHMARK(BM_XmlPass)->Unit(benchmark::kMillisecond);

void BM_DocxToHtml(benchmark::State &state)
{
    const Fixture &made = fixture();
    for (auto _ : state) {
        const velm::office::Converted converted = velm::office::docxToHtml(made.path);
        if (!converted.ok)
            state.SkipWithError("not converted");
        benchmark::DoNotOptimize(converted.html.size());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * made.part.size());
}
BENCHMARK(BM_DocxToHtml)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
