#pragma once

#include <QByteArray>
#include <QString>

namespace velm::store {
class Library;
}

namespace velm::app {

// The 50 bytes of the small PDF that the sample library attaches to its sample note.
QByteArray samplePdf();

// Fills a library that does not yet hold the sample tags so that it looks lived in: a picture
// and a PDF, the stack "Projects" with its notebooks, a small tag tree with colours, four notes,
// shortcuts and a saved search. Returns the id of the sample note "Harbour crane inspection".
// Nothing is caught: a store error leaves the steps before it in the library and goes on to the
// caller.
QString fillSampleLibrary(store::Library &library);

} // namespace velm::app
