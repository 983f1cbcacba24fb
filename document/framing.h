#pragma once

#include <QByteArray>

// Length-prefixed messages on the pipes between the programs: a 4-byte little-endian
// length, then the payload (compact JSON). Shared by the main program and both helpers.
namespace velm::webclip {

// The frame of payload; payloads of 4 GiB or more cannot be framed (callers cap far below).
QByteArray frameMessage(const QByteArray &payload);

} // namespace velm::webclip
