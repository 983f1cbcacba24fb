#pragma once

#include <QByteArray>

#include <memory>

// The helper program's request loop: framed JSON requests on standard input, one framed JSON
// answer each on standard output, at most one open document between them.
namespace velm::pdf {

class Document;

// The largest request payload.
inline constexpr qint64 largestRequest = Q_INT64_C(1048576);
// The most page sizes an "open" answer lists.
inline constexpr int mostListedPages = 10000;

// True when standard input and output are open descriptors.
bool standardHandlesPresent();

// The answer to one request payload, compact JSON; "open" replaces document (closing the old one first).
QByteArray answerRequest(std::unique_ptr<Document> &document, const QByteArray &payload);

// Serves requests until the input ends (0) or framing, a handle or a write fails (1).
int serveWorker();

} // namespace velm::pdf
