#pragma once

#include "document/node.h"
#include "paper/model/ops.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <vector>

// Canonical paper nodes and short views of them for the edit operation tests.
namespace velm::testing::paperops {

// The id numbered n, as the document tests' paper fixture writes it.
QString id(int n);

// The "paper" node of a document that the parser accepted; a test failure otherwise.
velm::doc::Node parsedPaper(const QByteArray &document);

// The paper's pages as "page:object,object|page:…", each id shown by its number.
QString layout(const velm::doc::Node &paper);

// The operations written as JSON text, for failure messages.
QByteArray describe(const std::vector<velm::paper::ops::Op> &ops);

// The whole document around the paper, through the strict parser: empty when it is accepted,
// else the parser's message.
QString parseError(const velm::doc::Node &paper);

// A node from its JSON text, read without the schema.
velm::doc::Node nodeFrom(const QByteArray &json);

} // namespace velm::testing::paperops
