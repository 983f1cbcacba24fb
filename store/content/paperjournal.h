#pragma once

#include <QString>

// What the paper editor exchanges with the library: the edits of a Paper Note journalled one by
// one between whole saves, and the ink chunks that keep stroke points outside the document.
namespace velm::store {

// One journalled edit of a Paper Note. The editor numbers them; opJson is the compact JSON of
// the paper model's operation, which the store keeps without reading.
struct PaperJournalEntry {
    qint64 seq = 0;
    QString opJson;

    friend bool operator==(const PaperJournalEntry &, const PaperJournalEntry &) = default;
};

// An ink chunk as sealing stored it.
struct SealedInkChunk {
    QString id;
    QString sha256;
    qint64 strokeCount = 0;
    qint64 byteSize = 0;

    friend bool operator==(const SealedInkChunk &, const SealedInkChunk &) = default;
};

// The most decoded chunks one library keeps.
inline constexpr int kInkChunkCacheSize = 32;

// The resource id of the chunk whose bytes hash to sha256 (64 lowercase hex digits): the first
// 32 digits shaped as a version 8 UUID with the RFC 4122 variant, so equal bytes get equal ids.
QString inkChunkId(const QString &sha256);

} // namespace velm::store
