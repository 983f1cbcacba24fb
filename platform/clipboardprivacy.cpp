/*
 * Adds a hint format beside the data already in a clipboard object and leaves the other formats in
 * it unchanged.
 */
#include "platform/clipboardprivacy.h"

#include <QMimeData>

namespace velm::platform {

QString clipboardPrivacyFormat()
{
    return QStringLiteral("x-kde-passwordManagerHint");
}

QByteArray clipboardPrivacyValue()
{
    return QByteArrayLiteral("secret");
}

void markClipboardPrivate(QMimeData *data)
{
    if (data)
        data->setData(clipboardPrivacyFormat(), clipboardPrivacyValue());
}

} // namespace velm::platform
