/*
 * Takes the same round of pictures once for each entry of looks, with a new main window each time
 * over one library, one sync service and one offline account. The About window is modal and holds
 * up the round, so its pictures come from timers that fire inside its event loop: aboutShots saves
 * it and opens the notices, noticesShot saves those and closes both, and the round goes on. One
 * failure counter is shared by reference between the picture function and the timers.
 */
#include "harness/lookshots.h"

#include "account/accountservice.h"
#include "apps/windows/aboutdialog.h"
#include "apps/windows/listfilters.h"
#include "apps/windows/mainwindow.h"
#include "apps/windows/settingsdialog.h"
#include "editor/companions/findbar.h"
#include "editor/core/noteeditor.h"
#include "harness/accountsamples.h"
#include "harness/picturesteps.h"
#include "harness/schemesteps.h"
#include "notes/noteview.h"
#include "paper/model/papers.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "sync/service/syncservice.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>

#include <memory>

namespace velm::app {

namespace {

// The green-screen look lies on top of the dark scheme, so it needs a flag beside the scheme; the
// suffix keeps the files of the rounds apart.
struct Look {
    const char *suffix;
    platform::ColorScheme scheme;
    bool greenScreen;
};

constexpr Look looks[] = {
    {"-light", platform::ColorScheme::Light, false},
    {"-dark", platform::ColorScheme::Dark, false},
    {"-green", platform::ColorScheme::Dark, true},
};

// No upload falls due while the pictures are taken.
constexpr int quietUploadMs = 3600000;

QString dataFolder()
{
    // An unset variable gives an empty text, and QDir then takes the file names relative to the
    // current directory.
    return qEnvironmentVariable("VELMORA_DATA_DIR");
}

QString makeSketch(store::Library &library)
{
    const doc::Node document = paper::newDocument(std::nullopt, QStringLiteral("grid"));
    return library.createNote(QString(), QStringLiteral("Sketch"), store::prepareNote(document)).id;
}

// Rejecting a dialog ends its modal loop as a cancel would; a widget of another type can only be
// closed. Null does nothing.
void rejectModal(QWidget *widget)
{
    if (auto *dialog = qobject_cast<QDialog *>(widget))
        dialog->reject();
    else if (widget)
        widget->close();
}

} // namespace

QString settingsTabPart(const QString &tabText)
{
    QString part;
    for (const QChar c : tabText.toLower()) {
        // In "Storage && Sync" the first space adds a hyphen; both ampersands and the second space
        // then find it at the end and add nothing.
        if (c.isLetterOrNumber())
            part.append(c);
        else if (!part.isEmpty() && !part.endsWith(u'-'))
            part.append(u'-');
    }
    while (part.endsWith(u'-'))
        part.chop(1);
    return part;
}

void noticesShot(QDialog *about, int &failures, const QString &folder, const QString &suffix)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != about) {
        lookShot(folder, failures)(*modal, QStringLiteral("look-notices") + suffix);
        rejectModal(modal);
    } else {
        ++failures;
    }
    // About is rejected last, and also when the notices are missing, because its modal loop would
    // otherwise keep the whole picture run waiting. The timer passes null if the dialog has gone
    // by then.
    if (about)
        about->reject();
}

void aboutShots(int &failures, const QString &folder, const QString &suffix)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal) {
        ++failures;
        return;
    }
    lookShot(folder, failures)(*modal, QStringLiteral("look-about") + suffix);
    auto *notices = modal->findChild<QPushButton *>(QStringLiteral("aboutNotices"));
    auto *about = qobject_cast<QDialog *>(modal);
    if (!notices || !about) {
        rejectModal(modal);
        return;
    }
    // The timer is armed before the click, since a click that opens a modal window returns only
    // after that window has closed. With about as its context, the timer doesn't fire once the
    // dialog is destroyed.
    QTimer::singleShot(300, about, [about = QPointer<QDialog>(about), &failures, folder, suffix] {
        noticesShot(about, failures, folder, suffix);
    });
    notices->click();
}

int lookScreenshots(store::Library &library, const QString &databasePath, const QString &sampleNoteId,
                    storage::SyncService &sync, const QString &folder, const LookHooks &hooks)
{
    int failures = 0;
    const LookShot shot = lookShot(folder, failures);

    QSettings accountSettings(QDir(dataFolder()).filePath(QStringLiteral("look-account.ini")), QSettings::IniFormat);
    // Values left in the file by an earlier run would show in the account pages, so each run
    // starts with it empty.
    accountSettings.clear();
    std::unique_ptr<AccountService> account = AccountService::offline(accountSettings, sampleAccountTokens());
    account->askAtLaunch(true);
    account->settingsSync().writeDelay = quietUploadMs;

    const QString sketchId = makeSketch(library);
    const QString clipperFolder = QDir(dataFolder()).filePath(QStringLiteral("look-clipper"));

    for (const Look &look : looks) {
        const QString suffix = QString::fromLatin1(look.suffix);
        useColorScheme(look.scheme);
        hooks.setPalette(look.greenScreen);
        // Lets the events of the scheme and palette change run before the new window is built.
        QCoreApplication::processEvents();

        auto window = std::make_unique<MainWindow>(library);
        window->setListStyle(ListStyle::list);
        window->setSyncService(&sync, databasePath);
        sync.start(window.get());
        hooks.applyLook(*window, look.greenScreen);
        window->resize(1360, 860);
        window->show();
        hooks.waitForSync();
        window->selectNote(sampleNoteId);
        NoteView *view = window->openNoteView();
        if (view && view->editor())
            view->editor()->setFocus(Qt::OtherFocusReason);
        shot(*window, QStringLiteral("look-note") + suffix);

        if (editor::FindBar *find = view ? view->findBar() : nullptr) {
            find->openBar(true);
            if (auto *field = find->findChild<QLineEdit *>()) {
                const QString text = QStringLiteral("crane");
                field->setText(text);
                // setText doesn't emit textEdited, which Qt keeps for the user's typing, so the
                // signal is sent by hand for a listener that waits for edits.
                emit field->textEdited(text);
            }
            shot(*window, QStringLiteral("look-find") + suffix);
            find->dismiss();
        } else {
            // Without a find bar the plain window is saved under the same name, so the round still
            // yields its file and the lack alone counts no failure.
            shot(*window, QStringLiteral("look-find") + suffix);
        }

        if (QWidget *pane = window->findChild<QWidget *>(QStringLiteral("listPane"))) {
            if (auto *list = pane->findChild<QListView *>())
                list->selectAll();
        }
        shot(*window, QStringLiteral("look-bulk") + suffix);

        window->selectNote(sketchId);
        shot(*window, QStringLiteral("look-paper") + suffix);
        window->selectNote(sampleNoteId);

        {
            std::unique_ptr<SettingsDialog> settings = window->makeSettings();
            settings->addAccountPage(account.get(), nullptr);
            settings->addWebClipperPage(clipperFolder);
            settings->resize(760, 700);
            settings->show();
            QTabWidget *tabs = settings->tabWidget();
            for (int index = 0; index < tabs->count(); ++index) {
                tabs->setCurrentIndex(index);
                shot(*settings, QStringLiteral("look-settings-") + settingsTabPart(tabs->tabText(index)) + suffix);
            }
            settings->close();
        }

        // Armed before showAboutDialog, which holds this function up while About is open. The
        // reference to failures stays good because the window, the timer's context, is destroyed
        // within this function.
        QTimer::singleShot(300, window.get(), [&failures, folder, suffix] { aboutShots(failures, folder, suffix); });
        showAboutDialog(window.get());

        window->close();
        // The service was started with this window, so it is stopped while the window still
        // exists; the next round starts the same service again with a new one.
        sync.stop();
        window.reset();
    }

    hooks.setPalette(false);
    useColorScheme(platform::ColorScheme::Light);
    return failures;
}

} // namespace velm::app
