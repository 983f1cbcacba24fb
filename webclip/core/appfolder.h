#pragma once

#include <QString>

// The data folder and the single-instance channel, which the clipper host shares with the main
// program: both must find the same folder and reach the same running instance.
namespace velm::app {

QString dataFolder();
QString instanceServerName(const QString &dataFolder);

// Hands one line to the instance that runs on the data folder; false when none answered.
bool sendToRunningInstance(const QString &dataFolder, const QString &line);

} // namespace velm::app
