// The provider sign-in panel and the dialog that holds it.

#include "sync/service/ui/signinpanel.h"

#include "platform/fonts.h"
#include "platform/glyphicon.h"
#include "platform/labels.h"
#include "platform/layouts.h"
#include "platform/tooltips.h"
#include "sync/service/icloudsession.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/signinprogress.h"
#include "sync/service/ui/storageglyphs.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::app {

namespace {

constexpr char16_t kPrivacyGlyph = 0xE72E;

QStringList stepTexts(sync::ProviderKind kind, const QString &name)
{
    if (kind == sync::ProviderKind::iCloud) {
        return {ProviderSignInPanel::tr("Sign in with your Apple Account on Apple's page."),
                ProviderSignInPanel::tr("Approve the sign-in on your iPhone or Mac, if it asks."),
                ProviderSignInPanel::tr("When the browser asks to open Velmora, allow it. Velmora continues by itself.")};
    }
    return {ProviderSignInPanel::tr("Sign in to %1, if it asks.").arg(name), ProviderSignInPanel::tr("Click Allow."),
            ProviderSignInPanel::tr("Come back here. Velmora continues by itself.")};
}

QString privacyText(sync::ProviderKind kind, const QString &name)
{
    switch (kind) {
    case sync::ProviderKind::iCloud:
        return QObject::tr("Velmora never sees your Apple Account password. Your notes are kept in Velmora's own place "
                           "in your iCloud, private to your Apple Account; Velmora can't see anything else there.");
    case sync::ProviderKind::box:
        return QObject::tr("Velmora never sees your Box password. Box asks you to allow access to your files; Velmora "
                           "only uses its own folder, Velmora, at the top of your Box. You can remove its access at any "
                           "time in your Box account settings.");
    default:
        return QObject::tr("Velmora never sees your %1 password. It can only use its own folder, %1 › Apps › Velmora, "
                           "and you can remove its access at any time in your %1 account settings.")
            .arg(name);
    }
}

} // namespace

ProviderSignInPanel::ProviderSignInPanel(storage::SyncService *syncService, sync::ProviderKind providerKind,
                                         QWidget *parent)
    : QFrame(parent), service(syncService), kind(providerKind)
{
    setFrameShape(QFrame::StyledPanel);
    const QString name = storage::providerDisplayName(kind);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->addWidget(glyphLabel(providerGlyph(kind), accentGlyphColour(palette()), 30, this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    title = headingLabel(QString(), this, 17);
    status = wrappedLabel(QString(), this, true);
    texts->addWidget(title);
    texts->addWidget(status);
    header->addLayout(texts, 1);
    layout->addLayout(header);

    // The browser may never have shown the page (no browser, or one that failed to start): the
    // address is there to copy into one by hand.
    addressRow = new QWidget(this);
    auto *addressLayout = new QHBoxLayout(addressRow);
    addressLayout->setContentsMargins(46, 0, 0, 0);
    address = new QLineEdit(addressRow);
    address->setObjectName(QStringLiteral("signInAddress"));
    address->setReadOnly(true);
    address->setAccessibleName(tr("Sign-in page address"));
    auto *copy = new QPushButton(tr("Copy Address"), addressRow);
    connect(copy, &QPushButton::clicked, this, [this] {
        if (QClipboard *clipboard = QApplication::clipboard())
            clipboard->setText(address->text());
    });
    addressLayout->addWidget(address, 1);
    addressLayout->addWidget(copy);
    layout->addWidget(addressRow);

    steps = new QWidget(this);
    auto *stepList = new QVBoxLayout(steps);
    stepList->setContentsMargins(46, 0, 0, 0);
    const QStringList stepTextList = stepTexts(kind, name);
    for (qsizetype i = 0; i < stepTextList.size(); ++i)
        stepList->addWidget(wrappedLabel(tr("%1.  %2").arg(i + 1).arg(stepTextList[i]), steps, false));
    if (kind == sync::ProviderKind::iCloud)
        stepList->addWidget(wrappedLabel(storage::icloud::webAccessHint(), steps, true));
    layout->addWidget(steps);

    auto *privacy = new QHBoxLayout;
    privacy->addWidget(glyphLabel(kPrivacyGlyph, palette().color(QPalette::PlaceholderText), 14, this), 0, Qt::AlignTop);
    privacy->addWidget(wrappedLabel(privacyText(kind, name), this, true), 1);
    layout->addLayout(privacy);

    // Says in words what the moving bar beside it means.
    auto *waiting = new QHBoxLayout;
    auto *busy = new QProgressBar(this);
    busy->setRange(0, 0);
    busy->setMaximumWidth(60);
    busy->setTextVisible(false);
    busy->setAccessibleName(tr("Waiting for the browser"));
    waiting->addWidget(busy, 0, Qt::AlignVCenter);
    waitingText = wrappedLabel(QString(), this, true);
    waiting->addWidget(waitingText, 1);
    layout->addLayout(waiting);

    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(tr("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &ProviderSignInPanel::cancelled);
    reopen = new QPushButton(tr("Open %1 Again").arg(name), this);
    reopen->setToolTip(plainToolTip(tr("If the browser didn't open, or you closed the tab")));
    connect(reopen, &QPushButton::clicked, this, [this] { reopenSignInPage(*service); });
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(reopen);
    layout->addLayout(buttons);

    connect(service, &storage::SyncService::changed, this, &ProviderSignInPanel::refresh);
    refresh();
}

ProviderSignInPanel::~ProviderSignInPanel() = default;

void ProviderSignInPanel::refresh()
{
    const std::optional<SignInProgress> progress = signInProgress(*service);
    const bool checking = progress && progress->stage == 1;
    const QString name = storage::providerDisplayName(kind);
    title->setText(checking ? tr("Setting up %1…").arg(name) : tr("Continue in your browser"));
    // The desktop only says it started the browser, not that the page is there: the text says what
    // was asked, and what to do when no page comes.
    const std::optional<QUrl> page = checking ? std::nullopt : signInPageAddress(*service);
    status->setText(checking ? tr("Access allowed. Velmora is checking it can keep your notes there.")
                    : page   ? tr("Velmora asked your web browser to open %1. If no browser page appears, copy this "
                                  "address into your browser.")
                                 .arg(name)
                             : tr("Velmora asked your web browser to open %1. If no browser page appears, click Open "
                                  "%1 Again.")
                                 .arg(name));
    waitingText->setText(checking ? tr("Checking…") : tr("Waiting for you to finish in the browser…"));
    address->setText(page ? page->toString(QUrl::FullyEncoded) : QString());
    address->setCursorPosition(0);
    addressRow->setVisible(page.has_value());
    steps->setVisible(!checking);
    reopen->setVisible(!checking);
    reopen->setEnabled(hasSignInPage(*service));
}

SignInDialog::SignInDialog(storage::SyncService *syncService, sync::ProviderKind kind, QWidget *parent)
    : QDialog(parent), service(syncService)
{
    setWindowTitle(tr("Connect %1").arg(storage::providerDisplayName(kind)));
    setMinimumWidth(540);
    auto *layout = new QVBoxLayout(this);
    auto *panel = new ProviderSignInPanel(service, kind, this);
    layout->addWidget(panel);
    connect(panel, &ProviderSignInPanel::cancelled, this, [this] {
        cancelSignIn(*service);
        reject();
    });
    // The sign-in's own callbacks report how it ended; the dialog only goes away with it.
    connect(service, &storage::SyncService::changed, this, [this] {
        if (!signInProgress(*service))
            accept();
    });
    // The address arrives after the dialog opens, and its line takes room the steps had.
    growWithContents(this);
}

SignInDialog::~SignInDialog() = default;

} // namespace velm::app
