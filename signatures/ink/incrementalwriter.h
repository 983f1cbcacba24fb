#pragma once

// Turns an opened PDF into a new file by appending: the original bytes stay a prefix, new and
// replaced objects follow, and one cross-reference section chained to the file's last closes it.

#include "signatures/ink/pdffile.h"

#include <QByteArray>

#include <cstdint>
#include <map>

namespace velm::ink::pdf {

class IncrementalWriter {
public:
    struct WrittenObject {
        std::int64_t offset = 0; // of the "N G obj" line
        std::int64_t generation = 0;
    };

    // `room` is what the update is expected to take, so that its buffer is not moved again and
    // again while it grows.
    explicit IncrementalWriter(const PdfFile &file, std::size_t room = 65536);

    // Gives the value the next free number, writes it with generation 0 and returns the number.
    std::int64_t add(const Value &value);
    void writeObject(std::int64_t number, std::int64_t generation, const Value &value);
    // Called once, last.
    void finish(QByteArray &result);

    const PdfFile &file;
    // What is appended after the input (from the line feed added when the input ends without a
    // line end); the input itself is copied in front of it only by finish.
    Bytes output;
    std::int64_t nextNumber = 0;
    std::map<std::int64_t, WrittenObject> written;

private:
    std::int64_t inputSize = 0;
    // Where the next byte lands in the finished file.
    std::int64_t position() const { return inputSize + static_cast<std::int64_t>(output.size()); }
    void writeStreamSection(Dict trailer);
    void writeClassicSection(Dict trailer);
};

} // namespace velm::ink::pdf
