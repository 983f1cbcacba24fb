#pragma once

#include <QString>

namespace velm::store {
class Library;
}

namespace velm::app {

// The fixture of the Paper Notes pictures, "fixtures/export/paper-every-object.json" of the
// source tree this program was built from; a program installed elsewhere finds none.
QString paperFixturePath();

// Makes a Paper Note from the fixture (its ink sealed into chunks, the board picture stored as a
// resource), opens it in a paper pane and takes ten pictures: the pane in the light and the dark
// scheme, zoomed, the shapes page, a lasso selection, a sticky note being edited, the toolbar,
// the pen menu, the page sidebar and the pane's menu. The scheme ends light and the user's tool
// settings are neither read nor written. Returns 1 without any picture when the fixture can't be
// read or made into a note, else how many pictures failed; the store's errors reach the caller.
int paperScreenshots(store::Library &library, const QString &folder);
int paperScreenshotsFrom(store::Library &library, const QString &folder, const QString &fixturePath);

} // namespace velm::app
