#include "notability/notability.h"

#include <QCoreApplication>

namespace velm::notability {

namespace {

// No package reader or writer is built into this program yet: each call fails plainly rather
// than pretending a package was made or read.
class UnavailableCodec final : public Codec {
public:
    ExportResult exportNote(const ExportInput &, const ExportIds &) override { fail(); }
    std::unique_ptr<Package> readPackage(const QString &, const PackageLimits &) override { fail(); }
    ImportResult importPaper(const Session &, const QHash<qint32, QString> &, const ImportIds &) override { fail(); }

private:
    [[noreturn]] static void fail()
    {
        throw Failure(QCoreApplication::translate("velm::notability", "Notability packages can't be read in this build")
                          .toStdString());
    }
};

UnavailableCodec unavailable;
Codec *installed = nullptr;

} // namespace

void installCodec(Codec *codec)
{
    installed = codec;
}

Codec &codec()
{
    return installed ? *installed : unavailable;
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
