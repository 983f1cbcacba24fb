#pragma once

#include "paper/ui/inksample.h"
#include "paperuifixture.h"

#include <QString>

// Checks for the pointer tests: what the editor holds survives saving and opening the note again.
namespace velm::testing::paperui {

// Saves the note through its session, opens it anew from what was stored and answers whether
// the paper read back equals the paper the open session holds; the first difference is put in
// why when it does not.
bool reopensAsHeld(OpenNote &note, QString *why = nullptr);

// A well-formed object id that reads by its number.
QString idOf(int n);

// A mouse sample at a point and a time in seconds.
velm::paper::InkSample mouseAt(double x, double y, double t = 0);

} // namespace velm::testing::paperui
