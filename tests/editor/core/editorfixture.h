#pragma once

#include "document/blocks.h"
#include "document/node.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/text/style.h"

#include <QHash>
#include <QPalette>
#include <QStringList>

class QTextDocument;

namespace editorfixture {

QPalette lightPalette();
QPalette darkPalette();

// Blocks into a text document and back, the way the editor loads and saves a note.
void putBlocks(QTextDocument &document, const velm::blocks::BlockList &blocks,
               const velm::editor::Style &style);
velm::blocks::BlockList takeBlocks(const QTextDocument &document);

// A document JSON text as a document; ends the test run when it doesn't parse.
velm::doc::Node parsedDocument(const QByteArray &json);
// The JSON text of a document with this content, and of a paragraph with this text.
QByteArray docJson(const QByteArray &content);
QByteArray paragraphJson(const QByteArray &text);
// The compact JSON text of a document, for comparing documents in messages.
QByteArray canonicalJson(const velm::doc::Node &node);

// A document JSON text laid out as blocks; fails the test when it doesn't parse.
velm::blocks::BlockList blocksOf(const QByteArray &documentJson);

// The stretches of every paragraph underlined as misspelled, as the words they cover.
QStringList underlinedWords(const QTextDocument &document);

// Stored files known by id; everything else of the provider is refused.
class FakeResources : public velm::editor::ResourceProvider {
public:
    QHash<QString, velm::editor::ResourceInfo> records;
    int lookups = 0;

    velm::editor::ResourceEvents &events() override { return eventsObject; }
    bool allowsRemoteImage(const QString &) override { return false; }
    void fetchRemoteImages(const QList<QPair<QString, velm::html::PastedImage>> &, const QString &) override
    {}
    // Remote images given up, until the editor has them forgotten.
    QHash<QString, velm::html::PastedImage> failed;
    QSet<QString> forgotten;
    QHash<QString, velm::html::PastedImage> failedRemoteImages() override { return failed; }
    void forgetFailedRemoteImages(const QSet<QString> &ids) override { forgotten.unite(ids); }
    std::optional<velm::editor::ResourceInfo> resource(const QString &id) override;
    std::optional<velm::editor::ResourceInfo> importFile(const QString &) override { return std::nullopt; }
    std::optional<velm::editor::ResourceInfo> importData(const QByteArray &, const QString &,
                                                         const QString &) override
    {
        return std::nullopt;
    }
    void open(const QString &) override {}
    void saveAs(const QString &, QWidget *) override {}
    std::optional<QString> exportCopy(const QString &, QWidget *) override { return std::nullopt; }
    velm::editor::TextState textState(const QString &) override { return velm::editor::TextState::none; }
    void copyText(const QString &, QWidget *) override {}
    void retryImport(const QString &) override {}

private:
    velm::editor::ResourceEvents eventsObject;
};

} // namespace editorfixture
