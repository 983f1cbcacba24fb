/*
 * Draws the sign-in window from the account service's current state and sends clicks back to that
 * service. The constructor sets up a scroll area once; rebuild() then replaces everything inside
 * it whenever the service emits changed(). A click therefore travels to the service, which alters
 * its state and emits changed(), and the window comes back showing the result. The dialog closes
 * only when passed() arrives, or when the user dismisses it as they would any dialog. The service
 * pointer is borrowed and must stay valid for as long as the dialog can rebuild.
 */
#include "account/accountgate.h"

#include "account/accountservice.h"
#include "platform/settingslook.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// Plain text is forced so that a title containing markup characters is shown literally. The size
// is in pixels, so it doesn't follow the point size of the application font.
QLabel *heading(const QString &text, QWidget *parent, int pixelSize)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The label keeps its accessible name even when the picture can't be loaded; it is then simply
// blank on screen.
QLabel *wordmark(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(QStringLiteral("Orrindale"));
    // Lightness runs from 0 to 255, so 128 and above counts as a light theme. The palette is read
    // at each build, so a theme change shows from the next rebuild() on.
    const bool light = parent->palette().color(QPalette::Window).lightness() > 127;
    const QPixmap picture(light ? QStringLiteral(":/account/orrindale-wordmark.png")
                                : QStringLiteral(":/account/orrindale-wordmark-dark.png"));
    if (!picture.isNull()) {
        // The picture is scaled to physical pixels and then tagged with the ratio, which keeps it
        // sharp while it takes 160 logical pixels. At a ratio of 1.5 it is scaled to 240 pixels
        // and still laid out 160 wide; without the tag it would appear too large.
        const qreal ratio = parent->devicePixelRatioF();
        QPixmap scaled = picture.scaledToWidth(qRound(160 * ratio), Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        label->setPixmap(scaled);
    }
    return label;
}

QPushButton *gateButton(const QString &text, const char *name, QWidget *parent)
{
    auto *pushButton = new QPushButton(text, parent);
    pushButton->setObjectName(QLatin1String(name));
    return pushButton;
}

} // namespace

AccountGateDialog::AccountGateDialog(AccountService *service, QWidget *parent)
    : QDialog(parent), m_service(service)
{
    setWindowTitle(tr("Velmora"));
    setMinimumSize(760, 600);
    setObjectName(QStringLiteral("accountGate"));
    // These selectors match by object name: the panel made in rebuild() must go on being called
    // accountPanel, or it loses its border and background.
    setStyleSheet(QStringLiteral(
        "QFrame#accountPanel { border: 1px solid palette(mid); border-radius: 12px; background: palette(base); } "
        "QFrame#accountPanel QLabel { border: none; background: transparent; }"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *inner = new QWidget(scroll);
    m_contentLayout = new QVBoxLayout(inner);
    m_contentLayout->setContentsMargins(32, 24, 32, 16);
    scroll->setWidget(inner);
    // Signals are connected before the first rebuild(), which is called by hand because the
    // service may have no change to announce for some time.
    connect(service, &AccountService::changed, this, &AccountGateDialog::rebuild);
    connect(service, &AccountService::passed, this, &QDialog::accept);
    rebuild();
}

// Builds the whole content from nothing, so no widget has to be kept in step with the service.
// Anything the user could alter in a widget would be lost here; what must survive belongs in the
// service.
void AccountGateDialog::rebuild()
{
    // The old content is hidden at once but deleted later. A click on one of its buttons can reach
    // this method synchronously, through the service's changed(), and deleting the button while it
    // is still emitting clicked() would crash. Hiding keeps the old and new content from showing
    // together until the event loop does the deletion.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    auto *content = new QWidget(m_contentLayout->parentWidget());
    m_content = content;
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(16);
    layout->addStretch(1);

    auto *icon = new QLabel(content);
    icon->setPixmap(QIcon(QStringLiteral(":/account/Velmora.ico")).pixmap(96, 96));
    icon->setAlignment(Qt::AlignCenter);
    icon->setAccessibleName(tr("Velmora"));
    layout->addWidget(icon);
    layout->addWidget(wordmark(content));

    // The welcome wording needs both conditions, so a rebuild after the gate has passed falls back
    // to the ordinary sign-in text.
    const bool welcome = m_service->gateState() == AccountService::asking && m_service->isWelcome();
    QLabel *title = heading(welcome ? tr("Welcome to Velmora") : tr("Sign in to Velmora"), content, 26);
    title->setAlignment(Qt::AlignCenter);
    title->setObjectName(QStringLiteral("accountGateTitle"));
    layout->addWidget(title);
    QLabel *text = settingslook::note(
        welcome ? tr("Sign in, or create your Velmora account, to begin. Your account keeps your settings the same "
                     "on every device and knows where your notes are kept.")
                : tr("Link this PC to your Velmora account. Your notes stay where they are; your account keeps your "
                     "settings the same on every device and knows where your notes are kept."),
        content, true);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);

    auto *buttons = new QVBoxLayout;
    // While a sign-in runs, Cancel takes the place of the sign-in buttons, and the service ignores
    // a further signIn() in that time anyway.
    if (m_service->isSigningIn()) {
        auto *hint = new QLabel(tr("Continue in your browser. Velmora opens once you've signed in there."), content);
        hint->setWordWrap(true);
        hint->setTextFormat(Qt::PlainText);
        hint->setAlignment(Qt::AlignCenter);
        buttons->addWidget(hint);
        auto *row = new QHBoxLayout;
        row->addStretch();
        QPushButton *cancel = gateButton(tr("Cancel"), "accountCancel", content);
        connect(cancel, &QPushButton::clicked, m_service, &AccountService::cancelSignIn);
        row->addWidget(cancel);
        row->addStretch();
        buttons->addLayout(row);
    } else {
        QPushButton *signIn = gateButton(tr("Sign In"), "accountSignIn", content);
        signIn->setMinimumWidth(240);
        signIn->setDefault(true);
        // A lambda is needed here: clicked() carries a bool for the checked state, and a direct
        // connection would hand that to signIn() as its createAccount argument.
        connect(signIn, &QPushButton::clicked, m_service, [service = m_service] { service->signIn(false); });
        buttons->addWidget(signIn, 0, Qt::AlignHCenter);
        QPushButton *create = gateButton(tr("Create Account"), "accountCreate", content);
        create->setMinimumWidth(240);
        create->setToolTip(tr("Create your account on the next page"));
        connect(create, &QPushButton::clicked, m_service, [service = m_service] { service->signIn(true); });
        buttons->addWidget(create, 0, Qt::AlignHCenter);
        // Offered by the service's rule, not by one made here: there must be notes already, a
        // reachable account, and no sign-in running or failed.
        if (m_service->canSignInLater()) {
            QPushButton *later = gateButton(tr("Not Now"), "accountNotNow", content);
            later->setFlat(true);
            later->setToolTip(tr("Open your notes. You can sign in later in Settings › Account."));
            connect(later, &QPushButton::clicked, m_service, &AccountService::signInLater);
            buttons->addWidget(later, 0, Qt::AlignHCenter);
        }
    }
    layout->addLayout(buttons);
    layout->setAlignment(buttons, Qt::AlignHCenter);

    // An error from an earlier attempt stays hidden while a new attempt runs.
    if (!m_service->signInError().isEmpty() && !m_service->isSigningIn()) {
        // Centred as text across the whole width: a word-wrapped label centred as a widget is cut short.
        QLabel *error = settingslook::errorLabel(m_service->signInError(), content);
        error->setAlignment(Qt::AlignCenter);
        layout->addWidget(error);
    }

    // The panel stays while Try Again's check runs.
    const bool unreachable = m_service->lastCheckFoundUnreachable();
    // The two values are independent. On a first launch without a connection, unreachable is true
    // and offline is false: the panel explains the problem but has no Continue Offline. After a
    // failed sign-in on a PC with notes and a working connection, it is the other way round, and
    // the panel says that signing in isn't working.
    const bool offline = m_service->canContinueOffline();
    if (unreachable || offline) {
        auto *panel = new QFrame(content);
        panel->setObjectName(QStringLiteral("accountPanel"));
        panel->setMaximumWidth(560);
        auto *panelLayout = new QVBoxLayout(panel);
        panelLayout->setContentsMargins(16, 14, 16, 14);
        panelLayout->addWidget(heading(unreachable ? tr("Velmora can't reach your account right now.")
                                                   : tr("Signing in isn't working right now."),
                                       panel, 15));
        panelLayout->addWidget(settingslook::note(
            offline ? tr("Your notes are on this PC. Continue offline, and sign in when you're online: Velmora asks "
                         "again at the next launch.")
                    : tr("Check your internet connection. Velmora opens once you're signed in."),
            panel, true));
        auto *row = new QHBoxLayout;
        QPushButton *again = gateButton(tr("Try Again"), "accountTryAgain", panel);
        // Reachability is empty while a check runs, which disables the button until the answer
        // arrives and changed() rebuilds the window.
        again->setEnabled(m_service->reachability().has_value());
        connect(again, &QPushButton::clicked, m_service, &AccountService::checkReachability);
        row->addWidget(again);
        row->addStretch();
        if (offline) {
            QPushButton *continueOffline = gateButton(tr("Continue Offline"), "accountContinueOffline", panel);
            connect(continueOffline, &QPushButton::clicked, m_service, &AccountService::continueOffline);
            row->addWidget(continueOffline);
        }
        panelLayout->addLayout(row);
        layout->addWidget(panel, 0, Qt::AlignHCenter);
    }

    QLabel *privacy = settingslook::note(
        tr("Your notes never go to your account: they stay on this PC and in the storage you choose."), content, true);
    privacy->setAlignment(Qt::AlignCenter);
    layout->addWidget(privacy);
    layout->addStretch(1);
    layout->addWidget(settingslook::versionLabel(content), 0, Qt::AlignHCenter);

    // The width is capped so that lines stay readable in a wide window, while the layout centres
    // the column.
    content->setMaximumWidth(600);
    m_contentLayout->addWidget(content, 1, Qt::AlignHCenter);
}

} // namespace velm::app
