/*
 * Builds a fixed process diagram in two passes, first the steps and then the links between them.
 */
#include "largestdiagram.h"

namespace velm::bench {

velm::process::Diagram largestDiagram()
{
    velm::process::Diagram diagram;
    for (int i = 0; i < 100; ++i) {
        velm::process::Step step;
        step.id = QStringLiteral("s%1").arg(i);
        step.text = QStringLiteral("Step %1 checks the order\nand writes the result\nto the ledger").arg(i + 1);
        step.shape = i % 10 == 3 ? QStringLiteral("decision") : QStringLiteral("process");
        diagram.steps.append(step);
    }
    for (int i = 0; i < 100; ++i) {
        QList<velm::process::Link> links;
        // Targets lie 7 to 56 steps ahead, wrapping at 100, so they differ and none is the step
        // itself: s95 links first to s2.
        for (int k = 1; k <= 8; ++k)
            links.append({QStringLiteral("s%1").arg((i + k * 7) % 100), QStringLiteral("way %1").arg(k)});
        diagram.steps[i].links = links;
    }
    return diagram;
}

} // namespace velm::bench
