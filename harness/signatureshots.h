#pragma once

#include "harness/screenshots.h"

#include <QList>
#include <QString>

#include <array>

namespace velm::store {
class Library;
}

namespace velm::app {

// A drawn point in signature-pad units: x and y (the pad is 1000 across), and pressure.
using SamplePoint = std::array<double, 3>;

// The sample signature drawn on the pad: its loops, its underline and its dot, each a stroke of
// points hanging from the baseline (pad units down from the top).
QList<QList<SamplePoint>> sampleSignatureStrokes(double baseline);

// The signer of the sample signature and of the lease.
inline constexpr char sampleSignerName[] = "Karin Holmberg";

// Where the signature fixtures are read from; the source tree's folder unless a test points
// elsewhere. A fixture that can't be read counts as empty bytes.
QString &signatureFixturesFolder();

// The signature pictures, "signatures-" + name + ".png": Settings › Signatures before any is
// saved, the New Signature dialog at its photo source, corners, ink preview and drawing pad, and
// then, with the ink of "blue-shadow.png" saved as a signature beside a lease note and its PDF,
// the note, Settings › Signatures and Sign PDF with the signature placed, each light and dark
// (suffix "-light", "-dark"). Returns how many pictures failed or an extraction that didn't end in
// time; when the sample can't be built (the store refuses it, or the photo isn't a PNG or holds
// too little ink) it stops there and returns the count so far plus one. The scheme ends light.
int signatureScreenshots(store::Library &library, const QString &folder, const LookFunction &look);

} // namespace velm::app
