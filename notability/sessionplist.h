#pragma once

#include "notability/curves.h"
#include "notability/layout.h"
#include "notability/notability.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <functional>
#include <vector>

// The two keyed archives of a package: Session.plist with the note itself (paper, pictures, ink,
// typed text) and metadata.plist with what a library lists about it. Neither checks its input:
// the export holds the note to a package's limits first. Used only by the export and its tests.
namespace velm::notability {

// Two UUIDs per picture and one per curve, in the order their objects are made. The curves are let
// go once they are in the archive, before it is written.
QByteArray sessionPlist(const ExportInput &input, const QString &packageName, const Layout &layout,
                        std::vector<Curve> curves, const std::vector<Image> &pictures, const QString &text,
                        const std::function<QUuid()> &newUuid);
// The same from ink already gathered into its arrays, which are let go likewise, written with room
// around it for the zip that holds it.
QByteArray sessionPlistFromArrays(const ExportInput &input, const QString &packageName, const Layout &layout,
                                  InkArrays ink, const std::vector<Image> &pictures, const QString &text,
                                  const std::function<QUuid()> &newUuid, velm::plist::Room room);
// Draws no UUID of its own: the note's is given.
QByteArray metadataPlist(const ExportInput &input, const QString &packageName, const QUuid &noteUuid,
                         const std::function<QUuid()> &newUuid);

} // namespace velm::notability
