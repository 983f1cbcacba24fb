/*
 * Lets a browser find the web-clipper host by writing a JSON manifest and a per-browser entry
 * holding that manifest's path. The places built from the environment and the data folder feed
 * every step: a browser's row picks its root, the root yields the entry key, and the hosts folder
 * yields the manifest path. Installing saves the manifest before the entry, while the status check
 * walks the other way, from entry to manifest to program path. An empty root stands for "no home"
 * throughout.
 */
#include "webclip/hostregistration.h"

#include "platform/hostregistry.h"
#include "platform/shellrequests.h"
#include "webclip/core/clipfolders.h"
#include "webclip/core/clipperids.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

namespace velm::app {

namespace {

constexpr qint64 largestManifest = 65536;

// QSet has no fixed iteration order, so sorting keeps the manifest text the same from one run to
// the next.
QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

QString manifestPath(const ClipperBrowser &browser, const ClipperHostPlaces &places)
{
    // Only the family goes into the name, so the Chromium browsers share one file: a hosts folder
    // of /d/Hosts gives /d/Hosts/com.velmora.clipper.chromium.json for Chrome and Edge alike.
    return QDir::toNativeSeparators(places.hostsFolder + u'/' + clipperHostName +
                                    (browser.firefox ? QStringLiteral(".firefox.json") : QStringLiteral(".chromium.json")));
}

} // namespace

QString clipperHostProgram()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/VelmoraClipper"));
}

ClipperHostPlaces clipperHostPlaces(const QString &dataFolder)
{
    ClipperHostPlaces places;
    const QString home = qEnvironmentVariable("HOME");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // Browsers ignore a relative XDG_CONFIG_HOME, as the base directory rules ask.
    if (!config.isEmpty() && QDir::isAbsolutePath(config))
        places.localAppData = QDir::cleanPath(config);
    else if (!home.isEmpty())
        places.localAppData = QDir::cleanPath(home + QStringLiteral("/.config"));
    // With HOME=/home/u and no XDG_CONFIG_HOME, the roots become /home/u/.config and /home/u. A
    // root that can't be worked out stays empty.
    if (!home.isEmpty())
        places.appData = QDir::cleanPath(home);
    places.hostsFolder = clipsFolder(dataFolder) + QStringLiteral("/Hosts");
    return places;
}

const QList<ClipperBrowser> &clipperBrowsers()
{
    // Rows are filled by position, so they must follow the field order of ClipperBrowser. Firefox
    // differs in that its profile folder and its vendor path are not the same.
    static const QList<ClipperBrowser> browsers = {
        {QStringLiteral("chrome"), QStringLiteral("Google Chrome"), QStringLiteral("google-chrome"), false,
         QStringLiteral("google-chrome"), false},
        {QStringLiteral("edge"), QStringLiteral("Microsoft Edge"), QStringLiteral("microsoft-edge"), false,
         QStringLiteral("microsoft-edge"), false},
        {QStringLiteral("brave"), QStringLiteral("Brave"), QStringLiteral("BraveSoftware/Brave-Browser"), false,
         QStringLiteral("BraveSoftware/Brave-Browser"), false},
        {QStringLiteral("vivaldi"), QStringLiteral("Vivaldi"), QStringLiteral("vivaldi"), false,
         QStringLiteral("vivaldi"), false},
        {QStringLiteral("chromium"), QStringLiteral("Chromium"), QStringLiteral("chromium"), false,
         QStringLiteral("chromium"), false},
        {QStringLiteral("firefox"), QStringLiteral("Firefox"), QStringLiteral(".mozilla/firefox"), true,
         QStringLiteral(".mozilla"), true},
    };
    return browsers;
}

QJsonObject clipperHostManifest(const ClipperBrowser &browser, const QString &hostProgram)
{
    QJsonObject manifest{
        {QStringLiteral("name"), clipperHostName},
        {QStringLiteral("description"), QStringLiteral("Velmora Web Clipper")},
        {QStringLiteral("path"), QDir::toNativeSeparators(hostProgram)},
        {QStringLiteral("type"), QStringLiteral("stdio")},
    };
    QJsonArray allowed;
    if (browser.firefox) {
        for (const QString &id : sorted(clipperFirefoxExtensionId()))
            allowed.append(id);
        manifest.insert(QStringLiteral("allowed_extensions"), allowed);
    } else {
        for (const QString &id : sorted(clipperChromiumExtensionId()))
            allowed.append(QStringLiteral("chrome-extension://") + id + u'/');
        manifest.insert(QStringLiteral("allowed_origins"), allowed);
    }
    return manifest;
}

QString ClipperBrowser::registryKey(const ClipperHostPlaces &places) const
{
    const QString base = profileInAppData ? places.appData : places.localAppData;
    if (base.isEmpty())
        return {};
    return platform::nativeHostEntry(base, vendorPath, firefox, clipperHostName);
}

bool ClipperBrowser::install(const ClipperHostPlaces &places, const QString &hostProgram) const
{
    const QString key = registryKey(places);
    if (key.isEmpty())
        return false;
    const QString manifest = manifestPath(*this, places);
    if (!QDir().mkpath(QFileInfo(manifest).absolutePath()))
        return false;
    QSaveFile file(manifest);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray json = QJsonDocument(clipperHostManifest(*this, hostProgram)).toJson(QJsonDocument::Indented);
    // A short count or -1 means the write failed. Cancelling drops the temporary file and leaves
    // an earlier manifest untouched.
    if (file.write(json) != json.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    // Written last, so the entry is not pointed at a manifest that failed to save. If this step
    // fails, the new manifest still stays on disk.
    return writeRegistryDefault(key, manifest);
}

// Removes the entry alone. The manifest stays, since other browsers of the family may still point
// to it.
bool ClipperBrowser::uninstall(const ClipperHostPlaces &places) const
{
    const QString key = registryKey(places);
    // Without a home there is no entry to remove.
    return key.isEmpty() || removeRegistryKey(key);
}

ClipperHostStatus ClipperBrowser::status(const ClipperHostPlaces &places, const QString &hostProgram) const
{
    ClipperHostStatus result;
    const QString base = profileInAppData ? places.appData : places.localAppData;
    if (base.isEmpty() || !QFileInfo(base + u'/' + profileFolder).isDir()) {
        result.state = ClipperHostState::browserMissing;
        return result;
    }
    // Set ahead of the checks below, so a missing entry, an unreadable manifest or one without a
    // path all report this state.
    result.state = ClipperHostState::notRegistered;
    const QString value = readRegistryDefault(registryKey(places));
    if (value.isEmpty())
        return result;
    QFile manifest(value);
    if (!manifest.open(QIODevice::ReadOnly))
        return result;
    // Reads at most 65536 bytes; JSON cut off there fails to parse and counts as not registered.
    const QJsonDocument document = QJsonDocument::fromJson(manifest.read(largestManifest));
    const QString path = document.isObject() ? document.object().value(QStringLiteral("path")).toString() : QString();
    if (path.isEmpty())
        return result;
    if (hostPathKey(hostProgram) == hostPathKey(path)) {
        result.state = ClipperHostState::registered;
    } else {
        result.state = ClipperHostState::registeredElsewhere;
        result.otherPath = QDir::toNativeSeparators(path);
    }
    return result;
}

QString readRegistryDefault(const QString &key)
{
    return key.isEmpty() ? QString() : platform::readNativeHostEntry(key);
}

bool writeRegistryDefault(const QString &key, const QString &value)
{
    return !key.isEmpty() && platform::writeNativeHostEntry(key, value);
}

// Passes the key on unchecked, so callers filter out an empty one first, as uninstall does.
bool removeRegistryKey(const QString &key)
{
    return platform::removeNativeHostEntry(key);
}

QString hostPathKey(const QString &path)
{
    // Makes the path absolute and folds dots, so /opt/a/../b/x and /opt/b/x get equal keys.
    // Symbolic links are not resolved, and a relative path depends on the working directory.
    QString key = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (platform::fileNamesIgnoreCase())
        key = key.toLower();
    return key;
}

} // namespace velm::app
