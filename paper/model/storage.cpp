#include "paper/model/storage.h"

namespace velm::paper {

velm::doc::Node DocumentSnapshot::toNode() const
{
    velm::doc::Node document;
    document.type = QStringLiteral("doc");
    document.content.push_back(paper);
    velm::doc::Node &block = document.content.back();
    block.content.reserve(pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p) {
        block.content.push_back(*pages[p]);
        if (p >= added.size() || added[p].empty())
            continue;
        std::vector<velm::doc::Node> &objects = block.content.back().content;
        objects.reserve(objects.size() + added[p].size());
        for (const std::shared_ptr<const velm::doc::Node> &object : added[p])
            objects.push_back(*object);
    }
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
