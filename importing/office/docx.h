#pragma once

#include "importing/office/caps.h"
#include "importing/office/model.h"
#include "importing/office/package.h"

#include <QHash>
#include <QString>
#include <QXmlStreamReader>

#include <memory>
#include <optional>

// The Word (.docx) reader: the body of word/document.xml into the office model, with what the
// model can carry of styles, numbering, runs, fields, links and pictures.
namespace velm::office {

struct Relationship {
    QString target;
    bool external = false;
};

struct DocxStyle {
    QString name; // lower case
    QString basedOn;
    qint32 outlineLevel = -1;
    QString numId;
    qint32 ilvl = 0;
};

// Never throws for a bad file: every failure gives ok false.
Converted docxToHtml(const QString &path);

// The target of a HYPERLINK field instruction: its first quoted text.
QString fieldHyperlink(const QString &instruction);
// The value of a toggle property; absent or empty is on.
bool onOff(QStringView value);

class DocxReader {
public:
    DocxReader(const Package &package, Pictures &pictures);

    std::optional<QList<Block>> readBody();
    QList<Block> readBlocks(QXmlStreamReader &xml);
    Paragraph readParagraph(QXmlStreamReader &xml);
    std::shared_ptr<Table> readTable(QXmlStreamReader &xml);
    Cell readCell(QXmlStreamReader &xml);
    void readRun(QXmlStreamReader &xml, QList<Run> &runs, const QString &link);
    void readDrawing(QXmlStreamReader &xml, QList<Run> &runs);

    void readRelationships();
    void readNumbering();
    void readStyles();
    void applyParagraphStyle(const QString &styleId, Paragraph &paragraph, QString &numId, qint32 &level,
                             qint32 depth);
    bool isOrderedList(const QString &numId, qint32 level) const;
    static QStringView wordValue(const QXmlStreamReader &xml);

    const Package &package;
    Pictures &pictures;
    QHash<QString, Relationship> relationships;
    QHash<QString, QString> numbering;
    QHash<QString, QHash<qint32, QString>> levelFormats;
    QHash<QString, DocxStyle> styles;
    QString fieldInstruction;
    QString fieldLink;
    bool inFieldInstruction = false;

private:
    ReaderCaps caps;
};

} // namespace velm::office
