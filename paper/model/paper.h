#pragma once

#include "document/inkcodec.h"
#include "document/node.h"
#include "paper/model/geometry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>
#include <type_traits>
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

// An optional value kept on the heap, for a member that few records set: a page keeps its
// objects by the thousand in one variant as large as its largest kind, so an inline member that
// is almost always empty costs its full size in every object of every page. Reads like
// std::optional; copies copy the value.
template <typename T>
class HeldApart {
public:
    HeldApart() = default;
    HeldApart(std::nullopt_t) {}
    HeldApart(const T &value) : m_value(std::make_unique<T>(value)) {}
    HeldApart(T &&value) : m_value(std::make_unique<T>(std::move(value))) {}
    HeldApart(const std::optional<T> &value) : m_value(value ? std::make_unique<T>(*value) : nullptr) {}
    HeldApart(std::optional<T> &&value) : m_value(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
    HeldApart(const HeldApart &other) : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr) {}
    HeldApart(HeldApart &&) noexcept = default;
    HeldApart &operator=(const HeldApart &other)
    {
        if (this != &other)
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        return *this;
    }
    HeldApart &operator=(HeldApart &&) noexcept = default;
    // A value of anything T is made from, as std::optional takes it.
    template <typename U, typename = std::enable_if_t<
                              std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, HeldApart> &&
                              !std::is_same_v<std::decay_t<U>, T> && !std::is_same_v<std::decay_t<U>, std::nullopt_t> &&
                              !std::is_same_v<std::decay_t<U>, std::optional<T>>>>
    HeldApart &operator=(U &&value)
    {
        m_value = std::make_unique<T>(std::forward<U>(value));
        return *this;
    }

    bool has_value() const { return bool(m_value); }
    explicit operator bool() const { return bool(m_value); }
    T &operator*() { return *m_value; }
    const T &operator*() const { return *m_value; }
    T *operator->() { return m_value.get(); }
    const T *operator->() const { return m_value.get(); }
    T &value()
    {
        if (!m_value)
            throw std::bad_optional_access();
        return *m_value;
    }
    const T &value() const
    {
        if (!m_value)
            throw std::bad_optional_access();
        return *m_value;
    }
    template <typename... Args>
    T &emplace(Args &&...args)
    {
        m_value = std::make_unique<T>(std::forward<Args>(args)...);
        return *m_value;
    }
    void reset() { m_value.reset(); }
    template <typename U>
    T value_or(U &&fallback) const
    {
        return m_value ? *m_value : T(std::forward<U>(fallback));
    }
    // As a std::optional, for code that handles the member of every kind of object alike.
    operator std::optional<T>() const { return m_value ? std::optional<T>(*m_value) : std::nullopt; }

    friend bool operator==(const HeldApart &a, const HeldApart &b)
    {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    // Compared with what std::optional compares with, both being empty counting as equal.
    friend bool operator==(const HeldApart &a, const std::optional<T> &b)
    {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }
    friend bool operator==(const HeldApart &a, std::nullopt_t) { return !a; }
    friend bool operator==(const HeldApart &a, const T &b) { return a && *a == b; }

private:
    std::unique_ptr<T> m_value;
};

// A stroke's inline points: base64 text, which is ASCII, kept as its bytes. A QString would take
// two bytes a character, and an imported note keeps tens of megabytes of it. Text that is not
// ASCII (a damaged stroke read leniently) is kept as UTF-8, so it still writes back unchanged.
class InlinePoints {
public:
    InlinePoints() = default;
    InlinePoints(const QString &text) : m_bytes(text.toUtf8()) {}
    InlinePoints(const char *text) : m_bytes(text) {}
    // Base64 already in bytes, as the codec writes it.
    explicit InlinePoints(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // The text, made for the callers that need a QString (the node form, JSON).
    QString text() const { return QString::fromUtf8(m_bytes); }
    operator QString() const { return text(); }
    const QByteArray &bytes() const { return m_bytes; }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    qsizetype size() const { return m_bytes.size(); }
    void clear() { m_bytes.clear(); }

    friend bool operator==(const InlinePoints &, const InlinePoints &) = default;

private:
    QByteArray m_bytes;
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
    InlinePoints pts;
    // The ink chunk holding the points, empty for inline points, and the entry in it.
    QString inkResource;
    qint64 inkEntry = 0;
    // Rarely set (a moved or scaled stroke, an eraser's fragment, a grouped stroke) and kept
    // apart, so that the thousands of plain strokes of a page do not carry their room.
    HeldApart<Affine> m;
    HeldApart<StrokeSource> src;
    HeldApart<QString> group;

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
    HeldApart<InkStroke> sourceInk;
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
