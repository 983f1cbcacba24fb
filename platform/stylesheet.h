#pragma once

#include <QString>

namespace velm::platform {

// Removes the style-sheet declarations this Qt does not know (placeholder-text-color
// arrived in Qt 6.5), so applying the sheet does not warn on every polish.
QString supportedStyleSheet(QString sheet);

} // namespace velm::platform
