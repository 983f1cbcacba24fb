#pragma once

#include "process/layout.h"

#include <QTest>

namespace velm::testing {

// Two layouts field by field, so that a failure names the field and the route that differ.
inline void compareLayouts(const velm::process::layout::Layout &a, const velm::process::layout::Layout &b)
{
    QCOMPARE(a.direction, b.direction);
    QCOMPARE(a.layered, b.layered);
    QCOMPARE(a.width, b.width);
    QCOMPARE(a.height, b.height);
    QCOMPARE(a.boxes, b.boxes);
    QCOMPARE(a.wrapWidths, b.wrapWidths);
    QCOMPARE(a.routes.size(), b.routes.size());
    for (qsizetype r = 0; r < b.routes.size(); ++r) {
        QCOMPARE(a.routes[r].from, b.routes[r].from);
        QCOMPARE(a.routes[r].to, b.routes[r].to);
        QCOMPARE(a.routes[r].points, b.routes[r].points);
        QCOMPARE(a.routes[r].label, b.routes[r].label);
        QCOMPARE(a.routes[r].back, b.routes[r].back);
    }
}

} // namespace velm::testing
