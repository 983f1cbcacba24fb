#include "paper/model/storage.h"

namespace velm::paper {

velm::doc::Node DocumentSnapshot::toNode() const
{
    velm::doc::Node document;
    document.type = QStringLiteral("doc");
    document.content.push_back(paper);
    velm::doc::Node &block = document.content.back();
    block.content.reserve(pages.size());
    for (const std::shared_ptr<const velm::doc::Node> &page : pages)
        block.content.push_back(*page);
    return document;
}

std::optional<QString> UnavailableInkChunks::put(const std::vector<QByteArray> &)
{
    return std::nullopt;
}

std::optional<std::vector<QByteArray>> UnavailableInkChunks::get(const QString &)
{
    return std::nullopt;
}

} // namespace velm::paper
