#pragma once

#include "webclip/hostregistration.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace velm::app {

// The unpacked browser extension beside the program ("../clipper" from its folder), or empty when
// this build doesn't carry it.
QString clipperExtensionFolder();

// The Settings window's Web Clipper tab: one row per browser on this computer with its connection
// to the clipper host, and where the extension's files are.
class WebClipperSettingsPage : public QWidget {
    Q_OBJECT
public:
    WebClipperSettingsPage(const ClipperHostPlaces &places, const QString &hostProgram,
                           const QString &extensionFolder, QWidget *parent = nullptr);

    void refreshBrowsers();
    void connectBrowser(const ClipperBrowser &browser);
    void disconnectBrowser(const ClipperBrowser &browser);
    void connectAll();

private:
    void showFailure(const QString &text);

    ClipperHostPlaces places;
    QString hostProgram;
    QString extensionFolder;
    QVBoxLayout *rowsLayout = nullptr;
    QWidget *rows = nullptr;
    QLabel *failure = nullptr;
};

} // namespace velm::app
