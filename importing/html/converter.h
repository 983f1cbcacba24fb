#pragma once

// The converter behind the HTML import entry points; only the importer's own sources include it.

#include "importing/html/diagrams.h"
#include "importing/html/importer.h"
#include "importing/html/tables.h"

#include "document/node.h"

#include <vector>

namespace velm::html {

class Importer {
public:
    using LocalImageResolver = std::function<std::optional<QJsonObject>(const QString &)>;
    using LinkResolver = std::function<std::optional<QString>(const QString &)>;

    // The marks of a run. Bits: bold 1, italic 2, underline 4, strike 8, code 16, superscript 32,
    // subscript 64.
    struct Marks {
        quint8 bits = 0;
        std::optional<QString> link;
        QString textColor;
        QString highlight;
        friend bool operator==(const Marks &, const Marks &) = default;
    };

    // The presentation of an element, inherited by its content.
    struct Style {
        bool hidden = false;
        bool visibilityHidden = false;
        bool msoIgnore = false;
        bool bold = false;
        quint8 markBits = 0; // italic 2, underline 4, strike 8, code 16, superscript 32, subscript 64
        std::optional<QString> link;
        QString textColor;
        QString highlight;
        bool preserveWhitespace = false;
        QString align;

        Marks marks() const;
    };

    struct Element {
        QString name;
        Style style;
        bool closesBlock = false;
        bool openedList = false;
        // An aside that opened a callout.
        bool openedCallout = false;
        // An ENEX code-block div, and a line element inside one.
        bool codeDiv = false;
        bool codeLine = false;
    };

    struct Container {
        velm::blocks::Level level;
        bool itemOpen = false;
        bool itemContinued = false;
        bool checked = false;
    };

    struct PendingBlock {
        velm::blocks::BlockKind kind = velm::blocks::BlockKind::paragraph;
        int level = 0;
        std::optional<QString> language;
    };

    struct Run {
        QString text;
        Marks marks;
    };

    struct Placement {
        QList<velm::blocks::Level> levels;
        bool continuation = false;
        bool checked = false;
    };

    Importer(ImportOptions options, const EnexHooks *hooks, bool mediaOnly,
             LocalImageResolver localImageResolver, LinkResolver linkResolver);

    velm::blocks::BlockList run(const QString &html, std::size_t blockLimit);
    // Tables are made by plainTableTree: the form the quicker road must give.
    void usePlainTables() { plainTables = true; }

private:
    // The element walk.
    void openElement(const QString &name, const Attributes &attributes);
    void openBlockElement(const QString &name, const Attributes &attributes,
                          const QHash<QString, QString> &css, const Style &style, Element &element);
    bool openImage(const Attributes &attributes, const Style &style);
    bool enexElement(const QString &name, const Attributes &attributes, const QHash<QString, QString> &css,
                     Element &element);
    void appendEnexNode(const QJsonObject &node);
    void openCodeLine(Element &element);
    void openList(const QString &name, const Attributes &attributes, const QHash<QString, QString> &css,
                  Element &element);
    void openListItem(const Attributes &attributes, const QHash<QString, QString> &css, Element &element);
    void closeTag(const QString &name);
    void closeElement(const Element &element);
    void finish();
    bool pushContainer(velm::blocks::Level level);
    bool innermostIsList() const;
    Placement blockContainers();
    QList<velm::blocks::Level> containerPath() const;
    QList<velm::blocks::Level> msoListContainers();

    // Tables.
    void openTable();
    void openRow();
    void openCell(const QString &name, const Attributes &attributes);
    void finishCell();
    void finishRow();
    void closeTable();
    void addTableParagraph(velm::blocks::Block block);
    ParagraphInfo cellParagraphInfo();
    bool splitsLongTables() const;

    // Process diagrams.
    void openProcessDiagram(const Attributes &attributes);
    void finishStep();
    void finishProcessDiagram();

    // Styles.
    Style styleOf(const QString &name, const Attributes &attributes,
                  const QHash<QString, QString> &css) const;
    std::optional<QString> linkOf(const QString &href) const;
    const Style &currentStyle() const;

    // Text, runs and paragraphs.
    void addText(const QString &text);
    void addCollapsedText(const QString &text, const Style &style);
    void appendText(const QString &text, const Style &style);
    void appendRun(const QString &text, Marks marks);
    void openParagraph();
    void flushRun();
    void addHardBreak();
    void flushParagraph();
    void emitParagraph();
    bool hasContent() const;
    bool lastRunIsHardBreak() const;
    void addNodeBlock(const QJsonObject &node);
    void addHorizontalRule();
    void appendPlacedBlock(velm::blocks::Block block);

    ImportOptions options;
    const EnexHooks *hooks = nullptr;
    bool mediaOnly = false;
    LocalImageResolver localImageResolver;
    LinkResolver linkResolver;

    velm::blocks::BlockList blocks;
    std::vector<Element> elements;
    QHash<QString, int> openCounts;
    std::vector<Container> containers;

    std::optional<PendingBlock> pendingBlock;
    QString paragraphAlign;
    QList<velm::blocks::Run> runs;
    std::optional<Run> currentRun;
    std::optional<Marks> pendingSpace;
    int preDepth = 0;
    bool afterPreStart = false;

    std::optional<MsoList> msoList;
    QString msoMarkerText;
    QHash<QString, QList<velm::blocks::Level>> msoListPaths;

    bool plainTables = false;
    bool inTable = false;
    int nestedTableDepth = 0;
    TableBuilder tableBuilder;
    velm::blocks::BlockList tableNodeBlocks;

    std::optional<DiagramBuilder> processDiagram;

    bool todoPending = false;
    bool todoChecked = false;
    std::size_t todoDepth = 0;
    std::optional<velm::blocks::Level> lastTodoList;

    int codeDivDepth = 0;
    bool codeLineStart = true;
    bool inCodeLine = false;
    int pendingNewlines = 0;
};

// validNode's node as the document reader's tree, which a node block can keep as it is.
std::optional<velm::doc::Node> validTree(const QJsonObject &node);

// The table node as the document reader's tree: tableTree puts it together from checked parts,
// plainTableTree writes it as JSON and has the reader check it whole. Both give the same tree.
// tableTree takes the rows, letting each go once its nodes are made.
std::optional<velm::doc::Node> tableTree(QList<TableRow> rows, const IdGenerator &idGenerator);
std::optional<velm::doc::Node> plainTableTree(const QList<TableRow> &rows, const IdGenerator &idGenerator);

// importFragment with every table made by plainTableTree.
velm::blocks::BlockList importFragmentWithPlainTables(const QString &html, const ImportOptions &options);

// The document marks of a run's marks, in the order the importer writes them.
QList<velm::doc::Mark> markList(const Importer::Marks &marks);

} // namespace velm::html
