#pragma once

#include "document/inkcodec.h"
#include "document/node.h"
#include "paper/model/geometry.h"

#include <QJsonObject>
#include <QSizeF>
#include <QString>
#include <optional>
#include <variant>
#include <vector>

// The records of a Paper Note and their node form. A note's only block is a "paper" node whose
// children are its pages, whose children are the objects in drawing order. Reading is lenient
// (a missing or wrongly typed required attribute makes a record unreadable, nothing else is
// checked: the strict rules are document/paperrules.h, which every stored paper has passed);
// writing leaves out what is absent or at its default. Nothing here throws.
namespace velm::paper {

// Where the precise eraser cut a fragment out of its root stroke: positions in the root's points.
struct StrokeSource {
    QString strokeId;
    double from = 0;
    double to = 0;

    friend bool operator==(const StrokeSource &, const StrokeSource &) = default;
};

struct InkStroke {
    // Absent only in the stroke a shape keeps as its source.
    std::optional<QString> id;
    QString brush;
    QString color;
    double width = 1.0;
    std::optional<double> opacity;
    // [x, y, w, h] of the points before the transform.
    std::vector<double> box;
    qint64 n = 0;
    QString ch = QStringLiteral("t");
    // Inline points as base64; empty when the points lie in an ink chunk.
    QString pts;
    // The ink chunk holding the points, empty for inline points, and the entry in it.
    QString inkResource;
    qint64 inkEntry = 0;
    std::optional<Affine> m;
    std::optional<StrokeSource> src;
    std::optional<QString> group;

    // The inline points decoded; nothing for a chunk reference or points that do not decode.
    std::optional<Points> points() const;
    // The same into points, with bytes as room for the decoded base64; both keep their room from
    // one stroke to the next. False where points() gives nothing.
    bool pointsInto(Points &points, QByteArray &bytes) const;

    friend bool operator==(const InkStroke &, const InkStroke &) = default;
};

struct PaperShape {
    QString id;
    QString shape;
    // Page coordinates, each [x, y].
    std::vector<std::vector<double>> points;
    QString color;
    double width = 1.0;
    std::optional<double> opacity;
    std::optional<QString> fill;
    std::optional<QString> heads;
    std::optional<InkStroke> sourceInk;
    std::optional<QString> group;

    friend bool operator==(const PaperShape &, const PaperShape &) = default;
};

// A text box, or a sticky note when sticky is set.
struct PaperTextBox {
    QString id;
    double x = 0;
    double y = 0;
    double w = 200;
    std::optional<double> h;
    // About the box's top-left corner, after which the box moves to (x, y).
    std::optional<Affine> m;
    std::optional<QString> sticky;
    std::optional<QString> group;
    std::vector<velm::doc::Node> content;

    friend bool operator==(const PaperTextBox &, const PaperTextBox &) = default;
};

struct PaperImage {
    QString id;
    QString resourceId;
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    std::optional<Affine> m;
    std::optional<QString> alt;
    std::optional<QString> group;

    friend bool operator==(const PaperImage &, const PaperImage &) = default;
};

struct PaperObject : std::variant<InkStroke, PaperShape, PaperTextBox, PaperImage> {
    using variant::variant;

    // The empty text for a stroke without id.
    QString id() const;
    std::optional<QString> group() const;

    friend bool operator==(const PaperObject &a, const PaperObject &b)
    {
        return static_cast<const variant &>(a) == static_cast<const variant &>(b);
    }
};

struct PaperPage {
    QString id;
    QSizeF size{595.28, 841.89};
    std::optional<QString> templateName;
    std::optional<double> spacing;
    std::optional<QString> tint;
    bool margin = false;
    bool bookmark = false;
    std::optional<QString> label;
    std::vector<PaperObject> objects;

    // Sizes compare as exact doubles, not with QSizeF's fuzzy comparison.
    friend bool operator==(const PaperPage &a, const PaperPage &b);
};

// Everything but the objects, sizes exactly.
bool samePageAttributes(const PaperPage &a, const PaperPage &b);

struct Paper {
    QString id;
    std::optional<QString> size;
    std::optional<QString> templateName;
    std::optional<double> spacing;
    std::optional<QString> tint;
    std::vector<PaperPage> pages;

    friend bool operator==(const Paper &, const Paper &) = default;
};

std::optional<Paper> readPaper(const velm::doc::Node &node);
// Each page node read as readPage reads it, in order; readers threads share the work, 0 lets the
// number of pages and of processors choose. A long paper's pages are most of the work of opening it.
std::vector<std::optional<PaperPage>> readPages(const std::vector<velm::doc::Node> &pages, int readers);
std::optional<PaperPage> readPage(const velm::doc::Node &node);
std::optional<PaperObject> readObject(const velm::doc::Node &node);
// An "inkStroke" node's attributes, or a shape's "sourceInk".
std::optional<InkStroke> readStroke(const QJsonObject &attrs);
std::optional<PaperShape> readShape(const velm::doc::Node &node);
std::optional<PaperTextBox> readTextBox(const velm::doc::Node &node);
std::optional<PaperImage> readImage(const velm::doc::Node &node);

velm::doc::Node writePaper(const Paper &paper);
velm::doc::Node writePage(const PaperPage &page);
velm::doc::Node writeObject(const PaperObject &object);
QJsonObject writeStrokeAttrs(const InkStroke &stroke);
velm::doc::Node writeShape(const PaperShape &shape);
velm::doc::Node writeTextBox(const PaperTextBox &box);
velm::doc::Node writeImage(const PaperImage &image);

} // namespace velm::paper
