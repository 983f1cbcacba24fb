// Feeds arbitrary bytes to the Word document reader two ways, chosen by the first byte: as the
// whole package file, and as the document.xml of a fixed package that also holds styles,
// numbering, relationships and a picture. Every page the reader makes goes through the HTML
// importer's file entry. A crash, a sanitizer report, a hang (libFuzzer's -timeout), a page that
// a converted document does not have, or a block list that does not make a document the document
// parser accepts is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_docx
//   build/fuzz/tests/fuzz/fuzz_docx -max_total_time=300 -timeout=10 -rss_limit_mb=4096 corpus/docx/

#include "importing/html/importer.h"
#include "importing/office/docx.h"

#include <QFile>
#include <QTemporaryDir>
#include "officefixtures.h"
#include "validdocument.h"

namespace {

const QTemporaryDir &workFolder()
{
    static const QTemporaryDir folder;
    return folder;
}

const QByteArray word = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

QByteArray fixedPackage(const QByteArray &document)
{
    return officetest::zipBytes({
        {QStringLiteral("word/document.xml"), document},
        {QStringLiteral("word/_rels/document.xml.rels"),
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Target=\"media/a.png\"/>"
         "<Relationship Id=\"rId2\" Target=\"https://example.com/\" TargetMode=\"External\"/></Relationships>"},
        {QStringLiteral("word/styles.xml"), "<w:styles " + word +
                                "><w:style w:styleId=\"H\"><w:name w:val=\"heading 2\"/></w:style>"
                                "<w:style w:styleId=\"L\"><w:basedOn w:val=\"L\"/><w:numId w:val=\"1\"/></w:style></w:styles>"},
        {QStringLiteral("word/numbering.xml"), "<w:numbering " + word +
                                   "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/>"
                                   "</w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
                                   "</w:numbering>"},
        {QStringLiteral("word/media/a.png"), "picture bytes"},
        {QStringLiteral("docProps/core.xml"), "<c xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title></c>"},
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QByteArray package = data[0] % 2 ? rest : fixedPackage(rest);
    const QString path = workFolder().filePath(QStringLiteral("input.docx"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(package) != package.size())
            std::abort();
    }
    const velm::office::Converted converted = velm::office::docxToHtml(path);
    if (!converted.ok) {
        if (!converted.html.isEmpty() || !converted.pictures.isEmpty())
            std::abort();
        return 0;
    }
    if (!converted.html.startsWith(QLatin1String("<!doctype html>")))
        std::abort();
    const velm::blocks::BlockList blocks = velm::html::importDocument(
        converted.html,
        [](const QString &source) -> std::optional<QJsonObject> {
            if (!source.startsWith(QLatin1String("velm-part:")))
                return std::nullopt;
            return QJsonObject{
                {QStringLiteral("type"), QStringLiteral("image")},
                {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), QStringLiteral("r1")}}}};
        },
        [](const QString &) -> std::optional<QString> { return std::nullopt; });
    velm::fuzzing::requireValid(blocks);
    return 0;
}
