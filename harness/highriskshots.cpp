/*
 * Sets up a throwaway high-risk library in a temporary folder, with its secrets and tokens in
 * memory, and pictures the windows that belong to it. Setting up, closing the plain library and
 * opening the gate happen once, in that order, before the first picture. The loop then goes
 * through the light and the dark scheme with the set-up dialog, the credential screen, two privacy
 * pages and the Labs tab; the device check is pictured in the light one only. Failed saves and
 * failed set-up steps add to the same count.
 */
#include "harness/highriskshots.h"

#include "apps/windows/settingsdialog.h"
#include "harness/picturesteps.h"
#include "harness/schemesteps.h"
#include "highrisk/credentialscreen.h"
#include "highrisk/environment.h"
#include "highrisk/gate.h"
#include "highrisk/keys/devicecheck.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/inventory.h"
#include "highrisk/samplenotes.h"
#include "highrisk/securitypage.h"
#include "highrisk/setup.h"
#include "highrisk/setupdialog.h"
#include "platform/boundkeys.h"
#include "sealing/limiter.h"
#include "sealing/secretstore.h"
#include "storage/credentials.h"
#include "store/core/library.h"
#include "vault/migration.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

#include <memory>
#include <optional>
#include <variant>

namespace velm::app {

namespace {

// Made up for the pictures; they open only the throwaway library.
const QString privatePin = QStringLiteral("615283047926");
const QString secondPin = QStringLiteral("264718390571");
const QString typedSecondPin = QStringLiteral("938406172653");
// Has to differ from both PINs used in set-up, or the credential screen's attempt would not be
// refused.
const QString wrongPin = QStringLiteral("180364925297");
// Only typed into the field, never submitted.
const QString typedDigits = QStringLiteral("8253");
const QString secondPasscode = QStringLiteral("moss grows on rock 17");

// The least memory the mode's parameter check accepts.
constexpr crypto::Argon2Parameters throwawayCost{65536, 3, 1, 19};

// Secrets and tokens sit in memory stores made anew by each call, so they end with the environment
// and leave the user's own entries alone.
highrisk::Environment throwawayEnvironment(const QString &tempFolder)
{
    highrisk::Environment environment;
    environment.secrets = std::make_shared<seal::MemorySecretStore>();
    // Wraps the store it is handed instead of capturing the one set above.
    environment.bindingStores = [](std::shared_ptr<seal::SecretStore> secrets) -> std::shared_ptr<hrsm::DeviceBindingStore> {
        return std::make_shared<hrsm::SoftwareBindingStore>(std::move(secrets));
    };
    environment.clock = std::make_shared<seal::SystemLimiterClock>();
    environment.argon2 = throwawayCost;
    environment.accountPasswordCheck = [] { return std::optional<QString>(); };
    environment.storageTokens = std::make_shared<storage::MemoryVault>();
    environment.calendarTokens = std::make_shared<storage::MemoryVault>();
    environment.tempFolder = tempFolder;
    return environment;
}

// The mode's own check, over an inventory in memory and with the TPM's stand-in keeping its machine
// key in the run's temporary folder; software keys where no TPM answers.
QString throwawayDeviceCheck(const QString &base)
{
    // A scope guard: its destructor also runs when the check throws, so the temporary key folder
    // isn't left in force for later code.
    struct KeyFolder {
        explicit KeyFolder(const QString &folder) { platform::boundkeys::setMachineKeyFolder(folder); }
        ~KeyFolder() { platform::boundkeys::setMachineKeyFolder(QString()); }
    } keyFolder(QDir(base).filePath(QStringLiteral("keys")));

    // The binding store and the check share this one inventory.
    auto inventory = std::make_shared<hrsm::MemoryInventory>();
    std::shared_ptr<hrsm::DeviceBindingStore> bindings;
    if (hrsm::probeTpm())
        bindings = std::make_shared<hrsm::SoftwareBindingStore>(inventory);
    else
        bindings = std::make_shared<hrsm::TpmBindingStore>(inventory);
    const hrsm::devicecheck::Report report =
        hrsm::devicecheck::run(*inventory, bindings, QDir(base).filePath(QStringLiteral("check")), 30, throwawayCost,
                               20, std::make_shared<seal::SystemLimiterClock>());
    return report.lines.join(u'\n');
}

void settle()
{
    for (int i = 0; i < 40; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

// Hooks that answer but change nothing: exports read as not allowed, and switching them or locking
// has no effect, so the page can be pictured without a gate behind it.
highrisk::PageHooks pageHooks(int openedSet, bool secondDestroys)
{
    highrisk::PageHooks hooks;
    hooks.openedSet = openedSet;
    hooks.secondDestroys = secondDestroys;
    hooks.credentialKind = 0;
    hooks.exportsAllowed = [] { return false; };
    hooks.setExportsAllowed = [](bool) {};
    hooks.lockNow = [] {};
    return hooks;
}

// Finds a child by its object name; the result is null when there is none of that name and type.
template <typename T>
T *named(QWidget &widget, const char *name)
{
    return widget.findChild<T *>(QString::fromLatin1(name));
}

// A missing field is passed over, so the picture is still taken, without the text.
void type(QWidget &widget, const char *name, const QString &text)
{
    if (auto *field = named<QLineEdit>(widget, name))
        field->setText(text);
}

void check(QWidget &widget, const char *name)
{
    if (auto *box = named<QCheckBox>(widget, name))
        box->setChecked(true);
}

// Shows, waits and saves. Apart from suffix, the members are references that must outlive the
// object. The caller changes suffix between schemes: in the dark round "-labs" is saved as kind +
// "-labs-dark.png".
class Pictures {
public:
    Pictures(const QString &kind, const QString &folder, const LookFunction &look, const ShotWatch &watch,
             int &failures)
        : kind(kind), folder(folder), look(look), watch(watch), failures(failures)
    {
    }

    QString suffix;

    void standard(QWidget &widget, const QString &name)
    {
        look(widget);
        widget.show();
        settle();
        // This first grab is thrown away. It makes the widget lay out and paint once, and whatever
        // that sets off is settled before the picture that is saved.
        widget.grab();
        settle();
        save(widget, name);
    }

    // Pictures everything inside the dialog's scroll area, including what is scrolled out of view.
    // A dialog without one counts as a failure.
    void content(QWidget &dialog, const QString &name)
    {
        look(dialog);
        dialog.show();
        settle();
        auto *scroll = dialog.findChild<QScrollArea *>();
        QWidget *inner = scroll ? scroll->widget() : nullptr;
        if (!inner) {
            ++failures;
            return;
        }
        const QSize remembered = inner->size();
        // Only grows the height: 700 with a hint of 1500 becomes 1500, while 700 with a hint of
        // 600 stays 700.
        inner->resize(inner->width(), std::max(inner->height(), inner->sizeHint().height()));
        settle();
        inner->grab();
        settle();
        save(*inner, name);
        // The old size goes back because the same dialog can be pictured again, as the set-up
        // dialog is.
        inner->resize(remembered);
    }

private:
    void save(QWidget &widget, const QString &name)
    {
        const QString fileName = kind + name + suffix + QStringLiteral(".png");
        if (watch.seen)
            watch.seen(widget, fileName);
        if (!savePicture(widget, folder, fileName))
            ++failures;
    }

    const QString &kind;
    const QString &folder;
    const LookFunction &look;
    const ShotWatch &watch;
    int &failures;
};

} // namespace

int highRiskScreenshots(store::Library &library, const QString &kind, const QString &folder, const LookFunction &look,
                        const ShotWatch &watch)
{
    int failures = 0;
    Pictures pictures(kind, folder, look, watch, failures);

    // Declared before the environment and the gate, so the folder is removed after both are gone.
    QTemporaryDir temporary;
    const QString base = temporary.path();
    const QString data = QDir(base).filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    QDir().mkpath(QDir(base).filePath(QStringLiteral("temp")));
    auto environment =
        std::make_unique<highrisk::Environment>(throwawayEnvironment(QDir(base).filePath(QStringLiteral("temp"))));
    // The watcher can change the environment here, before set-up and the gate make use of it.
    if (watch.environment)
        watch.environment(*environment);

    {
        // The plain library lives only in this block, so it is closed before the gate opens the
        // same folder.
        std::unique_ptr<store::Library> throwaway =
            store::Library::open(QDir(data).filePath(QStringLiteral("velmora.sqlite3")));
        highrisk::addOtherNotes(*throwaway,
                                {{QStringLiteral("Source: harbour contact"), QStringLiteral("Meet at the north gate, 7 pm.")}});
        highrisk::SetupRequest request;
        request.privateCredential = privatePin;
        request.secondCredential = secondPin;
        request.credentialKind = hrsm::CredentialKind::pin;
        const auto &samples = highrisk::sampleNotes();
        // The sample list must hold at least five notes for these positions.
        request.otherNotes = {samples.at(0), samples.at(4)};
        request.destroysOnSecond = true;
        // A failed set-up is counted but doesn't end the run; the steps below check for themselves
        // whether there is a gate.
        if (!highrisk::setUp(request, *throwaway, data, false, highrisk::SetupHooks{}, *environment).success)
            ++failures;
    }
    // Set-up holds the plain library's file until the program restarts; this run restarts nothing.
    highrisk::libraryLockUntilRestart().reset();

    // Comes after the library is closed and its lock dropped, and before the gate opens the
    // folder.
    vault::recoverMigration(data);
    std::unique_ptr<highrisk::Gate> gate = highrisk::Gate::open(data, *environment);
    // Read back from the unlocked library instead of the request above. It stays false when the
    // gate doesn't open or refuses the PIN.
    bool secondDestroys = false;
    if (gate) {
        const std::variant<highrisk::Unlocked, QString> opened = gate->unlock(privatePin);
        if (const auto *unlocked = std::get_if<highrisk::Unlocked>(&opened))
            secondDestroys = unlocked->destroysOnSecond;
        else
            ++failures;
    } else {
        ++failures;
    }

    // Registers only when nothing is registered yet, and before the first settings dialog is
    // built.
    if (!settingsPageMakers().highRiskSetup)
        registerHighRiskSetup();

    // Reports success without setting anything up, so the dialogs below have no library to act on.
    const auto succeed = [](const highrisk::SetupRequest &) { return highrisk::Outcome{true, QString()}; };
    for (const platform::ColorScheme scheme : {platform::ColorScheme::Light, platform::ColorScheme::Dark}) {
        const bool light = scheme == platform::ColorScheme::Light;
        pictures.suffix = light ? QString() : QStringLiteral("-dark");
        useColorScheme(scheme);

        {
            HighRiskSetupDialog dialog(succeed, [] { return QString(); }, nullptr);
            if (auto *suggest = named<QPushButton>(dialog, "hrsmPrivateSuggest"))
                suggest->click();
            type(dialog, "hrsmSecond", secondPasscode);
            type(dialog, "hrsmSecondAgain", secondPasscode);
            for (const char *box : {"hrsmStartWithNotes", "hrsmUnderstandKeys", "hrsmUnderstandCopies", "hrsmUnderstandSync"})
                check(dialog, box);
            dialog.resize(680, 760);
            pictures.standard(dialog, QStringLiteral("-setup"));
            pictures.content(dialog, QStringLiteral("-setup-all"));

            // The dialog is used again for PINs; the kind is switched before the PINs are typed.
            dialog.setCredentialKind(0);
            type(dialog, "hrsmPrivate", privatePin);
            type(dialog, "hrsmPrivateAgain", privatePin);
            type(dialog, "hrsmSecond", typedSecondPin);
            check(dialog, "hrsmDestroys");
            check(dialog, "hrsmDestroysConfirmed");
            pictures.content(dialog, QStringLiteral("-setup-pin"));
        }

        if (light) {
            // Unlike the dialog above, whose check returns at once, this one gets the report of a
            // real device check run in the temporary folder.
            HighRiskSetupDialog dialog(succeed, [base] { return throwawayDeviceCheck(base); }, nullptr);
            // Set before runCheck, because nothing here waits for a report that comes in later.
            dialog.runInline = true;
            dialog.runCheck();
            dialog.resize(680, 760);
            pictures.content(dialog, QStringLiteral("-check"));
        }

        if (gate) {
            QWidget holder;
            auto *layout = new QVBoxLayout(&holder);
            layout->setContentsMargins(0, 0, 0, 0);
            // The holder owns the screen. The callback keeps a plain pointer to the gate, which is
            // reset only after the loop.
            auto *screen = new CredentialScreen(
                gate->credentialKind(),
                [gate = gate.get()](const QString &credential) -> std::optional<QString> {
                    // The screen wants an error text or nothing, so the gate's message is passed
                    // on and an unlocked result becomes an empty optional.
                    const std::variant<highrisk::Unlocked, QString> result = gate->unlock(credential);
                    if (const auto *message = std::get_if<QString>(&result))
                        return *message;
                    return std::nullopt;
                },
                &holder);
            layout->addWidget(screen);
            screen->runInline = true;
            holder.resize(720, 520);
            pictures.standard(holder, QStringLiteral("-credential"));
            if (auto *field = screen->findChild<QLineEdit *>()) {
                // The refusal comes from the gate itself. The new digits go in after submit(), so
                // they stand in the field together with the message; runInline keeps that order.
                field->setText(wrongPin);
                screen->submit();
                field->setText(typedDigits);
            }
            pictures.standard(holder, QStringLiteral("-credential-wrong"));
        }

        // Set 0 goes into the "-settings" picture and set 1 into "-settings-decoy"; the rest of
        // the page's input is the same.
        for (const auto &[openedSet, name] : {std::pair{0, "-settings"}, std::pair{1, "-settings-decoy"}}) {
            SettingsDialog settings(nullptr, nullptr, nullptr);
            settings.addPrivacyPage(pageHooks(openedSet, secondDestroys));
            // The privacy page was added last, so with five tabs its index is 4.
            settings.tabWidget()->setCurrentIndex(settings.tabWidget()->count() - 1);
            settings.resize(680, 560);
            pictures.standard(settings, QString::fromLatin1(name));
        }

        {
            SettingsDialog settings(nullptr, nullptr, &library);
            QTabWidget *tabs = settings.tabWidget();
            for (int index = 0; index < tabs->count(); ++index) {
                if (tabs->tabText(index) == SettingsDialog::tr("Labs"))
                    tabs->setCurrentIndex(index);
            }
            if (auto *box = named<QCheckBox>(settings, "labsHighRisk")) {
                // With signals blocked, the tick changes only how the box looks and nothing
                // connected to it runs; this dialog holds the caller's library, not the throwaway
                // one. The set-up button is therefore made visible by hand below.
                const bool blocked = box->blockSignals(true);
                box->setChecked(true);
                box->blockSignals(blocked);
            }
            if (auto *setUp = named<QPushButton>(settings, "labsHighRiskSetUp"))
                setUp->setVisible(true);
            settings.resize(680, 460);
            pictures.standard(settings, QStringLiteral("-labs"));
        }
    }

    useColorScheme(platform::ColorScheme::Unknown);
    // The gate goes before the environment it was opened with, and both while the temporary folder
    // still exists.
    gate.reset();
    environment.reset();
    return failures;
}

} // namespace velm::app
