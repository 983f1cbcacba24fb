#pragma once

// What the importers' fuzz targets require of every block list they produce: it makes a
// document that the document parser accepts. Ids count up, so a run does not depend on the
// clock.

#include "document/blockconversion.h"
#include "document/parse.h"

#include <atomic>
#include <cstdlib>

namespace velm::fuzzing {

inline QString countingId()
{
    static std::atomic<quint64> next{0};
    return QStringLiteral("018f0000-0000-7000-8000-%1").arg(++next, 12, 16, QLatin1Char('0'));
}

inline void requireValid(const velm::blocks::BlockList &blocks)
{
    velm::blocks::ToDocumentOptions options;
    options.newId = countingId;
    const velm::doc::Node document = velm::blocks::toDocument(blocks, options);
    velm::doc::ParseOptions parseOptions;
    parseOptions.idGenerator = countingId;
    if (!velm::doc::parse(document.toJson(), parseOptions).document)
        std::abort();
}

} // namespace velm::fuzzing
