#pragma once

#include "notability/notability.h"

#include <QByteArray>
#include <QtGlobal>

// A Paper Note written as a Notability .note package: every page's ink, shapes, pictures and text
// converted onto one document strip, held to what a package can carry, then Session.plist,
// metadata.plist, the pictures and the fixed files zipped under a folder named after the note.
namespace velm::notability {

// What exportNote does in the built-in codec. Throws Failure past a package's limits; whatever it
// returns is a whole package.
ExportResult writeNotePackage(const ExportInput &input, const ExportIds &ids);
// The same package by the plain route, every curve kept until the session is written: what the
// export's own route, which gathers each curve into the ink arrays as it is made, must equal.
ExportResult writeNotePackageKeepingCurves(const ExportInput &input, const ExportIds &ids);

// Throws Failure when entries of that many bytes in all are too large for one package.
void checkPackageBytes(qint64 entryBytes);

// The fixed Recordings/library.plist of a package without recordings.
QByteArray recordingsLibrary();

} // namespace velm::notability
