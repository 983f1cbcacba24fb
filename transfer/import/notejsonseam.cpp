/*
 * Tells a single-note file by its top-level format value; neither outcome touches the library or
 * the report.
 */
#include "transfer/import/notejsonseam.h"

#include "store/core/storeerror.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velm::app::transfer::detail {

std::optional<QString> importNoteJsonBytes(store::Library &, const QByteArray &bytes, const QString &,
                                           Report &)
{
    const QJsonDocument json = QJsonDocument::fromJson(bytes);
    // Bytes that don't parse give a null document, which is no object, so broken JSON returns
    // nothing too.
    if (!json.isObject() || json.object().value(QStringLiteral("format")) != QLatin1String("velmora-note"))
        return std::nullopt;
    throw store::StoreError(store::StoreError::invalidContent, QStringLiteral("It couldn't be converted."));
}

} // namespace velm::app::transfer::detail
