// Feeds arbitrary received content to the receiving side of sealed notes: the note's document read
// as a received document, then added to a temporary library with the files the input carries. The
// input is the document, then any number of files after NUL bytes, each an id, a byte 0x01 and its
// bytes; a file whose id starts with "ink" is carried as an ink chunk. A crash, a sanitizer report,
// any exception but the store's own refusals, or a file written outside the library's folder is a
// finding.
//
//   cmake --build build/fuzz --target fuzz_sealednote
//   build/fuzz/tests/fuzz/fuzz_sealednote -max_total_time=300 tests/fuzz/corpus/sealednote/

#include "sealing/app/sealedcontent.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

struct Place {
    Place() : app(argc, argv), library(velm::store::Library::open(dir.filePath(QStringLiteral("library.db")))) {}

    int argc = 1;
    char name[16] = "fuzz_sealednote";
    char *argv[2] = {name, nullptr};
    QCoreApplication app;
    QTemporaryDir dir;
    std::unique_ptr<velm::store::Library> library;
};

Place &place()
{
    static Place made;
    return made;
}

// Everything the library wrote stays below its own folder.
void checkFolder(const QString &root)
{
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink() || !info.absoluteFilePath().startsWith(root + QLatin1Char('/')))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace velm;
    Place &here = place();
    const QList<QByteArray> parts = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    auto opened = std::make_shared<seal::SealedFile::Opened>();
    opened->note.title = QStringLiteral("Fuzzed");
    opened->note.document = parts.first();
    opened->note.created = 1'700'000'000'000;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype split = parts[i].indexOf('\x01');
        const QString id = QString::fromUtf8(parts[i].left(split < 0 ? parts[i].size() : split));
        const QByteArray bytes = split < 0 ? QByteArray() : parts[i].mid(split + 1);
        const QString mime = id.startsWith(QLatin1String("ink")) ? QString::fromLatin1(app::inkChunkMime)
                                                                  : QStringLiteral("application/octet-stream");
        opened->resources.append({id, mime, id, bytes});
    }
    const std::optional<doc::Node> document = app::sealedDocument(opened->note);
    if (!document)
        return 0;
    app::SealedArrival arrival;
    arrival.opened = opened;
    arrival.document = *document;
    arrival.attachmentCount();
    try {
        app::addSealedNote(*here.library, arrival);
    } catch (const store::StoreError &) {
    }
    checkFolder(here.dir.path());
    return 0;
}
