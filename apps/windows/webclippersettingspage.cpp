/*
 * Builds a settings page whose fixed text and extension section are made once, while its list of
 * browser rows is thrown away and rebuilt by refreshBrowsers(). No connection state is kept
 * between rebuilds: each row comes from a fresh status query against the stored places and host
 * program. A click installs or uninstalls the registration, sets or clears the shared failure
 * label, and then rebuilds the rows, so the page shows what was really achieved, even after a
 * failure.
 */
#include "apps/windows/webclippersettingspage.h"

#include "apps/windows/settingsdialog.h"
#include "platform/desktopfiles.h"
#include "platform/settingslook.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace velm::app {

QString clipperExtensionFolder()
{
    // cleanPath() folds the ".." away textually: a program in C:/Velmora/bin looks in
    // C:/Velmora/clipper.
    const QString folder = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../clipper"));
    // Chrome's manifest stands for the whole folder; the Firefox one isn't checked here.
    return QFileInfo::exists(folder + QStringLiteral("/chrome/manifest.json")) ? folder : QString();
}

WebClipperSettingsPage::WebClipperSettingsPage(const ClipperHostPlaces &hostPlaces, const QString &host,
                                               const QString &extension, QWidget *parent)
    : QWidget(parent), places(hostPlaces), hostProgram(host), extensionFolder(extension)
{
    setObjectName(QStringLiteral("webClipperPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 16);
    layout->setSpacing(14);
    layout->addWidget(hintLabel(tr("Save articles, whole pages, selections, screenshots and bookmarks from your "
                                   "browser into Velmora. Clips go through the same safe import as a paste; "
                                   "Velmora itself never fetches web pages."),
                                this));

    auto *browsers = settingslook::section(tr("1. Connect your browsers"), this);
    auto *browsersLayout = new QVBoxLayout(browsers);
    // The rows get a widget and layout of their own, so that a rebuild can empty that layout
    // completely without touching the hint below it.
    rows = new QWidget(browsers);
    rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    browsersLayout->addWidget(rows);
    browsersLayout->addWidget(hintLabel(
        tr("Lets the Velmora extension in that browser hand clips to this app. Nothing else in the browser changes."),
        browsers));
    layout->addWidget(browsers);

    auto *extensionSection = settingslook::section(tr("2. Add the Velmora Clipper extension"), this);
    auto *extensionLayout = new QVBoxLayout(extensionSection);
    // Decided once, at construction: a folder that appears or goes later doesn't change this
    // section.
    if (extensionFolder.isEmpty()) {
        extensionLayout->addWidget(hintLabel(tr("This build doesn't include the extension."), extensionSection));
    } else {
        auto *row = new QHBoxLayout;
        auto *show = new QPushButton(tr("Show the Extension Folder"), extensionSection);
        show->setObjectName(QStringLiteral("showExtension"));
        connect(show, &QPushButton::clicked, this,
                [this] { platform::openWithDesktop(QUrl::fromLocalFile(extensionFolder)); });
        row->addWidget(show);
        row->addStretch();
        extensionLayout->addLayout(row);
        extensionLayout->addWidget(hintLabel(
            tr("Chrome, Edge, Brave, Vivaldi: open the browser's Extensions page, turn on Developer mode, choose Load "
               "unpacked and pick the \u201cchrome\u201d folder. Firefox: about:debugging \u203a This Firefox \u203a "
               "Load Temporary Add-on, then pick manifest.json in the \u201cfirefox\u201d folder. Then click the "
               "Velmora button in the toolbar (or press Alt+Shift+S) on any page."),
            extensionSection));
    }
    layout->addWidget(extensionSection);

    failure = new QLabel(this);
    failure->setObjectName(QStringLiteral("clipperFailure"));
    // A label guesses the format by default; plain text keeps browser names in the message from
    // being read as markup.
    failure->setTextFormat(Qt::PlainText);
    failure->setWordWrap(true);
    failure->hide();
    layout->addWidget(failure);
    layout->addStretch(1);

    // Needs rows and rowsLayout, so it can't run before the first section is built.
    refreshBrowsers();
}

// Safe to call again at any time after construction, including from a click on a button in one of
// the rows it replaces. The replaced widgets stay children of rows until the event loop deletes
// them, so a lookup by object name straight after a call can still find an old one.
void WebClipperSettingsPage::refreshBrowsers()
{
    while (QLayoutItem *item = rowsLayout->takeAt(0)) {
        // The clicked button may be in one of these rows: it goes once its click has returned.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        // takeAt() hands the item over to the caller, and deleting the item doesn't delete its
        // widget, hence the two separate deletions.
        delete item;
    }
    int present = 0;
    bool toConnect = false;
    for (const ClipperBrowser &browser : clipperBrowsers()) {
        const ClipperHostStatus status = browser.status(places, hostProgram);
        if (status.state == ClipperHostState::browserMissing)
            continue;
        // Counts only the browsers that get a row; missing ones were skipped above.
        ++present;
        auto *row = new QWidget(rows);
        row->setObjectName(QStringLiteral("browser-") + browser.key);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 2, 0, 2);
        auto *name = new QLabel(browser.displayName, row);
        name->setTextFormat(Qt::PlainText);
        rowLayout->addWidget(name);
        rowLayout->addStretch();
        // Every branch of the switch must set this, as it is used unconditionally afterwards.
        QPushButton *action = nullptr;
        switch (status.state) {
        case ClipperHostState::registered: {
            auto *state = new QLabel(tr("\u2713 Connected"), row);
            state->setObjectName(QStringLiteral("state"));
            rowLayout->addWidget(state);
            action = new QPushButton(tr("Disconnect"), row);
            // The browser is captured by value because the click comes long after the loop's
            // reference has ended.
            connect(action, &QPushButton::clicked, this, [this, browser] { disconnectBrowser(browser); });
            break;
        }
        case ClipperHostState::registeredElsewhere: {
            auto *state = new QLabel(tr("Connected to another copy of Velmora"), row);
            state->setObjectName(QStringLiteral("state"));
            // The other copy's path is read from a file anyone may write: a tooltip shows it as text.
            state->setToolTip(QStringLiteral("<p style='white-space:pre'>") +
                              QDir::toNativeSeparators(status.otherPath).toHtmlEscaped() + QStringLiteral("</p>"));
            rowLayout->addWidget(state);
            action = new QPushButton(tr("Use This Copy"), row);
            connect(action, &QPushButton::clicked, this, [this, browser] { connectBrowser(browser); });
            toConnect = true;
            break;
        }
        // Takes any state not named above. connectAll() names the states it accepts instead, so a
        // new state has to be considered in both places.
        default:
            action = new QPushButton(tr("Connect"), row);
            connect(action, &QPushButton::clicked, this, [this, browser] { connectBrowser(browser); });
            toConnect = true;
            break;
        }
        action->setObjectName(QStringLiteral("action"));
        rowLayout->addWidget(action);
        rowsLayout->addWidget(row);
    }
    if (present == 0) {
        rowsLayout->addWidget(
            hintLabel(tr("No supported browser found (Chrome, Edge, Brave, Vivaldi, Chromium or Firefox)."), rows));
        return;
    }
    // With a single row its own button is enough. Two rows with one already connected still get
    // the button, since one is left to connect.
    if (present > 1 && toConnect) {
        auto *row = new QWidget(rows);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 0);
        auto *all = new QPushButton(tr("Connect All"), row);
        all->setObjectName(QStringLiteral("connectAll"));
        connect(all, &QPushButton::clicked, this, &WebClipperSettingsPage::connectAll);
        rowLayout->addWidget(all);
        rowLayout->addStretch();
        rowsLayout->addWidget(row);
    }
}

// An empty text hides the label, which is how a successful action clears the message of an earlier
// failure.
void WebClipperSettingsPage::showFailure(const QString &text)
{
    failure->setText(text);
    failure->setVisible(!text.isEmpty());
}

void WebClipperSettingsPage::connectBrowser(const ClipperBrowser &browser)
{
    showFailure(browser.install(places, hostProgram)
                    ? QString()
                    : tr("Velmora couldn't register itself with %1.").arg(browser.displayName));
    refreshBrowsers();
}

// uninstall() is given only the places, not the host program; the page offers this just on rows
// whose status is registered.
void WebClipperSettingsPage::disconnectBrowser(const ClipperBrowser &browser)
{
    showFailure(browser.uninstall(places) ? QString()
                                          : tr("Velmora couldn't remove itself from %1.").arg(browser.displayName));
    refreshBrowsers();
}

// Asks for each status again instead of relying on the rows shown, which may be out of date by the
// time of the click.
void WebClipperSettingsPage::connectAll()
{
    QStringList failed;
    for (const ClipperBrowser &browser : clipperBrowsers()) {
        const ClipperHostState state = browser.status(places, hostProgram).state;
        // Leaves out browsers that are missing or already connected to this copy.
        if (state != ClipperHostState::notRegistered && state != ClipperHostState::registeredElsewhere)
            continue;
        // A failure doesn't stop the loop: the remaining browsers are still tried, and two
        // failures end up in one message as "A, B".
        if (!browser.install(places, hostProgram))
            failed.append(browser.displayName);
    }
    showFailure(failed.isEmpty() ? QString()
                                 : tr("Velmora couldn't register itself with %1.").arg(failed.join(QStringLiteral(", "))));
    refreshBrowsers();
}

} // namespace velm::app
