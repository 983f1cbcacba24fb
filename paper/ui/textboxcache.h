#pragma once

#include "paper/model/paper.h"

#include <QTextDocument>
#include <memory>

// The laid-out documents that drawing and measuring share, one per content and width. Internal
// to the paper text boxes; the tests look at it to see what is shared and when it is emptied.
namespace velm::paperui::textboxcache {

// The box's document, laid out at scale 1; it stays valid after the cache lets go of it.
std::shared_ptr<QTextDocument> documentFor(const velm::paper::PaperTextBox &box);
qsizetype count();

} // namespace velm::paperui::textboxcache
