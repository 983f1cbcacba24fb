// Feeds arbitrary bytes, as another program could put them on the clipboard, through the reading
// of the table-cells format and the paste of the cells it describes into a small table. A crash,
// a sanitizer report, or a pasted table that breaks the table limits is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_tablecells
//   build/fuzz/tests/fuzz/fuzz_tablecells -max_total_time=300
//
// Debian packages: clang and libclang-rt-14-dev (libFuzzer's runtime).

#include "document/json.h"
#include "document/schema.h"
#include "editor/core/tables/tableediting.h"
#include "tables/formulas/structure.h"
#include "tables/formulas/tablejson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

namespace {

const QJsonObject &target()
{
    static const QJsonObject table = QJsonDocument::fromJson(
        R"({"type":"table","content":[{"type":"tableRow","content":[)"
        R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"1"}]}]},)"
        R"({"type":"tableCell","attrs":{"formula":"=A1*2"},"content":[{"type":"paragraph"}]}]}]})")
                                         .object();
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto value =
        velm::json::parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), 192);
    if (!value || !value->isObject())
        return 0;
    const QJsonObject object = value->toObject();
    const auto rows = velm::editor::TableEditing::tableFromRows(object.value(QStringLiteral("rows")).toArray());
    if (!rows)
        return 0;
    velm::formulas::CopiedCells copied;
    for (const auto &row : velm::formulas::tableGrid(*rows))
        copied.rows.push_back(row);
    copied.sourceRow = object.value(QStringLiteral("row")).toInt() & 0x3ff;
    copied.sourceColumn = object.value(QStringLiteral("column")).toInt() & 0x7f;
    const velm::formulas::PasteResult pasted =
        velm::formulas::pasteCells(target(), copied, 0, 1, velm::formulas::Conventions{U'.', U','});
    if (pasted.table) {
        const auto grid = velm::formulas::tableGrid(*pasted.table);
        if (grid.size() > std::size_t(velm::doc::kMaxTableRows))
            std::abort();
        for (const auto &row : grid)
            if (row.size() > std::size_t(velm::doc::kMaxRowColumns))
                std::abort();
    }
    return 0;
}
