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
// The repository id sealed under the vault's keys: the id file alone can be replaced by anyone who
// can write the folder, and a new id would start this device's item counters afresh.
inline const QString repositoryBindingPath = QStringLiteral("e1/repository.vls");
inline const QString convertedPath = QStringLiteral("e1/converted");
// Every JSON text read from the repository.
inline constexpr int jsonDepthLimit = 192;

} // namespace velm::vault::layout
