#pragma once

#include "transfer/import/report.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace velm::store {
class Library;
}

namespace velm::app::transfer::detail {

// A .json file met by the file import. Nothing when the bytes are not a single-note file, so the
// caller brings them in as text. The single-note reader isn't part of the program yet, so a real
// note file is refused as not converted and the caller keeps it as an attachment; otherwise the id
// of the note made.
std::optional<QString> importNoteJsonBytes(store::Library &library, const QByteArray &bytes,
                                           const QString &notebookId, Report &report);

} // namespace velm::app::transfer::detail
