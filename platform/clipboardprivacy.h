#pragma once

#include <QString>

class QMimeData;

namespace velm::platform {

// The format under which desktop clipboard managers here (Klipper and the managers that follow
// its convention) are told to keep data out of their history, and the value that says so.
QString clipboardPrivacyFormat();
QByteArray clipboardPrivacyValue();

// Marks the data so that clipboard monitors, the clipboard history and any cloud clipboard leave
// it alone. Null data is left alone.
void markClipboardPrivate(QMimeData *data);

} // namespace velm::platform
