#pragma once

#include <QSet>
#include <QString>

// The browser extensions allowed to talk to the clipper host. The host manifests that the main
// program writes and the clipper's own caller check use these same sets.
namespace velm::app {

// Chromium-family extension identifiers (32 letters a to p).
const QSet<QString> &clipperChromiumExtensionId();
// Firefox add-on identifiers (in the form of an e-mail address).
const QSet<QString> &clipperFirefoxExtensionId();

} // namespace velm::app
