/*
 * Messages are written and read as a 4-byte length, lowest byte first, followed by the payload.
 * readMessage collects the length through readExactly, compares it with the caller's maximum and
 * only then asks for the payload. Frames carry no marker to search for, so a reader stays in step
 * only by consuming each one whole.
 */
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

namespace velm::clipper {

QByteArray readExactly(qint64 count, const ByteReader &reader)
{
    QByteArray bytes;
    // A chunk may be shorter than asked for, so the reader is called again for the remainder until
    // it returns nothing.
    while (bytes.size() < count) {
        const QByteArray chunk = reader(count - bytes.size());
        if (chunk.isEmpty())
            break;
        // A reader that hands back more than it was asked for must not push later frames into this one.
        bytes.append(chunk.left(count - bytes.size()));
    }
    return bytes;
}

ReadResult readMessage(qint64 maxLength, const ByteReader &reader)
{
    ReadResult result;
    const QByteArray header = readExactly(4, reader);
    if (header.isEmpty())
        return result;
    if (header.size() < 4) {
        result.status = ReadStatus::endedInsideFrame;
        return result;
    }
    // Going through quint8 keeps a byte of 0x80 or more from being sign-extended over the higher
    // bytes.
    const auto byte = [&header](int i) { return quint32(quint8(header[i])); };
    result.length = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    // Tested before any payload is read or stored. After a refusal the input still stands at the
    // payload, so another call would take its first bytes for a length.
    if (qint64(result.length) > maxLength) {
        result.status = ReadStatus::tooLong;
        return result;
    }
    QByteArray payload = readExactly(result.length, reader);
    if (payload.size() < qint64(result.length)) {
        result.status = ReadStatus::endedInsideFrame;
        return result;
    }
    result.message = std::move(payload);
    return result;
}

} // namespace velm::clipper
