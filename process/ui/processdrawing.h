#pragma once

#include "process/layout.h"
#include "process/model.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QStringList>
#include <memory>
#include <optional>

class QPainter;
class QRegion;

namespace velm::editor {

struct StepColors {
    QColor fill;
    QColor stroke;
    QColor text;
};

// The colours a step paints with in the light or the dark look; a step without colour is gray.
StepColors stepColors(const velm::process::Step &step, bool dark);
// A small sample of a shape, for menus and lists.
void paintShapeIcon(QPainter &painter, const QString &shape, const QRectF &rect, const QString &color, bool filled,
                    bool dark);

// A process diagram laid out for one width, unit, look and font, ready to paint and to answer
// which step is under a point. Immutable once built: share it as a pointer to const and build a
// new one when any of those change.
class ProcessDrawing {
public:
    // Wrapped text ready to paint.
    struct TextBlock {
        QStringList lines;
        QList<double> widths;
        QList<double> tops;
        double ascent = 0;
        QFont font;
        QSizeF size;
    };
    struct Figure {
        QRectF rect;
        TextBlock text;
        bool shown = false;
    };

    // What a caller that draws one diagram again and again as it changes keeps between drawings:
    // the measured words, way labels and step texts of the last drawing (for its fonts) and its
    // layouts. A drawing made with it is the drawing made without it; only the work differs.
    class Measures {
    public:
        // How many texts the last drawing took from here instead of measuring them.
        int reusedTexts() const { return reusedTexts_; }
        const velm::process::layout::LayoutMemory &layouts() const { return layouts_; }

    private:
        friend class ProcessDrawing;
        // Entries live for one drawing more than their last use: what the next keystroke did not
        // touch is still here, and what it replaced goes.
        template <typename Key, typename Value> struct Generations {
            QHash<Key, Value> current;
            QHash<Key, Value> previous;
            const Value *find(const Key &key)
            {
                if (const auto hit = current.constFind(key); hit != current.cend())
                    return &hit.value();
                if (const auto hit = previous.constFind(key); hit != previous.cend())
                    return &current.insert(key, hit.value()).value();
                return nullptr;
            }
            void turn()
            {
                previous = std::move(current);
                current = {};
            }
            void clear()
            {
                current.clear();
                previous.clear();
            }
        };
        QFont stepFont_;
        QFont labelFont_;
        double unit_ = 0;
        Generations<QString, double> advances_;
        Generations<QString, TextBlock> labels_;
        Generations<std::pair<QString, double>, TextBlock> texts_;
        velm::process::layout::LayoutMemory layouts_;
        int reusedTexts_ = 0;
    };

    ProcessDrawing(const velm::process::Diagram &diagram, double width, double unit, bool dark, const QFont &font,
                   Measures *measures = nullptr);

    // Paints with the drawing's top-left corner at the painter's origin, only what falls within
    // the painter's clip and, in a widget's paint event, within the region it repaints. On screens
    // and images, at a pixel ratio and without rotation or zoom, over a background of one colour,
    // it paints from pictures of the drawing kept for that ratio, background and pixel format;
    // elsewhere (print, PDF, SVG, over a selection or a halo) it paints the shapes. The pixels are
    // the same either way.
    void paint(QPainter &painter) const;
    // The shapes themselves, those that reach into exposed (drawing coordinates): what the kept
    // pictures are made of.
    void paintShapes(QPainter &painter, const QRectF &exposed) const;
    // How many of those pictures (bands of 256 device pixels, for the last few ratios and
    // backgrounds painted on) are kept: what painting has exposed so far.
    int keptPictures() const;
    // The first step whose box, grown by 4 on every side, holds the point (drawing coordinates).
    std::optional<int> stepAt(const QPointF &point) const;
    // The first step with a note whose note icon, grown by margin, holds the point.
    std::optional<int> noteIconAt(const QPointF &point, double margin) const;
    QSizeF size() const { return size_; }

    const velm::process::Diagram &diagram() const { return diagram_; }
    // One per step: the box in drawing coordinates, the step's text block, whether it shows.
    const QList<Figure> &steps() const { return steps_; }
    // One per route, in layout coordinates.
    const QList<Figure> &labels() const { return labels_; }
    // Boxes and routes in layout coordinates.
    const velm::process::layout::Layout &layout() const { return layout_; }
    double scale() const { return scale_; }
    // A connector along the points, its line kept 2 pixels off both ends and the arrow head
    // at the last point.
    static void paintConnector(QPainter &painter, const QList<QPointF> &points, bool dark);
    double unit() const { return unit_; }
    bool dark() const { return dark_; }

private:
    struct Pictures;
    // Paints what is exposed from the kept pictures; false when they cannot stand in for the
    // shapes on this painter, which then paints nothing.
    bool paintPictures(QPainter &painter, const QRectF &exposed, const QRegion &system) const;
    void paintStep(QPainter &painter, int index) const;
    QRectF noteIcon(int index) const;

    velm::process::Diagram diagram_;
    QList<Figure> steps_;
    QList<Figure> labels_;
    velm::process::layout::Layout layout_;
    QSizeF size_;
    double scale_ = 1;
    double unit_ = 13;
    bool dark_ = false;
    // Made on first paint and shared by copies: a drawing never changes, so neither do they.
    std::shared_ptr<Pictures> pictures_;
};

// The drawing of a "processDiagram" node, read without repair as the editor shows it.
std::shared_ptr<const ProcessDrawing> drawProcessNode(const QJsonObject &node, double width, double unit, bool dark,
                                                      const QFont &font);

} // namespace velm::editor
