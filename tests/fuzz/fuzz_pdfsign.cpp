// Signs arbitrary bytes as a PDF with one fixed placement on its first page. A signing error is
// the expected answer to most inputs; a signed copy must keep the input as its prefix and read
// back through the PDF reader with the same number of pages. A crash, a sanitizer report or a
// hang is a finding.
//
//   cmake --build build/fuzz --target fuzz_pdfsign
//   build/fuzz/tests/fuzz/fuzz_pdfsign -max_total_time=60 -timeout=2 -rss_limit_mb=512 corpus/pdffile

#include "signatures/ink/pdfsign.h"
#include "signatures/ink/png.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

const QHash<QString, QByteArray> &pictures()
{
    static const QHash<QString, QByteArray> table = [] {
        std::vector<std::uint8_t> pixels(8 * 4 * 4, 40);
        for (std::size_t i = 3; i < pixels.size(); i += 8)
            pixels[i] = 255;
        return QHash<QString, QByteArray>{
            {QStringLiteral("sig"), velm::ink::png::encode(*velm::ink::RgbaImage::make(8, 4, std::move(pixels)))}};
    }();
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::vector<velm::ink::Placement> placements{{QStringLiteral("sig"), 0, 36, 48, 120, 60}};
    QByteArray signedCopy;
    std::size_t pageCount = 0;
    try {
        pageCount = velm::ink::pdf::pageSizes(bytes).size();
        signedCopy = velm::ink::signPdf(bytes, placements, pictures());
    } catch (const velm::ink::PdfSignError &) {
        return 0;
    }
    if (!signedCopy.startsWith(bytes))
        std::abort();
    try {
        if (velm::ink::pdf::pageSizes(signedCopy).size() != pageCount)
            std::abort();
    } catch (const velm::ink::PdfSignError &) {
        std::abort();
    }
    return 0;
}
