#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Runs a short Python program under the system interpreter, which carries the Debian modules
// (zoneinfo with tzdata, dateutil) that serve as independent references. Each input line is
// one question; the program answers each with one line.
namespace velm::testing {

// The answers in order. Empty (with a test failure recorded) when the interpreter is missing
// or the program fails: a missing reference fails the test rather than skipping it.
QList<QByteArray> askPython(const QByteArray &program, const QList<QByteArray> &questions);

} // namespace velm::testing
