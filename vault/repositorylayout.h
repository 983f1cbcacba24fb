#pragma once

#include <QString>

// The names an encrypted repository's files have, for the encrypting provider's own sources.
namespace velm::vault::layout {

inline const QString manifestPath = QStringLiteral("vault.json");
inline const QString descriptorPath = QStringLiteral("velm.json");
inline const QString settingsPath = QStringLiteral("settings.json");
inline const QString storedDescriptor = QStringLiteral("e1/velm.vlv");
inline const QString storedSettings = QStringLiteral("e1/settings.vls");
inline const QString storedItems = QStringLiteral("e1/items/");
inline const QString storedBlobs = QStringLiteral("e1/blobs/");
inline const QString repositoryIdPath = QStringLiteral("e1/repository");
inline const QString convertedPath = QStringLiteral("e1/converted");
// Every JSON text read from the repository.
inline constexpr int jsonDepthLimit = 192;

} // namespace velm::vault::layout
