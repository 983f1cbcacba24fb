#pragma once

#include "editor/core/atoms/processdrawing.h"
#include "editor/core/atoms/resourcerecord.h"
#include "editor/core/text/style.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QTextObjectInterface>
#include <functional>
#include <memory>

namespace velm::editor {

class ResourceProvider;

// Sizes and paints task atoms; the task companion implements it.
class TaskRowPainter {
public:
    virtual ~TaskRowPainter() = default;
    virtual QSizeF rowSize(const QJsonObject &node, double width) = 0;
    virtual void paintRow(QPainter *painter, const QRectF &rect, const QJsonObject &node,
                          const Style &style) = 0;
};

// Sizes and paints calendar-event atoms; the event-card companion implements it.
class EventCardPainter {
public:
    virtual ~EventCardPainter() = default;
    virtual QSizeF cardSize(const QJsonObject &node, double width) = 0;
    virtual void paintCard(QPainter *painter, const QRectF &rect, const QJsonObject &node,
                           const Style &style) = 0;
};

// Sizes and paints the atoms of a text document: every node that is not running text sits in
// a block of its own as one object character, with the node in the block format.
class AtomObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit AtomObject(std::function<Style()> styleFunction, QObject *parent = nullptr);

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
                    const QTextFormat &format) override;

    // The display size of an image node, or an empty size when it can't be sized.
    QSizeF imageSize(const QJsonObject &node, double availableWidth) const;
    // Where the image of the atom at position is painted within the atom's rectangle.
    QRectF imageRect(QTextDocument *document, int position, const QRectF &atomRect) const;
    // A process diagram atom's rectangle in document coordinates; empty for other atoms or
    // before the block is laid out.
    QRectF atomRect(QTextDocument *document, int position);
    // Null while no diagram layout is set.
    std::shared_ptr<const ProcessDrawing> processDrawing(const QJsonObject &node, double width);

    // Not owned; set by the editor (or the print job).
    ResourceProvider *resourceProvider = nullptr;
    TaskRowPainter *taskPainter = nullptr;
    EventCardPainter *eventPainter = nullptr;
    // Draws process diagrams; while empty, diagrams are drawn as cards.
    ProcessLayout processLayout = drawProcessNode;

private:
    std::optional<ResourceInfo> record(const QJsonObject &node) const;
    QImage scaledImage(const ResourceInfo &info, const QSize &size);
    QImage thumbnail(const ResourceInfo &info, const QSize &size);
    QImage darkImage(const ResourceInfo &info, const QImage &source);
    void paintTable(QPainter *painter, const QRectF &rect, const QJsonObject &node, const Style &style);
    void paintContents(QPainter *painter, const QRectF &rect, QTextDocument *document, const Style &style);
    void paintCard(QPainter *painter, const QRectF &rect, const QJsonObject &node, const Style &style);

    // The compact JSON of a node, kept for the nodes last asked for.
    QString nodeKey(const QJsonObject &node);

    std::function<Style()> styleFunction;
    QList<std::pair<QJsonObject, QString>> nodeKeys;
    QCache<QString, QImage> images{98304};
    QHash<QString, std::shared_ptr<const ProcessDrawing>> drawings;
    QCache<QString, QImage> darkImages{16384};
};

// The width a block's content may take: the text width less the root frame's left and right
// margins (the document margin, and on the left the room kept for fold arrows and the block
// handle), the block's own margins and 4; never below 120.
double blockContentWidth(QTextDocument *document, int position);
// Where the text column begins, in document coordinates: the root frame's left margin; and how
// wide it is: the text width less the root frame's left and right margins.
double textColumnLeft(const QTextDocument *document);
double textColumnWidth(const QTextDocument *document);

// A short name for an atom, for menus and the screen reader.
QString atomDisplayName(const QJsonObject &node);

int tableRowCount(const QJsonObject &table);
// The widest row, counting column spans.
int tableColumnCount(const QJsonObject &table);

// The plain text of a node and its children.
QString nodeText(const QJsonValue &node);

} // namespace velm::editor
