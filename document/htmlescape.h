#pragma once

#include <QString>

namespace velm::html {

// Text made safe as element content and inside single- or double-quoted attribute values: the
// five characters HTML reserves become references, and code units that no HTML or XML reader
// accepts (control characters other than tab, line feed and carriage return, unpaired
// surrogates, noncharacters) become U+FFFD. Everything else passes unchanged.
QString escape(const QString &text);

// Whether escape could change the text: false means it gives the text back as it is. Any
// surrogate counts, paired or not.
bool needsEscape(QStringView text);

} // namespace velm::html
