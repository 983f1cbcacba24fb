#pragma once

#include <QSize>

namespace velm::app::look {

// Each side multiplied by the factor, rounded half away from zero and kept within int.
QSize scaledSize(const QSize &size, double factor);

} // namespace velm::app::look
