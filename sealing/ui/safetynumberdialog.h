#pragma once

#include <QString>

class QWidget;

namespace velm::app {

class SealingService;

// Shows the safety number with one contact for reading aloud, and records it as compared when
// the user says the numbers matched. Runs modally and is gone when it returns.
void showSafetyNumber(SealingService &service, const QString &address, const QString &displayName, QWidget *parent);

// The number in lines of at most four groups of five, the groups three spaces apart.
QString safetyNumberLines(const QString &number);

} // namespace velm::app
