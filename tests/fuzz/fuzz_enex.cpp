// Feeds arbitrary bytes to the ENEX reader as an export file, then builds every note's blocks. A
// crash, a sanitizer report, a hang, a block list the document reader refuses, or a file written
// outside the folder given to the reader is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_enex
//   build/fuzz/tests/fuzz/fuzz_enex -max_total_time=300 -timeout=10 tests/fuzz/corpus/enex/

#include "importing/enex/noteblocks.h"
#include "importing/enex/reader.h"
#include "validdocument.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

const QTemporaryDir &workFolder()
{
    static const QTemporaryDir folder;
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QDir work(workFolder().path());
    const QString input = work.filePath(QStringLiteral("input.enex"));
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const QString folder = work.filePath(QStringLiteral("resources"));
    QDir(folder).removeRecursively();
    const velm::enex::ReadResult result = velm::enex::read(input, folder, 65536, 1048576);
    const QString root = QFileInfo(folder).canonicalFilePath();
    // Nothing lands beside the input: the reader writes only into its folder.
    if (QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() > 2)
        std::abort();
    for (const velm::enex::Note &note : result.notes) {
        QHash<QString, velm::enex::StoredFile> stored;
        QList<QString> hashes;
        for (const velm::enex::Resource &resource : note.resources) {
            if (root.isEmpty() || !QFileInfo(resource.path).canonicalFilePath().startsWith(root + QLatin1Char('/')))
                std::abort();
            stored.insert(resource.md5, {QStringLiteral("018f0000-0000-7000-8000-00000000000a"),
                                         resource.mime.startsWith(QLatin1String("image/")),
                                         QFileInfo(resource.path).fileName()});
            hashes.append(resource.md5);
        }
        QList<velm::enex::TaskPlacement> placements;
        for (const velm::enex::Task &task : note.tasks)
            placements.append({task.groupId, velm::fuzzing::countingId(), velm::fuzzing::countingId()});
        velm::fuzzing::requireValid(velm::enex::noteBlocks(note, stored, hashes, placements, note.notImported));
    }
    if (!root.isEmpty()) {
        for (QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            const QFileInfo info(it.next());
            if (info.isSymLink() || !info.canonicalFilePath().startsWith(root + QLatin1Char('/')))
                std::abort();
        }
    }
    return 0;
}
