// Feeds arbitrary bytes to the zip reader as an archive file: lists it, reads every entry and
// extracts it into a fresh folder. A crash, a sanitizer report, a hang, a listed name that could
// leave the folder, or anything written outside the folder or as a link is a finding.
//
//   cmake --build build/fuzz --target fuzz_zip
//   build/fuzz/tests/fuzz/fuzz_zip -max_total_time=300 -timeout=10 -rss_limit_mb=2048 corpus/

#include "transfer/zip/zip.h"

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

void checkName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)) || (name.size() >= 2 && name.at(1) == QLatin1Char(':')))
        std::abort();
    for (const QString &part : name.split(QLatin1Char('/'))) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            std::abort();
    }
}

// Everything under the target is a plain file or folder whose real path stays inside it.
void checkTree(const QString &target)
{
    const QString root = QFileInfo(target).canonicalFilePath();
    if (root.isEmpty())
        return;
    QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink() || !info.canonicalFilePath().startsWith(root + QLatin1Char('/')))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString archive = workFolder().filePath(QStringLiteral("input.zip"));
    {
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const velm::zip::Limits limits{200, 8 << 20, 4 << 20};
    try {
        const QList<velm::zip::Entry> entries = velm::zip::entries(archive, limits);
        for (const velm::zip::Entry &entry : entries) {
            checkName(entry.name);
            try {
                const QByteArray bytes = velm::zip::read(archive, entry, 4 << 20);
                if (bytes.size() != entry.size)
                    std::abort();
            } catch (const velm::zip::ZipError &) {
            }
        }
    } catch (const velm::zip::ZipError &) {
    }

    const QString target = workFolder().filePath(QStringLiteral("out"));
    try {
        velm::zip::extract(archive, target, limits);
    } catch (const velm::zip::ZipError &) {
    }
    checkTree(target);
    QDir(target).removeRecursively();
    return 0;
}
