#pragma once

#include "document/pastedimage.h"
#include "importing/office/model.h"

#include <QList>
#include <QPair>
#include <functional>

namespace velm::editor {

class NoteEditor;

// Web images a paste leaves for the resource provider to fetch, under the ids their nodes got.
using RemoteImages = QList<QPair<QString, velm::html::PastedImage>>;

// One paste of HTML queues at most this many web images; the others become links.
inline constexpr int maxQueuedRemoteImages = 50;

using ImageResolver = std::function<velm::html::ImageOutcome(const velm::html::PastedImage &)>;

// What pasted HTML's images become: web images the provider allows are queued, images inside
// the HTML are stored, the rest become links or text. The queue must outlive the resolver.
ImageResolver htmlImageResolver(NoteEditor &editor, RemoteImages &queue);
// Pictures that came out of pasted RTF are stored; nothing else is taken.
ImageResolver rtfImageResolver(NoteEditor &editor, QList<velm::office::Picture> pictures);

} // namespace velm::editor
