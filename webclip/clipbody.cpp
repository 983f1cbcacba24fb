/*
 * Turns a clip into the blocks of its note: the clip's mode decides the body, the body's runs are
 * cleaned, and the header blocks go in front before the whole list is normalized. Pictures come in
 * only through the caller's resolver, so no store is needed here.
 */
#include "webclip/core/clip.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "importing/html/importer.h"

namespace velm::webclip {

std::vector<velm::blocks::Block> Clip::blocks(const ImageResolver &resolver) const
{
    const std::optional<QString> href = velm::ids::cleanHref(url);
    const auto nodeBlock = [](const QJsonObject &node) {
        velm::blocks::Block block;
        block.kind = velm::blocks::BlockKind::node;
        block.node = node;
        return block;
    };
    // Dereferences the excerpt, so call it only after checking that there is one.
    const auto excerptParagraph = [this] {
        velm::blocks::Block block;
        velm::blocks::Run run;
        run.text = *excerpt;
        block.runs = {run};
        return block;
    };

    std::vector<velm::blocks::Block> content;
    switch (mode) {
    case Mode::article:
    case Mode::simplified:
    case Mode::fullPage:
    case Mode::selection: {
        content = velm::html::importClipArticle(
            html.value_or(QString()),
            [&resolver](const velm::html::Attributes &attributes) -> std::optional<QJsonObject> {
                const QString hash = attributes.value(QStringLiteral("hash"));
                if (hash.isEmpty())
                    return std::nullopt;
                // Lower-cased because a resolver may match exactly: "AB12" in the HTML is looked
                // up as "ab12".
                return resolver(hash.toLower(), attributes);
            });
        // An excerpt added here keeps the link paragraph below from being added as well.
        if (content.empty() && excerpt)
            content.push_back(excerptParagraph());
        if (content.empty())
            content.push_back(bookmarkParagraph(url, href));
        break;
    }
    case Mode::screenshot:
        for (const ClipImage &image : images) {
            // An image the resolver declines is skipped; if all are, only the header blocks
            // remain.
            if (const auto node = resolver(image.hash, {}))
                content.push_back(nodeBlock(*node));
        }
        break;
    case Mode::bookmark:
        content.push_back(bookmarkParagraph(url, href));
        if (excerpt)
            content.push_back(excerptParagraph());
        if (!images.empty()) {
            // Only the first image is tried, even when it doesn't resolve.
            if (const auto node = resolver(images.front().hash, {}))
                content.push_back(nodeBlock(*node));
        }
        break;
    }
    content = cleanRuns(std::move(content));

    std::vector<velm::blocks::Block> result = headerBlocks();
    result.insert(result.end(), std::make_move_iterator(content.begin()), std::make_move_iterator(content.end()));
    return velm::blocks::normalize(std::move(result));
}

} // namespace velm::webclip
