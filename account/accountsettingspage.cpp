/*
 * Shows the Velmora account in the settings window as a throwaway widget tree, rebuilt from
 * AccountService's state at construction, whenever the service emits changed(), and when the
 * sealed notes widget is handed over. Buttons call the service's operations and leave the page as
 * it is; progress labels, disabled buttons and error lines appear when a later rebuild reads them
 * back. A rebuild picks one of three faces: sign-in impossible for now, signed out, or signed in.
 * The sealed notes widget alone survives rebuilds, so it has to be moved out of the old tree
 * before that tree is thrown away.
 */
#include "account/accountsettingspage.h"

#include "account/accountservice.h"
#include "platform/settingslook.h"
#include "sync/service/storagesettings.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// Meant for values that come from the account. A QLabel left to itself guesses whether its text is
// rich text, so a display name such as "<b>Ann</b>" would lose its tags and turn bold; forcing
// plain text shows it literally. An empty value becomes a dash, so its form row doesn't look
// broken.
QLabel *plain(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text.isEmpty() ? QStringLiteral("—") : text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The object name stays the same while the caption varies with language and progress:
// "accountSignIn" names the button under both "Sign In…" and "Signing In…". Code that looks a
// button up should go by this name.
QPushButton *pageButton(const QString &text, const char *name, QWidget *parent)
{
    auto *pushButton = new QPushButton(text, parent);
    pushButton->setObjectName(QLatin1String(name));
    return pushButton;
}

// The page of a PC that can't sign in now, and why: this copy has no account service, or the keyring
// hasn't said (or can't say) whether this PC is signed in. Nothing on it offers a sign-in.
void addWithoutSignIn(const AccountService &service, QVBoxLayout *layout, QWidget *content)
{
    settingslook::Section *accountSection = settingslook::section(AccountSettingsPage::tr("Velmora Account"), content);
    accountSection->setObjectName(QStringLiteral("accountSection"));
    auto *accountLayout = new QVBoxLayout(accountSection);
    QString text;
    // The order matters, and the last branch relies on the caller. This runs when nobody is signed
    // in and canSignIn() is false; once detached and still reading are ruled out, an unreadable
    // keyring is the one case left. Called in any other state, it would wrongly blame the keyring.
    if (service.isDetached())
        text = AccountSettingsPage::tr("This copy of Velmora has no account service, so your settings stay on this PC "
                                       "and there is no account to sign in to. Your notes work without one.");
    else if (service.isReadingSignIn())
        text = AccountSettingsPage::tr("Velmora is reading your sign-in from the system keyring. If the keyring asks "
                                       "for its password, unlock it.");
    else
        text = AccountSettingsPage::tr("Velmora can't read your sign-in from the system keyring, so it can't tell "
                                       "whether this PC is signed in. Unlock the keyring, then start Velmora again.");
    QLabel *label = settingslook::note(text, accountSection, false);
    label->setObjectName(QStringLiteral("accountUnavailable"));
    accountLayout->addWidget(label);
    layout->addWidget(accountSection);
    // Kept to the detached case because its text says there is no account. While the keyring is
    // unread or unreadable this PC may well be signed in, so the same statement could be false.
    if (service.isDetached()) {
        settingslook::Section *sealed = settingslook::section(AccountSettingsPage::tr("Sealed Notes"), content);
        auto *sealedLayout = new QVBoxLayout(sealed);
        QLabel *sealedText = settingslook::note(
            AccountSettingsPage::tr("Sending a sealed note needs a Velmora account: the account signs the note and "
                                    "finds the devices of the people you send it to. This copy of Velmora has none, "
                                    "so it can't send sealed notes. A sealed note made for this PC still opens "
                                    "(File › Open Sealed Note)."),
            sealed, true);
        sealedText->setObjectName(QStringLiteral("sealedUnavailable"));
        sealedLayout->addWidget(sealedText);
        layout->addWidget(sealed);
    }
}

} // namespace

// The service must not be null and has to outlive the page, which reads it at every rebuild and
// from its button handlers.
AccountSettingsPage::AccountSettingsPage(AccountService *service, QWidget *parent)
    : QWidget(parent), m_service(service)
{
    setObjectName(QStringLiteral("accountSettings"));
    // Settings opens at its minimum height, where the signed-in face with an error line is taller
    // than the tab: it scrolls rather than squeezing its buttons and hints.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // Lets the inner widget follow the viewport's width and grow with its content. As the
    // horizontal bar is off, anything wider than the viewport would be cut off with no way to
    // scroll to it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *scrolled = new QWidget(scroll);
    scroll->setWidget(scrolled);
    m_pageLayout = new QVBoxLayout(scrolled);
    m_pageLayout->setContentsMargins(20, 10, 20, 16);
    m_pageLayout->setSpacing(14);
    connect(service, &AccountService::changed, this, &AccountSettingsPage::rebuild);
    rebuild();
}

void AccountSettingsPage::setSealedNotesSection(QWidget *section)
{
    // The rebuild makes the widget a child of the page or of a section inside it, so from here on
    // Qt deletes it along with the page. It becomes visible only if the account is signed in.
    m_sealedNotes = section;
    rebuild();
}

void AccountSettingsPage::rebuild()
{
    // The sealed notes' widget lives on; only the content around it goes.
    if (m_sealedNotes)
        m_sealedNotes->setParent(this);
    // Deletion is deferred because changed() may arrive while a button in this very content is
    // still handling its click, and deleting it there would pull the button out from under its own
    // signal. Until the event loop gets to it, the old content is still in the page's layout next
    // to the new one; hiding it makes the layout give it no space.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    auto *content = new QWidget(this);
    m_content = content;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    // True for a detached service, a sign-in still being read and an unreadable one. With
    // signInRead() at readingSignIn, for example, canSignIn() is false and this face appears; the
    // first changed() after the read ends moves the page on to one of the other two.
    if (!m_service->isSignedIn() && !m_service->canSignIn()) {
        // The widget is now a direct child of the page and in no layout, so if left visible it
        // would be drawn over the page's top left corner.
        if (m_sealedNotes)
            m_sealedNotes->hide();
        addWithoutSignIn(*m_service, layout, content);
        layout->addStretch(1);
        layout->addWidget(settingslook::versionLabel(content), 0, Qt::AlignHCenter);
        m_pageLayout->addWidget(content);
        return;
    }

    const bool signedIn = m_service->isSignedIn();
    settingslook::Section *accountSection = settingslook::section(tr("Velmora Account"), content);
    accountSection->setObjectName(QStringLiteral("accountSection"));
    auto *accountLayout = new QVBoxLayout(accountSection);
    if (signedIn) {
        auto *form = new QFormLayout;
        // account() is an optional, and reading through it is valid here because signedIn has just
        // been checked.
        QLabel *name = plain(m_service->account()->displayName, accountSection);
        name->setObjectName(QStringLiteral("accountName"));
        form->addRow(tr("Name"), name);
        QLabel *email = plain(m_service->account()->email, accountSection);
        email->setObjectName(QStringLiteral("accountEmail"));
        form->addRow(tr("Email"), email);
        // Any other state leaves the row out altogether: a dash here would read as if the account
        // named an empty place.
        if (m_service->accountLibrary().state == storage::AccountLibrary::present) {
            QLabel *library =
                plain(m_service->accountLibrary().location.describe(&storage::providerDisplayName), accountSection);
            library->setObjectName(QStringLiteral("accountLibrary"));
            form->addRow(tr("Your notes are in"), library);
        }
        accountLayout->addLayout(form);
    } else {
        auto *form = new QFormLayout;
        form->addRow(tr("Account"), settingslook::note(tr("Not signed in"), accountSection, true));
        accountLayout->addLayout(form);
        // While a sign-in runs, both ways to start one are disabled and Cancel is added, so a
        // second can't be started from this page. Only the first button's caption tells of the
        // progress, even when the sign-in began with Create Account.
        const bool signingIn = m_service->isSigningIn();
        auto *row = new QHBoxLayout;
        QPushButton *signIn = pageButton(signingIn ? tr("Signing In…") : tr("Sign In…"), "accountSignIn", accountSection);
        signIn->setEnabled(!signingIn);
        // The argument is createAccount: false here, true for the button below. Both start the
        // same operation in the service.
        connect(signIn, &QPushButton::clicked, m_service, [service = m_service] { service->signIn(false); });
        row->addWidget(signIn);
        QPushButton *create = pageButton(tr("Create Account…"), "accountCreate", accountSection);
        create->setEnabled(!signingIn);
        connect(create, &QPushButton::clicked, m_service, [service = m_service] { service->signIn(true); });
        row->addWidget(create);
        if (signingIn) {
            QPushButton *cancel = pageButton(tr("Cancel"), "accountCancel", accountSection);
            connect(cancel, &QPushButton::clicked, m_service, &AccountService::cancelSignIn);
            row->addWidget(cancel);
        }
        row->addStretch();
        accountLayout->addLayout(row);
        if (!m_service->signInError().isEmpty())
            accountLayout->addWidget(settingslook::errorLabel(m_service->signInError(), accountSection));
    }
    accountLayout->addWidget(settingslook::note(
        tr("Your account keeps your settings the same on this PC, your Mac, iPhone, iPad and the web, and knows where "
           "your notes are kept. Your notes and your storage's sign-ins never go to it."),
        accountSection, true));
    layout->addWidget(accountSection);

    if (signedIn && m_sealedNotes) {
        settingslook::Section *sealed = settingslook::section(tr("Sealed Notes"), content);
        auto *sealedLayout = new QVBoxLayout(sealed);
        // Qt hides a widget when its parent changes, hence the explicit show() after it is placed.
        // Without it the section would have a title and nothing beneath.
        m_sealedNotes->setParent(sealed);
        sealedLayout->addWidget(m_sealedNotes);
        m_sealedNotes->show();
        layout->addWidget(sealed);
    } else if (m_sealedNotes) {
        // Signed out, the widget stays a hidden child of the page and keeps its state until a
        // later rebuild finds the account signed in.
        m_sealedNotes->hide();
    }

    if (signedIn) {
        settingslook::Section *actions = settingslook::section(QString(), content);
        auto *actionsLayout = new QVBoxLayout(actions);
        QPushButton *signOut = pageButton(tr("Sign Out…"), "accountSignOut", actions);
        // The page is both the connection's context and the parent given to confirmAction, rather
        // than the button or its section: a rebuild that arrives while the question is open
        // replaces those, but the page stays. The two handlers below follow the same pattern.
        connect(signOut, &QPushButton::clicked, this, [this] {
            if (confirmAction(this, tr("Sign out of Velmora on this PC?"),
                              tr("Your notes stay on this PC and in their storage, and this PC keeps its settings."),
                              tr("Sign Out")))
                m_service->signOut();
        });
        actionsLayout->addWidget(signOut, 0, Qt::AlignLeft);
        actionsLayout->addWidget(settingslook::note(tr("Signing out keeps your notes on this PC and in their storage. "
                                                       "Velmora asks you to sign in at the next launch."),
                                                    actions, true));
        actionsLayout->addSpacing(6);
        // Read from the service rather than remembered from the click, so the button stays
        // disabled through rebuilds that happen for other reasons. It blocks only itself: Sign Out
        // and Delete Account stay enabled meanwhile.
        const bool everywhere = m_service->isSigningOutEverywhere();
        QPushButton *signOutEverywhere =
            pageButton(everywhere ? tr("Signing Out of All Devices…") : tr("Sign Out of All Devices…"),
                   "accountSignOutEverywhere", actions);
        signOutEverywhere->setEnabled(!everywhere);
        connect(signOutEverywhere, &QPushButton::clicked, this, [this] {
            // The question and its text are looked up in AccountService's translation context, the
            // confirming button's caption in this page's. Changing either to the other class would
            // make the lookup miss its translation and fall back to the English source text.
            if (confirmAction(this, AccountService::tr("Sign out of all devices?"),
                              AccountService::tr("This signs Velmora out on every device, including this one. Your "
                                                 "notes stay where they are."),
                              tr("Sign Out of All Devices")))
                m_service->signOutEverywhere();
        });
        actionsLayout->addWidget(signOutEverywhere, 0, Qt::AlignLeft);
        if (!m_service->signOutEverywhereError().isEmpty())
            actionsLayout->addWidget(settingslook::errorLabel(m_service->signOutEverywhereError(), actions));
        actionsLayout->addWidget(settingslook::note(tr("Signs Velmora out on every device and browser signed in to "
                                                       "your account, this PC too: for a lost device, or a sign-in "
                                                       "you don't recognize."),
                                                    actions, true));
        actionsLayout->addSpacing(6);
        const bool deleting = m_service->isDeleting();
        QPushButton *remove =
            pageButton(deleting ? tr("Deleting Account…") : tr("Delete Account…"), "accountDelete", actions);
        remove->setEnabled(!deleting);
        connect(remove, &QPushButton::clicked, this, [this] {
            if (confirmAction(this, AccountService::tr("Delete your Velmora account?"),
                              AccountService::tr("Your Velmora account, its sign-in methods (passkeys, linked "
                                                 "sign-ins, password) and its settings are deleted. Your notes stay "
                                                 "on this PC and in their storage. This can't be undone."),
                              tr("Delete Account")))
                m_service->deleteAccount();
        });
        actionsLayout->addWidget(remove, 0, Qt::AlignLeft);
        // The error stands beside an enabled button once deleting is over, so the user can try
        // again from here; an empty string means there is nothing to report.
        if (!m_service->deleteError().isEmpty())
            actionsLayout->addWidget(settingslook::errorLabel(m_service->deleteError(), actions));
        actionsLayout->addWidget(settingslook::note(tr("Deletes your Velmora account, its sign-in methods and "
                                                       "settings. Your notes stay on this PC and in their storage."),
                                                    actions, true));
        layout->addWidget(actions);
    }

    // Takes up the spare height so that the version label sits at the bottom of a short page. When
    // the content is taller than the tab it shrinks to nothing and the label scrolls with the
    // rest.
    layout->addStretch(1);
    layout->addWidget(settingslook::versionLabel(content), 0, Qt::AlignHCenter);
    m_pageLayout->addWidget(content);
}

} // namespace velm::app
