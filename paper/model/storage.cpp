#include "paper/model/storage.h"

namespace velm::paper {

std::optional<QString> UnavailableInkChunks::put(const std::vector<QByteArray> &)
{
    return std::nullopt;
}

std::optional<std::vector<QByteArray>> UnavailableInkChunks::get(const QString &)
{
    return std::nullopt;
}

} // namespace velm::paper
