#pragma once

// Reads a PDF held in memory for the signer: the cross-reference information in every form the
// format has, objects (also inside object streams), the page tree and whether the file is
// encrypted. Every input is untrusted: counts, offsets, nesting and the total parsing and decoding
// work are bounded, and a damaged table is rebuilt by scanning the file for objects.

#include "signatures/ink/pdffilters.h"
#include "signatures/ink/pdfvalue.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velm::ink::pdf {

class PdfFile {
public:
    struct Entry {
        enum class Kind : std::int32_t { inFile = 0, inObjectStream = 1, free = 2 };
        Kind kind = Kind::free;
        std::int64_t offsetOrStream = 0;    // header offset, or the containing object stream
        std::int64_t generationOrIndex = 0; // generation, or the index within that stream
    };

    struct IndirectObject {
        std::int64_t number = 0;
        std::int64_t generation = 0;
        Value value;
        std::int64_t end = 0;
    };

    struct XrefSection {
        Dict trailer;
        bool isStream = false;
        std::vector<std::int64_t> freeNumbers;
    };

    struct ObjectStream {
        Bytes data;
        std::vector<std::pair<std::int64_t, std::int64_t>> members; // number, offset in data
    };

    // x, y, width, height in default user space.
    using Box = std::array<double, 4>;

    struct Page {
        std::int64_t number = 0;
        std::int64_t generation = 0;
        Dict dict;
        std::optional<Value> resources;
        Box box{};
        std::int32_t rotate = 0;
    };

    // What the page tree hands down to its leaves.
    struct Inherited {
        std::optional<Value> resources;
        std::optional<Value> mediaBox;
        std::optional<Value> cropBox;
        std::optional<Value> rotate;
    };

    static constexpr std::int64_t smallestFile = 9;
    static constexpr std::int64_t startxrefWindow = 2048;
    static constexpr int maxSections = 999;
    static constexpr std::int64_t maxObjectNumber = 0x7FFFFF;
    static constexpr std::int64_t maxSize = 0x800000;
    static constexpr std::int64_t maxGeneration = 65535;
    static constexpr std::int64_t maxXrefEntries = std::int64_t(1) << 24;
    static constexpr std::size_t maxResolving = 32;
    static constexpr int maxTreeDepth = 64;
    static constexpr std::size_t maxPages = 100000;
    static constexpr std::int64_t maxDecoded = std::int64_t(128) << 20;
    static constexpr std::int64_t parseAllowance = 262144;

    // The caller's bytes, shared rather than copied: nothing writes through this handle, and a
    // write through any other detaches from it first, so what the file reads never changes.
    std::shared_ptr<const QByteArray> bytes;
    std::unordered_map<std::int64_t, Entry> entries;
    Dict trailer;
    std::int64_t startXref = 0;
    bool xrefIsStream = false;
    bool rebuilt = false;
    std::unordered_map<std::int64_t, Value> cache;
    std::unordered_map<std::int64_t, ObjectStream> objectStreams;
    std::unordered_set<std::int64_t> resolving;
    std::int64_t parsedBytes = 0;
    std::int64_t decodedBytes = 0;
    std::int64_t xrefEntryCount = 0;
    std::vector<std::uint64_t> endstreamOffsets;
    bool endstreamsScanned = false;

    // Throws Unreadable when the file is under 9 bytes or even the rebuild finds no catalog.
    PdfFile(const QByteArray &data, bool rebuild);

    Value resolve(const Value *value);
    IndirectObject objectAt(std::int64_t offset, std::optional<std::int64_t> expectedNumber);
    const ObjectStream &objectStream(std::int64_t number);
    void readXref();
    XrefSection readXrefSection(std::int64_t offset);
    void rebuild();
    Bytes decodeStream(const Dict &dict, const ByteSlice &data);
    bool encrypted() const;
    std::int64_t objectCount() const;
    std::vector<Page> pages();
    std::optional<Box> box(const std::optional<Value> &value);
    void charge(std::int64_t count);
    std::optional<std::int64_t> endstreamAfter(std::int64_t offset);

private:
    std::int64_t fileSize() const { return static_cast<std::int64_t>(bytes->size()); }
    const std::uint8_t *fileData() const { return reinterpret_cast<const std::uint8_t *>(bytes->constData()); }
    Lexer lexerAt(std::int64_t offset) const;
    void markFree(const std::vector<std::int64_t> &numbers);
    std::int64_t parseBudget() const;
    void walk(std::int64_t number, std::int64_t generation, const Inherited &inherited, int depth,
              std::unordered_set<std::int64_t> &visited, std::vector<Page> &out);
};

} // namespace velm::ink::pdf
