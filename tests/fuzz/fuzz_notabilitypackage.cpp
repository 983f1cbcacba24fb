// Writes arbitrary bytes to a temporary .note file and reads it as a Notability package with the
// import command's caps: the directory, the session, the metadata, and every media entry. Only
// velm::notability::Failure may leave a call; a crash, a sanitizer report, a hang, memory past
// the limit, or a media path with a "." or ".." part is a finding.
//
//   cmake --build build/fuzz --target fuzz_notabilitypackage
//   build/fuzz/tests/fuzz/fuzz_notabilitypackage -max_total_time=300 -timeout=1 -rss_limit_mb=256 corpus/

#include "notability/package.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input.note"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    try {
        const velm::notability::ZipPackage package =
            velm::notability::ZipPackage::open(path, {10'000, 268'435'456, 16'777'216, 262'144'000});
        try {
            package.session({100'000, 8'000'000, 2'000, 1'000'000});
        } catch (const velm::notability::Failure &) {
        }
        package.metadata();
        for (const QString &media : package.mediaPaths()) {
            for (const QString &part : media.split(QLatin1Char('/')))
                if (part == QLatin1String(".") || part == QLatin1String(".."))
                    std::abort();
            try {
                package.read(media, 262'144'000);
            } catch (const velm::notability::Failure &) {
            }
        }
    } catch (const velm::notability::Failure &) {
    }
    return 0;
}
