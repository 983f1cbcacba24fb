#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

// Length-prefixed messages on the pipes between the programs: a 4-byte little-endian
// length, then the payload (compact JSON). Shared by the main program and both helpers.
namespace velm::webclip {

// The frame of payload; payloads of 4 GiB or more cannot be framed (callers cap far below).
QByteArray frameMessage(const QByteArray &payload);

} // namespace velm::webclip

// The reading side, which the helper programs compile in.
namespace velm::clipper {

// Given how many bytes are still wanted, returns at most that many; empty at the end of input.
using ByteReader = std::function<QByteArray(qint64 wanted)>;

// Up to count bytes, fewer only when the reader ran dry first.
QByteArray readExactly(qint64 count, const ByteReader &reader);

enum class ReadStatus : int {
    endedBeforeFrame = 0, // the input ended cleanly between frames (or before the first)
    tooLong = 1,          // the declared length is over the maximum; its payload was not read
    endedInsideFrame = 2, // the input ended inside a length or a payload
};

struct ReadResult {
    std::optional<QByteArray> message; // the payload of a whole frame
    ReadStatus status = ReadStatus::endedBeforeFrame; // why there is no message
    quint32 length = 0; // the declared length, for tooLong
};

// One frame whose payload is at most maxLength bytes.
ReadResult readMessage(qint64 maxLength, const ByteReader &reader);

} // namespace velm::clipper
