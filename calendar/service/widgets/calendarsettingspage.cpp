/*
 * Lists the connected accounts and the providers that can be signed in to, and passes each request
 * on to the service, which holds the state. reload empties and refills both groups; it runs at
 * construction, on the service's signals and after client settings are saved. The status line and
 * the Advanced fields lie outside those groups, so a message or half-typed text survives a reload.
 * Sign-in finishes later through a callback, which reports by way of showStatus.
 */
#include "calendar/service/widgets/calendarsettingspage.h"

#include "calendar/event.h"
#include "calendar/service/calendarservice.h"
#include "calendar/service/widgets/calendarwidgets.h"
#include "platform/clocktime.h"
#include "platform/settingslook.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// Availability of the provider outranks the stored state, so an account last stored as connected
// still reads as not refreshed. After that, a stored error replaces the general text for the two
// troubled states, while a connected account ignores it. The refreshing flag covers the whole
// service, so connected accounts read "Refreshing…" together even when one of them is being
// refreshed.
QString stateText(const calendar::Connection &connection, bool refreshing)
{
    // Without a client for its provider nothing here can refresh the account, signing in again
    // included: say so rather than send the user to the page they are on.
    if (!CalendarService::isProviderAvailable(connection.provider))
        return connection.provider == calendar::Provider::google
                   ? CalendarSettingsPage::tr("This copy of Velmora has no Google client of its own, so this "
                                              "calendar isn't refreshed; its saved events stay. A client of your own "
                                              "can be set up under Advanced.")
                   : CalendarSettingsPage::tr("This build has no Microsoft client, so this calendar isn't refreshed; "
                                              "its saved events stay.");
    switch (connection.state) {
    case calendar::ConnectionState::connected:
        return refreshing ? CalendarSettingsPage::tr("Refreshing…") : CalendarSettingsPage::tr("Connected");
    case calendar::ConnectionState::needsReconnect:
        return connection.lastError.value_or(CalendarSettingsPage::tr("Sign in again to keep this calendar up to date."));
    // Leaves the switch for the return below, which also gives a text to a value outside the three
    // cases. Without a default label, a compiler can point out a state added to the enum later.
    case calendar::ConnectionState::failing:
        break;
    }
    return connection.lastError.value_or(CalendarSettingsPage::tr("Couldn't refresh; showing saved events."));
}

} // namespace

CalendarSettingsPage::CalendarSettingsPage(CalendarService *service, QWidget *parent)
    : QWidget(parent), m_service(service)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 10, 20, 16);
    layout->setSpacing(14);
    scroll->setWidget(content);

    // The two groups stay for the life of the page. Their layouts are members because reload
    // clears and refills just what is inside them.
    m_accounts = settingslook::section(tr("Accounts"), content);
    m_accountsLayout = new QVBoxLayout(m_accounts);
    m_connect = settingslook::section(tr("Connect a calendar"), content);
    m_connectLayout = new QVBoxLayout(m_connect);
    m_status = new QLabel(content);
    m_status->setObjectName(QStringLiteral("calendarStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    // Takes no room until showStatus is given some text.
    m_status->hide();
    layout->addWidget(m_accounts);
    layout->addWidget(m_connect);
    layout->addWidget(m_status);
    layout->addWidget(secondaryLabel(tr("Velmora only reads your calendars; it never changes events. Events you add "
                                        "yourself go in the Velmora calendar (the Calendar window)."),
                                     content));

    QGroupBox *advanced = settingslook::section(tr("Advanced"), content);
    advanced->setObjectName(QStringLiteral("calendarAdvanced"));
    // The tick box serves as a fold. Unticking it hides the fields but saves and clears nothing,
    // so client IDs already stored are left as they are.
    advanced->setCheckable(true);
    auto *advancedLayout = new QVBoxLayout(advanced);
    // Holds the whole form, so one setVisible call folds it away and the group's title stays.
    auto *inner = new QWidget(advanced);
    advancedLayout->addWidget(inner);
    auto *form = new QFormLayout(inner);
    m_googleId = new QLineEdit(CalendarService::clientIdSetting(calendar::Provider::google), inner);
    m_googleId->setObjectName(QStringLiteral("googleClientId"));
    m_googleId->setPlaceholderText(QStringLiteral("….apps.googleusercontent.com"));
    // Starts empty, unlike the two ID fields, which are filled from the settings. A stored secret
    // is not shown, and an empty field later counts as no secret given.
    m_googleSecret = new QLineEdit(inner);
    m_googleSecret->setObjectName(QStringLiteral("googleClientSecret"));
    m_googleSecret->setEchoMode(QLineEdit::Password);
    m_googleSecret->setPlaceholderText(tr("If the client has one"));
    m_microsoftId = new QLineEdit(CalendarService::clientIdSetting(calendar::Provider::microsoft), inner);
    m_microsoftId->setObjectName(QStringLiteral("microsoftClientId"));
    m_microsoftId->setPlaceholderText(tr("Application (client) ID"));
    form->addRow(tr("Google client ID:"), m_googleId);
    form->addRow(tr("Google client secret:"), m_googleSecret);
    form->addRow(tr("Microsoft client ID:"), m_microsoftId);
    form->addRow(secondaryLabel(tr("A Google client of the Desktop app type, with both read-only calendar scopes "
                                   "(calendar.calendarlist.readonly and calendar.events.readonly)."),
                                inner));
    auto *use = new QPushButton(tr("Use These Clients"), inner);
    form->addRow(QString(), use);
    // One ID of the user's own, for either provider, is enough to open the section.
    const bool ownClient = !CalendarService::clientIdSetting(calendar::Provider::google).isEmpty() ||
                           !CalendarService::clientIdSetting(calendar::Provider::microsoft).isEmpty();
    advanced->setChecked(ownClient);
    // setChecked ran before toggled was connected, so the form's visibility is set by hand here
    // and has to use the same value.
    inner->setVisible(ownClient);
    connect(advanced, &QGroupBox::toggled, inner, &QWidget::setVisible);
    connect(use, &QPushButton::clicked, this, &CalendarSettingsPage::useTheseClients);
    layout->addWidget(advanced);
    layout->addStretch(1);

    // reload answers both signals, so it must not do anything that makes the service emit them.
    connect(m_service, &CalendarService::changed, this, &CalendarSettingsPage::reload);
    connect(m_service, &CalendarService::refreshingChanged, this, &CalendarSettingsPage::reload);
    reload();
}

CalendarSettingsPage::~CalendarSettingsPage() = default;

// Rebuilds every row instead of comparing old and new. Handlers capture copies of the connection,
// calendar or id, since the lists read here are gone when a button is clicked.
void CalendarSettingsPage::reload()
{
    clearLayout(m_accountsLayout);
    const QList<calendar::Connection> connections = m_service->connections();
    if (connections.isEmpty())
        m_accountsLayout->addWidget(secondaryLabel(tr("No calendars connected."), m_accounts));
    for (const calendar::Connection &connection : connections) {
        auto *row = new QWidget(m_accounts);
        row->setObjectName(QStringLiteral("calendarAccount"));
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 8);
        auto *name = new QLabel(calendar::providerDisplayName(connection.provider) + QStringLiteral(" — ") +
                                    connection.account,
                                row);
        // The account name is outside data, and QLabel would otherwise render markup found in it.
        name->setTextFormat(Qt::PlainText);
        QFont font = name->font();
        font.setWeight(QFont::DemiBold);
        name->setFont(font);
        rowLayout->addWidget(name);
        QString state = stateText(connection, m_service->refreshing());
        // Added whatever the state, so that a failing account also shows how old its saved events
        // are. The stored value is in milliseconds since the epoch and is turned into local time
        // for display.
        if (connection.lastSuccess)
            state += tr(" · Last refreshed %1")
                         .arg(platform::shortDateTime(
                             QDateTime::fromMSecsSinceEpoch(*connection.lastSuccess).toLocalTime()));
        QLabel *stateLabel = secondaryLabel(state, row);
        stateLabel->setObjectName(QStringLiteral("calendarState"));
        rowLayout->addWidget(stateLabel);
        for (const calendar::CalendarInfo &info : m_service->calendars(connection.id)) {
            auto *box = new QCheckBox(mnemonicSafe(info.name), row);
            box->setIcon(calendarSwatch(info.color, 12));
            // Set before toggled is connected; otherwise each reload would call setCalendarShown
            // for the selected calendars as if the user had ticked them.
            box->setChecked(info.selected);
            connect(box, &QCheckBox::toggled, this, [this, info](bool on) { m_service->setCalendarShown(info, on); });
            rowLayout->addWidget(box);
        }
        auto *buttons = new QHBoxLayout;
        const bool refreshable = CalendarService::isProviderAvailable(connection.provider);
        // Signing in again needs a client for the provider, so without one the button is left out
        // altogether. With one, it is disabled while another sign-in is under way.
        if (refreshable && connection.state == calendar::ConnectionState::needsReconnect) {
            auto *again = new QPushButton(tr("Reconnect…"), row);
            again->setEnabled(!m_service->signingIn());
            connect(again, &QPushButton::clicked, this, [this, connection] { reconnect(connection); });
            buttons->addWidget(again);
        }
        auto *refresh = new QPushButton(tr("Refresh"), row);
        // Disabled during a refresh of whichever account, because the service reports a single
        // refreshing state.
        refresh->setEnabled(refreshable && !m_service->refreshing());
        const QString id = connection.id;
        connect(refresh, &QPushButton::clicked, this, [this, id] { m_service->refresh(id); });
        buttons->addWidget(refresh);
        auto *disconnect = new QPushButton(tr("Disconnect…"), row);
        connect(disconnect, &QPushButton::clicked, this, [this, connection] { confirmDisconnect(connection); });
        buttons->addWidget(disconnect);
        buttons->addStretch(1);
        rowLayout->addLayout(buttons);
        m_accountsLayout->addWidget(row);
    }

    clearLayout(m_connectLayout);
    // Both providers keep their row even when an account of theirs is already listed above, so a
    // second account can be added.
    for (const calendar::Provider provider : {calendar::Provider::google, calendar::Provider::microsoft}) {
        auto *row = new QWidget(m_connect);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *name = new QLabel(calendar::providerDisplayName(provider), row);
        rowLayout->addWidget(name, 1);
        if (CalendarService::isProviderAvailable(provider)) {
            auto *signIn = new QPushButton(tr("Sign In…"), row);
            signIn->setEnabled(!m_service->signingIn());
            // The local button named signIn hides the method, hence this->. The method takes an
            // int, so the provider is converted here and back again there.
            connect(signIn, &QPushButton::clicked, this, [this, provider] { this->signIn(int(provider)); });
            rowLayout->addWidget(signIn);
        } else {
            // An account of this provider may be listed above: nothing about it is still to come.
            QLabel *soon = secondaryLabel(CalendarService::unavailableText(), row);
            soon->setToolTip(CalendarService::unavailableReason(provider, true));
            rowLayout->addWidget(soon);
        }
        m_connectLayout->addWidget(row);
    }
    // The service has one signing-in state, so a single button serves both providers and
    // reconnecting too. Cancelling also takes away the hint about the browser.
    if (m_service->signingIn()) {
        auto *cancel = new QPushButton(tr("Cancel Sign-In"), m_connect);
        connect(cancel, &QPushButton::clicked, this, [this] {
            m_service->cancelSignIn();
            showStatus(QString());
        });
        m_connectLayout->addWidget(cancel, 0, Qt::AlignLeft);
    }
}

// Empty text hides the label, which is how callers withdraw an earlier message.
void CalendarSettingsPage::showStatus(const QString &text)
{
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
}

// The hint is shown before the service is called, so a callback that comes at once replaces it and
// not the other way round.
void CalendarSettingsPage::signIn(int provider)
{
    const auto which = calendar::Provider(provider);
    showStatus(tr("Sign in to %1 in your browser…").arg(calendar::providerDisplayName(which)));
    // The user may close the settings while the browser is still open. The callback is held by the
    // service and can outlive the page; the QPointer turns null then, and the message is dropped.
    QPointer<CalendarSettingsPage> page(this);
    m_service->connectAccount(which, [page](const QString &message) {
        if (page)
            page->showStatus(message);
    });
}

// Follows the same steps as signIn but hands over the existing connection, so the service knows
// which account is being renewed. The page may be gone here too when the answer comes.
void CalendarSettingsPage::reconnect(const calendar::Connection &connection)
{
    showStatus(tr("Sign in to %1 in your browser…").arg(calendar::providerDisplayName(connection.provider)));
    QPointer<CalendarSettingsPage> page(this);
    m_service->reconnect(connection, [page](const QString &message) {
        if (page)
            page->showStatus(message);
    });
}

// Blocks until the dialog is answered. Both ways of disconnecting are spelled out on their
// buttons, since they differ in what happens to the saved events.
void CalendarSettingsPage::confirmDisconnect(const calendar::Connection &connection)
{
    QMessageBox box(QMessageBox::Question, tr("Disconnect %1?").arg(connection.account),
                    tr("Your notes stay as they are. Event cards in notes show saved details, or a placeholder if you "
                       "remove them."),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("calendarDisconnect"));
    box.setTextFormat(Qt::PlainText);
    QPushButton *keep = box.addButton(tr("Disconnect and Keep Saved Events"), QMessageBox::AcceptRole);
    QPushButton *remove = box.addButton(tr("Disconnect and Remove Saved Events"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    const QAbstractButton *chosen = box.clickedButton();
    // Cancel, Escape and closing the window all end here without a change.
    if (chosen != keep && chosen != remove)
        return;
    // The flag means remove: true for the second button, false for keeping.
    // CalendarSync::disconnect takes keepEvents, the opposite sense, so the value must be inverted
    // somewhere on its way there.
    m_service->disconnect(connection, chosen == remove);
    // A message from an earlier sign-in may concern the account that was just disconnected.
    showStatus(QString());
}

void CalendarSettingsPage::useTheseClients()
{
    // An empty field becomes no value rather than an empty string, so the service can tell
    // "nothing typed" from a secret.
    std::optional<QString> secret;
    if (!m_googleSecret->text().isEmpty())
        secret = m_googleSecret->text();
    // Just this result is kept, because it is the call that can carry a secret. The second call
    // passes none, and its result is not looked at.
    const bool kept = CalendarService::saveClientSettings(calendar::Provider::google, m_googleId->text(), secret);
    CalendarService::saveClientSettings(calendar::Provider::microsoft, m_microsoftId->text(), std::nullopt);
    if (kept) {
        // Cleared once the secret is stored, so that it does not linger in the page.
        m_googleSecret->clear();
    } else {
        // The secret stays in its field so that nothing typed is lost.
        showStatus(tr("Couldn't keep the Google client secret: the system's password store isn't available."));
    }
    // Runs whether or not the secret was kept: the IDs may change which providers are available,
    // and with them the sign-in buttons and the account texts.
    reload();
}

} // namespace velm::app
