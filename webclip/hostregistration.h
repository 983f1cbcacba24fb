#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// Registration of the web-clipper host with the browsers: one manifest per browser family in the
// data folder's clips folder, and one entry per browser that points the browser at it.
namespace velm::app {

inline const QString clipperHostName = QStringLiteral("com.velmora.clipper");

struct ClipperHostPlaces {
    QString localAppData; // the Chromium family's configuration root
    QString appData;      // Firefox's root
    QString hostsFolder;  // where the manifests live
};

enum class ClipperHostState { browserMissing = 0, notRegistered = 1, registered = 2, registeredElsewhere = 3 };

struct ClipperHostStatus {
    ClipperHostState state = ClipperHostState::notRegistered;
    QString otherPath;
};

struct ClipperBrowser {
    QString key;
    QString displayName;
    QString profileFolder;
    bool profileInAppData = false;
    QString vendorPath;
    bool firefox = false;

    // Where this browser looks for the host.
    QString registryKey(const ClipperHostPlaces &places) const;
    bool install(const ClipperHostPlaces &places, const QString &hostProgram) const;
    bool uninstall(const ClipperHostPlaces &places) const;
    ClipperHostStatus status(const ClipperHostPlaces &places, const QString &hostProgram) const;
};

QString clipperHostProgram();
ClipperHostPlaces clipperHostPlaces(const QString &dataFolder);
const QList<ClipperBrowser> &clipperBrowsers();
QJsonObject clipperHostManifest(const ClipperBrowser &browser, const QString &hostProgram);

// The registry stand-ins: the key is the browser's entry, its default value the manifest path.
QString readRegistryDefault(const QString &key);
bool writeRegistryDefault(const QString &key, const QString &value);
bool removeRegistryKey(const QString &key);

// Two paths name one program exactly when their keys are equal.
QString hostPathKey(const QString &path);

} // namespace velm::app
