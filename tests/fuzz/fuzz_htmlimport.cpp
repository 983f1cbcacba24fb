// Feeds arbitrary bytes to the HTML importer through its paste, file, ENEX and web-clip entries,
// with an image resolver whose answer the input chooses and ENEX hooks that answer fixed nodes
// (a valid image, a valid task, and nodes the schema refuses). A crash, a sanitizer report, a hang (libFuzzer's
// -timeout) or a block list that does not make a document the document parser accepts is a
// finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_htmlimport
//   build/fuzz/tests/fuzz/fuzz_htmlimport -max_total_time=300 -timeout=5 corpus/htmlimport/
//
// corpus/htmlimport/ holds seeds with tables (spans, formulas, rich cells, nested tables), process
// diagrams and ENEX content; make_seeds.py beside them writes them again.

#include "importing/html/importer.h"

#include <QJsonObject>

#include "validdocument.h"

using velm::fuzzing::countingId;
using velm::fuzzing::requireValid;

namespace {

QJsonObject imageNode()
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("image")},
        {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), QStringLiteral("r1")}}}};
}

QJsonObject taskNode()
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("task")},
        {QStringLiteral("attrs"),
         QJsonObject{{QStringLiteral("taskId"), QStringLiteral("018f0000-0000-7000-8000-0000000000a1")}}}};
}

// Media by the first letter of the hash: an image, a node the schema refuses, or nothing.
std::optional<QJsonObject> media(const velm::html::Attributes &attributes)
{
    const QString hash = attributes.value(QStringLiteral("hash"));
    if (hash.startsWith(QLatin1Char('i')))
        return imageNode();
    if (hash.startsWith(QLatin1Char('p')))
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}};
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the image answer; the rest is the page.
    const int kind = data[0] % 4;
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    velm::html::ImportOptions options;
    options.idGenerator = countingId;
    options.imageResolver = [kind](const velm::html::PastedImage &image) {
        velm::html::ImageOutcome outcome;
        outcome.kind = kind;
        outcome.node =
            kind == 0 ? imageNode() : QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}};
        outcome.link = image.source;
        outcome.text = image.alt.value_or(image.source);
        return outcome;
    };
    requireValid(velm::html::importFragment(html, options));

    const auto localImages = [](const QString &source) -> std::optional<QJsonObject> {
        return source.startsWith(QLatin1Char('x')) ? std::optional(imageNode()) : std::nullopt;
    };
    const auto links = [](const QString &target) -> std::optional<QString> {
        return target.startsWith(QLatin1Char('n'))
                   ? std::optional(QStringLiteral("velmora://note/018f0000-0000-7000-8000-000000000001"))
                   : std::optional(target);
    };
    requireValid(velm::html::importDocument(html, localImages, links));

    velm::html::EnexHooks hooks;
    hooks.media = media;
    hooks.tasks = [](const QString &id) {
        return QList<QJsonObject>{taskNode(), QJsonObject{{QStringLiteral("type"), id}}, imageNode()};
    };
    requireValid(velm::html::importEnexContent(html, hooks, options));
    requireValid(velm::html::importClipArticle(html, media));
    return 0;
}
