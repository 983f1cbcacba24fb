#include "document/framing.h"

namespace velm::webclip {

QByteArray frameMessage(const QByteArray &payload)
{
    const quint32 length = quint32(payload.size());
    QByteArray frame;
    frame.reserve(payload.size() + 4);
    frame.append(char(length & 0xFF));
    frame.append(char((length >> 8) & 0xFF));
    frame.append(char((length >> 16) & 0xFF));
    frame.append(char((length >> 24) & 0xFF));
    frame.append(payload);
    return frame;
}

} // namespace velm::webclip
