// Feeds arbitrary bytes to the signature code's PDF reader as a whole file, first as its table
// says and then with the table rebuilt by a scan, and lists the pages both times. Unreadable is
// the expected answer to most inputs; a crash, a sanitizer report, a hang or an allocation beyond
// the reader's budgets is a finding.
//
//   cmake --build build/fuzz --target fuzz_pdffile
//   build/fuzz/tests/fuzz/fuzz_pdffile -max_total_time=60 -timeout=1 -rss_limit_mb=256 corpus/pdffile

#include "signatures/ink/incrementalwriter.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

void readAndAppend(const QByteArray &data, bool rebuild)
{
    try {
        velm::ink::pdf::PdfFile file(data, rebuild);
        const auto pages = file.pages();
        for (const auto &page : pages) {
            if (page.rotate % 90 != 0 || page.rotate < 0 || page.rotate >= 360 || !(page.box[2] >= 0)
                || !(page.box[3] >= 0))
                std::abort();
        }
        // The writer must keep the input as a prefix whatever the reader made of it.
        velm::ink::pdf::IncrementalWriter writer(file);
        writer.add(velm::ink::pdf::Value::fromInteger(1));
        QByteArray result;
        writer.finish(result);
        if (!result.startsWith(data))
            std::abort();
    } catch (const velm::ink::pdf::Unreadable &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    readAndAppend(bytes, false);
    readAndAppend(bytes, true);
    return 0;
}
