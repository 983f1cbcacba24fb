/*
 * Routes export, package reading and import through one replaceable codec, and makes file names
 * from note titles. The free functions ask codec() on each call, so a newly installed codec takes
 * effect with the next call. The built-in codec only forwards to the export, package and import
 * code.
 */
#include "notability/notability.h"

#include "document/text.h"
#include "notability/blanks.h"
#include "notability/export.h"
#include "notability/import.h"
#include "notability/package.h"
#include "notability/shapes.h"


namespace velm::notability {

namespace {

class BuiltInCodec final : public Codec {
public:
    ExportResult exportNote(const ExportInput &input, const ExportIds &ids) override
    {
        return writeNotePackage(input, ids);
    }
    std::unique_ptr<Package> readPackage(const QString &path, const PackageLimits &limits) override
    {
        return std::make_unique<ZipPackage>(ZipPackage::open(path, limits));
    }
    ImportResult importPaper(const Session &session, const QHash<qint32, QString> &pictureIds,
                             const ImportIds &ids) override
    {
        return sessionToPaper(session, pictureIds, ids);
    }
};

BuiltInCodec builtIn;
// Null selects builtIn. This is a plain pointer without a lock, so installing must not run
// alongside calls from other threads.
Codec *installed = nullptr;

} // namespace

namespace {

constexpr int kNameClusters = 100;

QString trimmedOfBlanks(const QString &text)
{
    return trimmedBy(text, isBlank);
}

} // namespace

QString noteFileName(const QString &title)
{
    QString name = velm::text::cleanImportedText(title);
    for (QChar &c : name) {
        // Separators turn into spaces before the trim, so a title of "/" alone ends up empty and
        // becomes "Untitled".
        if (c == u'/' || c == u':' || c == u'\\' || c == u'\t' || c == u'\n' || c == QChar(0x2028))
            c = u' ';
    }
    name = trimmedOfBlanks(name);
    qsizetype dots = 0;
    while (dots < name.size() && name.at(dots) == u'.')
        ++dots;
    name.remove(0, dots);
    name = leftGraphemes(name, kNameClusters);
    // The second trim is needed because removing dots can expose a blank, as in ". ab", and the
    // cut to 100 clusters can end on one.
    name = trimmedOfBlanks(name);
    return name.isEmpty() ? QStringLiteral("Untitled") : name;
}

void installCodec(Codec *codec)
{
    installed = codec;
}

Codec &codec()
{
    return installed ? *installed : builtIn;
}

ExportResult exportNote(const ExportInput &input, const ExportIds &ids)
{
    return codec().exportNote(input, ids);
}

std::unique_ptr<Package> readPackage(const QString &path, const PackageLimits &limits)
{
    return codec().readPackage(path, limits);
}

ImportResult importPaper(const Session &session, const QHash<qint32, QString> &pictureIds, const ImportIds &ids)
{
    return codec().importPaper(session, pictureIds, ids);
}

} // namespace velm::notability
