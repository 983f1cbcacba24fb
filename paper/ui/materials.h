#pragma once

#include "paper/model/drawing.h"
#include "paper/model/inkcache.h"
#include "paper/ui/librarypersistence.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <functional>
#include <memory>

namespace velm::paperui {

// What the PNG, PDF and print exports draw a stored Paper Note with: its ink chunks, pictures
// and pages read from the library. Made for one export and dropped at its end.
class Materials {
public:
    explicit Materials(velm::store::Library &library);

    // One page in page points at the painter's transform; strokes whose chunk cannot be read
    // are left out and the rest is drawn.
    void drawPage(const velm::paper::PaperPage &page, QPainter &painter);

    LibraryInkChunks chunks;
    velm::paper::PaperInkCache inkCache;
    // Each picture read and decoded once; one that cannot be read is a null image.
    std::function<QImage(const QString &resourceId)> pictureLoader;
    velm::paper::PaperRenderer renderer;
};

// Pictures of the library by resource id, cached for as long as a copy of the function lives.
std::function<QImage(const QString &resourceId)> libraryPictureLoader(velm::store::Library &library);

} // namespace velm::paperui
