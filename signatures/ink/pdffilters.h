#pragma once

// The stream filters the PDF reader accepts besides FlateDecode, and the undoing of the TIFF and
// PNG predictors that may follow it. Every rejection is Unreadable with nothing partial returned.

#include "signatures/ink/pdfvalue.h"

#include <cstdint>
#include <vector>

namespace velm::ink::pdf {

// Plain value, thrown by value: everything the reader cannot use ends in it.
struct Unreadable {};

Bytes asciiHexDecode(const Bytes &input);
Bytes ascii85Decode(const Bytes &input, std::int64_t limit);
// `digits` holds 0 to 5 values 0..84; appends `count` (1 to 4) bytes and empties `digits`.
void ascii85Group(std::vector<int> &digits, int count, Bytes &out);
Bytes runLengthDecode(const Bytes &input, std::int64_t limit);
Bytes unpredict(Bytes data, const Dict &parameters);

} // namespace velm::ink::pdf
