#pragma once

#include "importing/office/caps.h"
#include "importing/office/model.h"
#include "importing/office/package.h"

#include <QHash>
#include <QString>
#include <QXmlStreamReader>

#include <memory>
#include <optional>

// The OpenDocument text (.odt) reader: content.xml into the office model, with what the model
// can carry of the styles, lists, frames and tables.
namespace velm::office {

// Never throws for a bad file: every failure gives ok false.
Converted odtToHtml(const QString &path);

class OdtReader {
public:
    struct TextStyle {
        std::optional<bool> bold;
        std::optional<bool> italic;
        std::optional<bool> underline;
        std::optional<bool> strike;
        std::optional<bool> superscript;
        std::optional<bool> subscript;
        QString color;
        QString parent;
        QString displayName; // lower case
    };

    OdtReader(const Package &package, Pictures &pictures);

    std::optional<QList<Block>> read();
    void readStyles(const QByteArray &xml);
    QList<Block> readBlocks(QXmlStreamReader &xml, qint32 depth, const QString &listStyle);
    void readInline(QXmlStreamReader &xml, QList<Run> &runs, const Run &base);
    void readFrame(QXmlStreamReader &xml, QList<Run> &runs);
    std::shared_ptr<Table> readTable(QXmlStreamReader &xml);
    Run resolveStyle(const QString &name, const Run &base, qint32 depth) const;
    bool isQuotationStyle(const QString &name, qint32 depth) const;

    const Package &package;
    Pictures &pictures;
    QHash<QString, TextStyle> styles;
    QHash<QString, QHash<qint32, bool>> listStyles;

private:
    ReaderCaps caps;
};

} // namespace velm::office
