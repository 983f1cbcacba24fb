#pragma once

#include "document/inkcodec.h"
#include "paper/model/paper.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// The brushes and the filled outline every consumer draws a stroke with. The outline is a pure
// function of its inputs and brings every output number to hundredths of a point, so a stroke
// looks the same, coordinate for coordinate, on every machine.
namespace velm::paper {

struct Brush {
    QString name;
    // Of strokes that carry no opacity of their own.
    double opacity = 1;
    double pressureWidth = 0;
    // 0: a fast stroke never thins.
    double speedThinning = 0;
    // Points per millisecond at which thinning is complete.
    double speedScale = 1.5;
    // 0: tilt never widens.
    double tiltWidth = 0;
    // When present, the opacity follows the mean pressure with this floor.
    std::optional<double> pressureOpacity;
    // 1: the ends are cut flat; 0: round.
    int flatCaps = 0;
    // 1: multiply; 0: source over.
    int blend = 0;
};

// "fountain", "ballpoint", "pencil", "marker", "highlighter".
const std::vector<Brush> &brushes();
// Exact, case-sensitive; "ballpoint" for any other name.
const Brush &brushNamed(const QString &name);

// The channels of stroke points by role; null where the layout has none.
struct ChannelViews {
    const std::vector<qint32> *x = nullptr;
    const std::vector<qint32> *y = nullptr;
    const std::vector<qint32> *t = nullptr;
    const std::vector<qint32> *p = nullptr;
    // Altitude (0 flat to 255 upright) and azimuth.
    const std::vector<qint32> *a1 = nullptr;
    const std::vector<qint32> *a2 = nullptr;
};

// Views into points, which must outlive them.
ChannelViews channelViews(const Points &points);

// A list of flat x, y lists kept one after another in one buffer. A long stroke that doubles
// back often outlines to tens of thousands of small polygons; one allocation for all of them,
// instead of one each, keeps an outline that is made and dropped at every paint of the stroke
// being drawn from handing its memory back to the system and faulting it in again each time.
class PolygonList {
public:
    using Polygon = std::span<const double>;

    class const_iterator {
    public:
        using value_type = Polygon;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const PolygonList *list, size_t index) : m_list(list), m_index(index) {}
        Polygon operator*() const { return (*m_list)[m_index]; }
        const_iterator &operator++()
        {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const const_iterator before = *this;
            ++m_index;
            return before;
        }
        friend bool operator==(const const_iterator &, const const_iterator &) = default;

    private:
        const PolygonList *m_list = nullptr;
        size_t m_index = 0;
    };

    size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    Polygon operator[](size_t i) const
    {
        const size_t from = i == 0 ? 0 : m_ends[i - 1];
        return Polygon(m_numbers.data() + from, m_ends[i] - from);
    }
    Polygon front() const { return (*this)[0]; }
    Polygon back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Room for one more polygon of count numbers, to be written through the pointer before the
    // list changes again.
    double *append(size_t count)
    {
        const size_t from = m_numbers.size();
        m_numbers.resize(from + count);
        m_ends.push_back(from + count);
        return m_numbers.data() + from;
    }
    void push_back(Polygon polygon) { std::copy(polygon.begin(), polygon.end(), append(polygon.size())); }
    void reserve(size_t numbers, size_t polygons)
    {
        m_numbers.reserve(numbers);
        m_ends.reserve(polygons);
    }

    friend bool operator==(const PolygonList &, const PolygonList &) = default;

private:
    std::vector<double> m_numbers;
    // Where each polygon ends in m_numbers.
    std::vector<size_t> m_ends;
};

struct StrokeOutline {
    // Closed flat polygons in the stroke's own coordinates, filled together by the winding rule.
    PolygonList polygons;
    double opacity = 1;
    int blend = 0;

    friend bool operator==(const StrokeOutline &, const StrokeOutline &) = default;
};

StrokeOutline strokeOutline(const Points &points, const QString &brush, double width,
                            const std::optional<double> &opacity);

// How geometry reaches what a document alone does not hold: the points of strokes in ink chunks
// and the height a text box's text takes. Either may be empty.
struct GeometryContext {
    std::function<std::optional<QByteArray>(const QString &resourceId, qint64 entry)> chunkReader;
    std::function<double(const PaperTextBox &)> textHeight;
};

// Inline points decoded, or the chunk entry through the context's reader; nothing when neither
// can be had.
std::optional<Points> strokePoints(const InkStroke &stroke, const GeometryContext &context);

// Where each of count points lies along the stroke it was cut from, in point indices of that
// stroke; 0 .. count − 1 without a source.
std::vector<double> sourcePositions(qsizetype count, const std::optional<StrokeSource> &src);

} // namespace velm::paper
