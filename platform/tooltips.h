#pragma once

class QString;

namespace velm::app {

// Text as a tooltip that shows it literally, markup and entities included. Qt guesses between plain
// and rich text; only a text it would take for rich text is escaped, so plain tooltips stay plain
// for screen readers too.
QString plainToolTip(const QString &text);

} // namespace velm::app
