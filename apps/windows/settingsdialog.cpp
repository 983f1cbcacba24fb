/*
 * Builds the Settings window as a set of tabs whose controls read a preference when built and
 * write it back as soon as the user changes it. The constructor adds the tabs it can make from the
 * library and sync service; the add functions bring in the others later, once each, and the show
 * functions select them. Some pages come from a shared table of maker functions, which has to be
 * filled before the code that consults it runs. Controls are given their starting value before
 * their change signal is connected, or with signals blocked, so that opening the window doesn't
 * write preferences. The width is settled at the first showing, when the tabs added by then can be
 * measured.
 */
#include "apps/windows/settingsdialog.h"

#include "account/accountsettingspage.h"
#include "apps/windows/importsettingspage.h"
#include "apps/windows/webclippersettingspage.h"
#include "calendar/service/widgets/calendarsettingspage.h"
#include "calendar/service/widgets/calendarwidgets.h"
#include "highrisk/securitypage.h"
#include "platform/notificationsettings.h"
#include "platform/settingslook.h"
#include "preferences/preferences.h"
#include "signatures/signaturessettingspage.h"
#include "sync/service/ui/storagesettingspage.h"
#include "tasks/center/taskcenter.h"
#include "tasks/toasts.h"
#include "vault/opening.h"
#include "vault/session/vaultsession.h"
#include "webclip/hostregistration.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velm::app {

namespace {

// Goes straight to QSettings, not through Preferences. It remembers only whether the Labs box is
// ticked; under a changed key the saved tick would be lost and read as false.
const QString highRiskLabsKey = QStringLiteral("labs.highRiskSecurityModeV070");

// Turns minutes since midnight into a padded 24-hour time: 390 gives 390 / 60 = 6 and 390 % 60 =
// 30, so "06:30".
QString clockText(int minutes)
{
    return QStringLiteral("%1:%2")
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// A tab the window builds itself: sections from the top, the room left below them.
QWidget *tabPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 10, 20, 16);
    layout->setSpacing(14);
    return page;
}

// The tab that shows a page: the window opens at its minimum height, and a page taller than that
// scrolls instead of squeezing its hints and buttons.
QWidget *scrolling(QWidget *page)
{
    // The parent is read here because setWidget below moves the page into the scroll area. Callers
    // must put the returned widget in the tab, not the page.
    auto *scroll = new QScrollArea(page->parentWidget());
    // Lets the page follow the width of the view. With the horizontal bar switched off, long text
    // has to wrap to stay readable, since nothing scrolls sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);
    return scroll;
}

Preferences &prefs()
{
    return Preferences::instance();
}

} // namespace

// With plain text, the default, any markup in the text is shown literally; a caller wanting it
// rendered has to pass another format.
QLabel *hintLabel(const QString &text, QWidget *parent, Qt::TextFormat format)
{
    QLabel *label = secondaryLabel(text, parent);
    label->setTextFormat(format);
    return label;
}

// The table is filled with the built-in makers on the first call and then shared by reference, so
// an entry assigned later replaces the built-in one for every later lookup. The High-Risk notice
// and set-up start out empty, and labsTab leaves its block out as long as no set-up is there.
SettingsPageMakers &settingsPageMakers()
{
    static SettingsPageMakers makers = [] {
        SettingsPageMakers made;
        made.account = [](AccountService *service, QWidget *sealedNotes, QWidget *parent) -> QWidget * {
            auto *page = new AccountSettingsPage(service, parent);
            if (sealedNotes)
                page->setSealedNotesSection(sealedNotes);
            return page;
        };
        made.privacy = makePrivacyPage;
        made.signatures = [](SignatureService *service, QWidget *parent) -> QWidget * {
            return new SignaturesSettingsPage(service, parent);
        };
        made.storage = [](storage::SyncService *service, store::Library *library, QWidget *parent) -> QWidget * {
            return new StorageSettingsPage(service, library, parent);
        };
        // The storage maker can be replaced, so the page may be of another class; the cast then
        // gives null and the hook is dropped.
        made.storageShowsNote = [](QWidget *page, std::function<void(const QString &)> show) {
            if (auto *storagePage = qobject_cast<StorageSettingsPage *>(page))
                storagePage->openNote = std::move(show);
        };
        return made;
    }();
    return makers;
}

// Both ends are included, which makes (1260 - 360) / 30 + 1 = 31 entries. Each carries its minutes
// as item data, and that number, not the text, is what gets looked up and saved.
void fillDateOnlyReminderTimes(QComboBox *box)
{
    for (int minutes = 360; minutes <= 1260; minutes += 30)
        box->addItem(clockText(minutes), minutes);
}

// Serves both for the first selection and for following later changes of the preference. A stored
// 375 isn't among the half hours, so "06:15" is appended after 21:00; it stays in the box, and a
// later call finds it there.
void selectDateOnlyReminderTime(QComboBox *box)
{
    const int minutes = prefs().value(Preferences::dateOnlyReminderMinutes).toInt();
    // Covers the appending as well as the selection, since either can change the current index,
    // and the connected handler would write that back. The former blocking state is restored at
    // the end, so a caller's own block survives.
    const bool blocked = box->blockSignals(true);
    int index = box->findData(minutes);
    if (index < 0) {
        box->addItem(clockText(minutes), minutes);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
    box->blockSignals(blocked);
}

// A free function, so it borrows SettingsDialog::tr to keep its texts in the dialog's translation
// context.
QWidget *remindersSection(QWidget *parent)
{
    auto *section = settingslook::section(SettingsDialog::tr("Reminders"), parent);
    auto *form = new QFormLayout(section);

    auto *times = new QComboBox(section);
    times->setObjectName(QStringLiteral("dateOnlyReminderTime"));
    fillDateOnlyReminderTimes(times);
    selectDateOnlyReminderTime(times);
    // Connected only after the box is filled: adding the first item to an empty combo box selects
    // it and emits this signal, which would save 06:00 over the user's choice.
    QObject::connect(times, &QComboBox::currentIndexChanged, times, [times](int index) {
        // An index of -1 means nothing is selected; its data would convert to 0 and be saved as
        // midnight.
        if (index >= 0)
            prefs().setValue(Preferences::dateOnlyReminderMinutes, times->itemData(index).toInt());
    });
    // Follows changes made elsewhere. The box is the connection's context object, so the
    // connection ends with the box, although the preferences live on. The box's own write can't
    // loop, because the selection runs with signals blocked.
    QObject::connect(&prefs(), &Preferences::changed, times, [times](const QString &key) {
        if (key == Preferences::dateOnlyReminderMinutes)
            selectDateOnlyReminderTime(times);
    });
    form->addRow(SettingsDialog::tr("Reminders for a due date without a time:"), times);

    auto *titles = new QCheckBox(SettingsDialog::tr("Show task titles in notifications"), section);
    titles->setObjectName(QStringLiteral("detailedNotifications"));
    titles->setChecked(showTaskTitlesInReminders());
    QObject::connect(titles, &QCheckBox::toggled, titles, [](bool on) { setShowTaskTitlesInReminders(on); });
    form->addRow(QString(), titles);

    auto *statusRow = new QWidget(section);
    auto *statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    // Read once while the section is built; the status text and the choice to offer the button
    // both rest on this value.
    const int status = toasts::notificationStatus();
    auto *statusLine = new QLabel(toasts::statusText(status), statusRow);
    statusLine->setObjectName(QStringLiteral("notificationStatus"));
    statusLine->setWordWrap(true);
    statusLayout->addWidget(statusLine, 1);
    // The desktop's settings can change only what the desktop decides, and only where it has a page.
    if ((status == 0 || status == 2 || status == 3) && platform::notificationSettingsCommand()) {
        auto *open = new QPushButton(SettingsDialog::tr("Open Settings"), statusRow);
        open->setObjectName(QStringLiteral("openNotificationSettings"));
        open->setToolTip(SettingsDialog::tr("The desktop's notification settings"));
        QObject::connect(open, &QPushButton::clicked, open, [] { platform::openNotificationSettings(); });
        statusLayout->addWidget(open, 0, Qt::AlignTop);
    }
    form->addRow(SettingsDialog::tr("Notifications:"), statusRow);

    // The desktop keeps no schedule of its own: a reminder waits in Velmora and ends with it.
    form->addRow(hintLabel(SettingsDialog::tr("Without titles, notifications say only \u201cTask reminder\u201d, so "
                                              "nothing private shows on a locked screen. Reminders show while "
                                              "Velmora is open; ones missed while it was closed are listed once when "
                                              "you return."),
                           section));
    return section;
}

// Both the sync service and the library may be null. General, Appearance and Labs are always
// added, while Storage and Privacy need both objects. The tab widget has to exist before the tab
// functions run, because they use it as parent.
SettingsDialog::SettingsDialog(QWidget *parent, storage::SyncService *sync, store::Library *lib)
    : QDialog(parent), syncService(sync), library(lib)
{
    setWindowTitle(tr("Settings"));
    setObjectName(QStringLiteral("settings"));
    // The storage and privacy pages need more room, so a window with a sync service starts from
    // the larger minimum.
    if (syncService)
        setMinimumSize(640, 560);
    else
        setMinimumSize(520, 380);

    auto *layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("settingsTabs"));
    tabs->setDocumentMode(true);
    layout->addWidget(tabs, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A Close button has the reject role, so the box emits rejected for it and no accepted signal
    // needs handling.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    tabs->addTab(generalTab(), tr("General"));
    tabs->addTab(appearanceTab(), tr("Appearance"));
    tabs->addTab(labsTab(), tr("Labs"));

    if (syncService && library) {
        // These makers are consulted now, so storage and privacy makers must be registered before
        // the window is constructed. Those for signatures and account are looked up only when
        // their add function is called.
        const SettingsPageMakers &makers = settingsPageMakers();
        if (makers.storage) {
            // A maker may return null; the member then stays null, no tab is added and
            // showStoragePage does nothing.
            storagePage = makers.storage(syncService, library, tabs);
            if (storagePage)
                tabs->addTab(storagePage, tr("Storage && Sync"));
        }
        // An open High-Risk session takes its own page in place of the usual one, so a window gets
        // at most one privacy tab from here. The doubled ampersand in the title shows as a single
        // one.
        if (VaultSession *session = VaultSession::instance(); session && session->highRisk()) {
            addPrivacyPage(highRiskPageHooks(session));
        } else if (makers.privacy) {
            if (QWidget *privacy = makers.privacy(syncService, library, tabs))
                tabs->addTab(privacy, tr("Privacy && Security"));
        }
    }
}

SettingsDialog::~SettingsDialog() = default;

QWidget *SettingsDialog::generalTab()
{
    QWidget *page = tabPage(tabs);
    // The cast holds because tabPage gives each page a QVBoxLayout; a different layout there would
    // break all the tab functions that do this.
    auto *layout = static_cast<QVBoxLayout *>(page->layout());

    auto *editor = settingslook::section(tr("Editor"), page);
    auto *form = new QFormLayout(editor);
    auto *size = new QComboBox(editor);
    size->setObjectName(QStringLiteral("textSize"));
    size->addItem(tr("Small"), 13);
    size->addItem(tr("Medium"), 15);
    size->addItem(tr("Large"), 17);
    size->addItem(tr("Extra Large"), 20);
    const int points = prefs().value(Preferences::textSize).toInt();
    int sizeIndex = size->findData(points);
    // A stored size that isn't offered is kept visible instead of being replaced: 14 isn't found,
    // so "14 pt" is appended at index 4 and selected.
    if (sizeIndex < 0) {
        size->addItem(tr("%1 pt").arg(points), points);
        sizeIndex = size->count() - 1;
    }
    size->setCurrentIndex(sizeIndex);
    connect(size, &QComboBox::currentIndexChanged, size, [size](int index) {
        if (index >= 0)
            prefs().setValue(Preferences::textSize, size->itemData(index).toInt());
    });
    form->addRow(tr("Text size:"), size);

    auto *contrast = new QCheckBox(tr("High-contrast text colors"), editor);
    contrast->setObjectName(QStringLiteral("highContrastColors"));
    contrast->setChecked(prefs().value(Preferences::highContrastColors).toBool());
    contrast->setToolTip(tr("Colored text is drawn with enough contrast to read easily; the note keeps its colors."));
    connect(contrast, &QCheckBox::toggled, contrast,
            [](bool on) { prefs().setValue(Preferences::highContrastColors, on); });
    form->addRow(QString(), contrast);

    auto *todo = new QComboBox(editor);
    todo->setObjectName(QStringLiteral("pastedTodoLists"));
    todo->addItem(tr("Ask"), QStringLiteral("ask"));
    todo->addItem(tr("Make Tasks"), QStringLiteral("makeTasks"));
    todo->addItem(tr("Keep as Text"), QStringLiteral("keepAsText"));
    // findData gives -1 for a value it doesn't know, and the maximum turns that into 0, so "Ask"
    // is shown. The signal isn't connected yet, so the stored value stays as it is until the user
    // picks another entry.
    todo->setCurrentIndex(std::max(0, todo->findData(prefs().value(Preferences::pastedTodoLists).toString())));
    todo->setToolTip(tr("What to do with pasted lines that look like a to-do list (\u201c\u2610 Buy milk\u201d, "
                        "\u201c- [ ] Call the plumber\u201d)."));
    connect(todo, &QComboBox::currentIndexChanged, todo, [todo](int index) {
        if (index >= 0)
            prefs().setValue(Preferences::pastedTodoLists, todo->itemData(index).toString());
    });
    form->addRow(tr("Pasted to-do lists:"), todo);
    layout->addWidget(editor);

    layout->addWidget(remindersSection(page));
    layout->addWidget(keyboardSection(page));
    layout->addStretch(1);
    return scrolling(page);
}

// Three boxes stand for four preferences, because the line-number box covers both absolute and
// relative numbers. One function refreshes them all, at the start and whenever a Vim preference
// changes.
QWidget *SettingsDialog::keyboardSection(QWidget *parent)
{
    auto *section = settingslook::section(tr("Keyboard"), parent);
    auto *layout = new QVBoxLayout(section);
    auto *vim = new QCheckBox(tr("Vim mode"), section);
    vim->setObjectName(QStringLiteral("vimMode"));
    auto *lines = new QCheckBox(tr("j and k move by displayed line"), section);
    lines->setObjectName(QStringLiteral("vimDisplayLines"));
    auto *numbers = new QCheckBox(tr("Show line numbers in Vim"), section);
    numbers->setObjectName(QStringLiteral("vimLineNumbers"));
    layout->addWidget(vim);
    layout->addWidget(lines);
    layout->addWidget(numbers);
    layout->addWidget(hintLabel(tr("Modal editing with normal, insert and visual modes. Press Esc or Ctrl+[ to "
                                   "return to normal mode. Line numbers are also :set number and :set "
                                   "relativenumber."),
                                section));

    // Signals are blocked so that showing the preferences doesn't write them. Otherwise, with only
    // relative numbers on, ticking the third box here would run its handler and switch absolute
    // numbers on too.
    const auto syncVimBoxes = [vim, lines, numbers] {
        const bool blockedVim = vim->blockSignals(true);
        const bool blockedLines = lines->blockSignals(true);
        const bool blockedNumbers = numbers->blockSignals(true);
        vim->setChecked(prefs().value(Preferences::vimMode).toBool());
        lines->setChecked(prefs().value(Preferences::vimDisplayLines).toBool());
        numbers->setChecked(prefs().value(Preferences::vimLineNumbers).toBool() ||
                            prefs().value(Preferences::vimRelativeNumbers).toBool());
        // Turning Vim mode off greys out the two dependent boxes but leaves their ticks and
        // preferences alone, so they are back when it is turned on again.
        lines->setEnabled(vim->isChecked());
        numbers->setEnabled(vim->isChecked());
        vim->blockSignals(blockedVim);
        lines->blockSignals(blockedLines);
        numbers->blockSignals(blockedNumbers);
    };
    syncVimBoxes();
    connect(vim, &QCheckBox::toggled, vim, [](bool on) { prefs().setValue(Preferences::vimMode, on); });
    connect(lines, &QCheckBox::toggled, lines, [](bool on) { prefs().setValue(Preferences::vimDisplayLines, on); });
    // Ticking turns on absolute numbers only, while unticking has to clear both preferences, or
    // relative numbers would tick the box again at the next refresh. The test uses the argument,
    // not the box, because a refresh after the first write may already have changed the box.
    connect(numbers, &QCheckBox::toggled, numbers, [](bool on) {
        prefs().setValue(Preferences::vimLineNumbers, on);
        if (!on)
            prefs().setValue(Preferences::vimRelativeNumbers, false);
    });
    // Matches by prefix, so a Vim preference whose key begins otherwise wouldn't be followed. The
    // changes may come from outside this window.
    connect(&prefs(), &Preferences::changed, section, [syncVimBoxes](const QString &key) {
        if (key.startsWith(QLatin1String("vim")))
            syncVimBoxes();
    });
    return section;
}

QWidget *SettingsDialog::appearanceTab()
{
    QWidget *page = tabPage(tabs);
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    auto *section = settingslook::section(tr("Appearance"), page);
    auto *box = new QVBoxLayout(section);
    auto *group = new QButtonGroup(section);
    group->setExclusive(true);
    const QString current = prefs().value(Preferences::appearance).toString();
    const std::pair<QString, QString> choices[] = {{tr("Use System Setting"), QStringLiteral("system")},
                                                   {tr("Light"), QStringLiteral("light")},
                                                   {tr("Dark"), QStringLiteral("dark")},
                                                   {tr("Green Screen"), QStringLiteral("greenScreen")}};
    for (const auto &choice : choices) {
        const QString &text = choice.first;
        const QString value = choice.second;
        auto *button = new QRadioButton(text, section);
        button->setObjectName(QStringLiteral("appearance-") + value);
        // Set before the signal is connected, so nothing is written here. A stored value that
        // matches no choice leaves all the buttons unticked.
        button->setChecked(value == current);
        group->addButton(button);
        box->addWidget(button);
        // Choosing another button toggles two of them. Going from Light to Dark, Light reports
        // false and is ignored, then Dark reports true and saves "dark"; without the test, the
        // button being left would write its value too.
        connect(button, &QRadioButton::toggled, button, [value](bool on) {
            if (on)
                prefs().setValue(Preferences::appearance, value);
        });
    }
    box->addSpacing(4);
    box->addWidget(hintLabel(tr("Green Screen shows the window as green phosphor on black."), section));
    layout->addWidget(section);
    layout->addStretch(1);
    return scrolling(page);
}

QWidget *SettingsDialog::labsTab()
{
    QWidget *page = tabPage(tabs);
    auto *layout = static_cast<QVBoxLayout *>(page->layout());
    auto *section = settingslook::section(tr("Labs"), page);
    auto *box = new QVBoxLayout(section);

    auto *paper = new QCheckBox(tr("Create and edit Paper Notes"), section);
    paper->setObjectName(QStringLiteral("labsPaperNotes"));
    paper->setChecked(prefs().paperNotesEnabled());
    // The environment decides the feature when it names it; the box then only shows the decision.
    paper->setEnabled(!featureOverride(QStringLiteral("paperNotesV065")).has_value());
    connect(paper, &QCheckBox::toggled, paper, [](bool on) { prefs().setValue(Preferences::labsPaperNotes, on); });
    box->addWidget(paper);
    box->addWidget(hintLabel(tr("Handwritten pages with pens, shapes, text boxes and pictures. With this off, Paper "
                                "Notes made on other devices are shown read-only."),
                             section));

    const QString dataFolder = VaultSession::dataFolder();
    // The set-up is offered only for a library that is open without a vault session, in a known
    // data folder, and with no encrypted vault in its "vault" subfolder. If one of these fails,
    // the whole block is left out.
    const bool plainLibrary = library && !VaultSession::instance() && !dataFolder.isEmpty() &&
                              !vault::isEncrypted(dataFolder + QStringLiteral("/vault"));
    if (plainLibrary && settingsPageMakers().highRiskSetup) {
        box->addSpacing(12);
        auto *highRisk = new QCheckBox(tr("High-Risk Security Mode"), section);
        highRisk->setObjectName(QStringLiteral("labsHighRisk"));
        // This tick only reveals the set-up button and is remembered for the next window; the mode
        // itself is started from the button.
        highRisk->setChecked(QSettings().value(highRiskLabsKey, false).toBool());
        box->addWidget(highRisk);
        auto *row = new QHBoxLayout;
        auto *setUp = new QPushButton(tr("Set Up High-Risk Security Mode\u2026"), section);
        setUp->setObjectName(QStringLiteral("labsHighRiskSetUp"));
        setUp->setVisible(highRisk->isChecked());
        row->addWidget(setUp);
        row->addStretch();
        box->addLayout(row);
        // Copied into the label while the tab is built, so a notice assigned later doesn't appear
        // in this window.
        const QString notice = settingsPageMakers().highRiskNotice;
        box->addWidget(hintLabel((notice.isEmpty() ? QString() : notice + QLatin1Char(' ')) +
                                     tr("A private PIN or passcode opens your notes; a second one opens other notes "
                                        "instead. The keys are this PC's."),
                                 section));
        connect(highRisk, &QCheckBox::toggled, setUp, [setUp](bool on) {
            QSettings().setValue(highRiskLabsKey, on);
            setUp->setVisible(on);
        });
        connect(setUp, &QPushButton::clicked, this, &SettingsDialog::openHighRiskSetup);
    }
    layout->addWidget(section);
    layout->addStretch(1);
    return scrolling(page);
}

// As a public slot it can be called without the Labs button, so it checks the library and the
// maker again. The sync service may still be null when handed on. The hooks are read at the call,
// so the owner can fill them after constructing the window.
void SettingsDialog::openHighRiskSetup()
{
    const auto &setUp = settingsPageMakers().highRiskSetup;
    if (!library || !setUp)
        return;
    setUp(this, library, syncService, highRiskSetupHooks);
}

// Only ever raises the minimum: 520 by 380 becomes 640 by 560, while a larger one stays. Pages
// added later can therefore call it in any order.
void SettingsDialog::raiseMinimumSize()
{
    setMinimumSize(std::max(minimumWidth(), 640), std::max(minimumHeight(), 560));
}

// The first call that makes a page wins; later ones return with their importer and notebook
// unused. Like the other add functions that append, it places its tab after those already there,
// so the order of the calls sets the order of the tabs.
void SettingsDialog::addImportPage(store::Library *lib, Importer importer, const QString &notebookId,
                                   bool storageMissing)
{
    if (importPage || !lib)
        return;
    importPage = new ImportSettingsPage(lib, std::move(importer), notebookId, storageMissing, tabs);
    tabs->addTab(importPage, tr("Import"));
}

void SettingsDialog::addCalendarPage(CalendarService *service)
{
    if (calendarPage || !service)
        return;
    calendarPage = new CalendarSettingsPage(service, tabs);
    tabs->addTab(calendarPage, tr("Calendar"));
    raiseMinimumSize();
}

// If the maker returns null, the member stays null, so a later call may try again.
void SettingsDialog::addSignaturesPage(SignatureService *service)
{
    const auto &make = settingsPageMakers().signatures;
    if (signaturesPage || !service || !make)
        return;
    signaturesPage = make(service, tabs);
    if (signaturesPage)
        tabs->addTab(signaturesPage, tr("Signatures"));
}

// Takes over the sealed-notes section whatever happens. If a page already exists, or the service
// or maker is missing, the section is deleted here, so the caller mustn't use it after the call; a
// null section is fine.
void SettingsDialog::addAccountPage(AccountService *service, QWidget *sealedNotes)
{
    const auto &make = settingsPageMakers().account;
    if (accountPage || !service || !make) {
        // The window owns the section in every case; one no page takes goes now.
        delete sealedNotes;
        return;
    }
    accountPage = make(service, sealedNotes, tabs);
    if (!accountPage)
        return;
    // Account goes in front of General, whichever tabs were added before. Inserting ahead of the
    // current tab keeps the current page selected, so the window still opens on the same page.
    tabs->insertTab(0, accountPage, tr("Account"));
    raiseMinimumSize();
}

// Without a data folder there is nowhere to derive the host's places from, so no page is made and
// a later call with a folder can still add it.
void SettingsDialog::addWebClipperPage(const QString &dataFolder)
{
    if (webClipperPage || dataFolder.isEmpty())
        return;
    webClipperPage = new WebClipperSettingsPage(clipperHostPlaces(dataFolder), clipperHostProgram(),
                                                clipperExtensionFolder(), tabs);
    tabs->addTab(webClipperPage, tr("Web Clipper"));
}

// Ignores a page that was never added, so the show functions can be called at any time. The page
// must be the very widget held by the tab: that is true of the stored members, but not of the
// built-in pages, which sit inside a scroll area.
void SettingsDialog::showPage(QWidget *page)
{
    if (page)
        tabs->setCurrentWidget(page);
}

void SettingsDialog::showAccountPage()
{
    showPage(accountPage);
}

void SettingsDialog::showCalendarPage()
{
    showPage(calendarPage);
}

void SettingsDialog::showImportPage()
{
    showPage(importPage);
}

void SettingsDialog::showSignaturesPage()
{
    showPage(signaturesPage);
}

void SettingsDialog::showStoragePage()
{
    showPage(storagePage);
}

// Overridden because show and exec both come through here, after the add functions have had their
// chance to add tabs. The width is worked out only at the first showing, so later ones keep the
// size the user chose.
void SettingsDialog::setVisible(bool visible)
{
    if (visible && !sizedOnce) {
        sizedOnce = true;
        // Applies the style to the tab bar first; its size hint could otherwise be measured with
        // the wrong font or padding.
        tabs->tabBar()->ensurePolished();
        const QMargins margins = layout()->contentsMargins();
        // With margins of 9 on each side and a tab bar 800 wide, this asks for 9 + 9 + 800 + 40 =
        // 858. On a screen with 900 available, the limit below brings it down to 820.
        int wanted = margins.left() + margins.right() + tabs->tabBar()->sizeHint().width() + 40;
        if (const QScreen *shown = screen())
            wanted = std::min(wanted, shown->availableGeometry().width() - 80);
        // The window is only widened, never narrowed, and its height is kept.
        if (width() < wanted)
            resize(wanted, height());
    }
    QDialog::setVisible(visible);
}

} // namespace velm::app
