#pragma once

#include "notability/notability.h"
#include "notability/plist/archivebuilder.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <functional>
#include <utility>
#include <vector>

// The Apple and Notability values that the export's keyed archives are made of, one builder per
// kind. Each appends its object, and the objects its members need, to the archive and returns the
// Uid to store as a member. Used only by the export and its tests.
namespace velm::notability {

// Red, green, blue, alpha, each 0 to 1.
using Color = std::vector<double>;

// A double as Notability's texts carry it: whole numbers below 1e15 as integers, anything else
// as printf's "%.17g"; infinities and NaN as 0.
QString numberText(double value);
// "{a, b}" and "{{a, b}, {c, d}}" in number texts.
QString pointText(double a, double b);
QString rectText(double a, double b, double c, double d);

struct SessionWriter {
    using Element = velm::plist::Element;
    using ValueEntries = std::vector<std::pair<QString, std::function<Element()>>>;

    velm::plist::ArchiveBuilder &builder;
    // Every UUID of the archive is one call.
    const std::function<QUuid()> &newUuid;

    // An object of a class Notability knows, with that class's chain.
    Element object(const QString &className, const velm::plist::ArchiveBuilder::Members &members);
    // The elements are made before the call, so they precede the array.
    Element array(std::vector<Element> elements, bool isMutable);
    // The keys become strings before any value function runs; values stay as they are returned
    // (a Uid, or an inline number).
    Element dictionary(const ValueEntries &entries);
    // Never shared.
    Element mutableString(const QString &text);
    Element date(const QDateTime &time);
    Element color(const Color &c);
    // The shared string "r,g,b,a", fifteen decimals each.
    Element crossPlatformColor(const Color &c);
    // Text with one black 12-point style run over all of it (none for an empty text).
    Element stringDictionary(const QString &text, bool isMutable);
    Element styleRun(qint64 length);
    // A placed picture with its figure, file reference and two new UUIDs (the object's, then
    // its assets id).
    Element mediaObject(const Image &image);
};

} // namespace velm::notability
