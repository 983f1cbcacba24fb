#pragma once

#include "document/blocks.h"

#include <QByteArray>
#include <QJsonArray>

// Block lists written compactly as JSON for test tables. One block is an object:
//   "k": "p" (paragraph, default), "h", "code", "cap" or "node"
//   "runs": texts, {"t": text, "m": [mark names or mark objects]} or {"br": true}
//   "levels": "kind:id" texts (bullet, ordered, task, quote, callout, toggle) or objects
//             {"k", "id", "start", "type", "tone", "open"}
//   "cont", "checked", "collapsed": booleans; "level": number; "anchor", "align": texts;
//   "lang": any JSON value; "node": the node's JSON.
namespace blockfixture {

velm::blocks::BlockList blocks(const QByteArray &json);
velm::blocks::Level level(const QJsonValue &value);
// The same notation back, for failure messages.
QByteArray describe(const velm::blocks::BlockList &blocks);

} // namespace blockfixture
