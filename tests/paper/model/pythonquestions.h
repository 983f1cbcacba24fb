#pragma once

#include <QByteArray>
#include <QList>
#include <vector>

// Questions to a Python reference script, one line each, and its one-line answers.
namespace velm::testing::paperpython {

// The numbers written in full precision, separated by spaces.
QByteArray numbers(const std::vector<double> &values);

// Runs the script over the questions; a test failure (and no answers) when Python fails or
// answers a different number of lines.
QList<QByteArray> ask(const QByteArray &script, const QList<QByteArray> &questions);

} // namespace velm::testing::paperpython
