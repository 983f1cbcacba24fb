// Feeds arbitrary bytes to the keyed archive reader, then decodes them as a Session.plist and as a
// metadata.plist with the Notability import's caps. Only velm::notability::Failure and
// velm::plist::Failure may leave a call; a crash, a sanitizer report, a hang or memory past the
// limit is a finding, and so is a session that passes its caps.
//
//   cmake --build build/fuzz --target fuzz_notabilitysession
//   build/fuzz/tests/fuzz/fuzz_notabilitysession -max_total_time=300 -timeout=1 -rss_limit_mb=256 corpus/

#include "notability/package.h"
#include "notability/plist/archive.h"
#include "notability/session.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const velm::notability::SessionLimits limits{100'000, 8'000'000, 2'000, 1'000'000};
    try {
        const velm::plist::Archive archive = velm::plist::unarchive(bytes, velm::notability::plistLimits());
        for (const QString &key : archive.topRefs.keys()) {
            if (const std::optional<velm::plist::Node> node = archive.topNode(key)) {
                node->elements();
                node->entries();
                node->className();
                node->toString();
                node->toDate();
            }
        }
    } catch (const velm::plist::Failure &) {
    }
    try {
        const velm::notability::Session session = velm::notability::decodeSession(bytes, limits);
        if (qint64(session.curves.size()) > limits.maxCurves || qint64(session.images.size()) > limits.maxImages ||
            session.text.size() > limits.maxTextLength)
            std::abort();
    } catch (const velm::notability::Failure &) {
    }
    velm::notability::decodeMetadata(bytes);
    return 0;
}
