// Feeds arbitrary text to the Mermaid flowchart reader. A crash, a sanitizer report, a hang
// (libFuzzer's -timeout) or an accepted diagram whose normalised node the document parser refuses
// is a finding; so is a diagram beyond 100 steps or a step with more than 8 ways.
//
//   cmake --build build/fuzz --target fuzz_mermaid
//   build/fuzz/tests/fuzz/fuzz_mermaid -max_total_time=300 -timeout=5 corpus/mermaid/

#include "document/parse.h"
#include "process/mermaid.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<velm::process::Diagram> diagram = velm::process::fromMermaid(text);
    if (!diagram)
        return 0;
    if (diagram->steps.isEmpty() || diagram->steps.size() > 100)
        std::abort();
    for (const velm::process::Step &step : diagram->steps)
        if (step.links && step.links->size() > 8)
            std::abort();
    const QJsonObject node = velm::process::normalized(*diagram).toNode();
    const QJsonObject document{{QStringLiteral("type"), QStringLiteral("doc")},
                               {QStringLiteral("content"), QJsonArray{node}}};
    if (!velm::doc::parse(document).document)
        std::abort();
    return 0;
}
