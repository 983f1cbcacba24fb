/*
 * Lets the user add another device by showing a pairing key as a QR code for a limited time. The
 * hooks do the outside work; the dialog keeps the state (shown, busy, error, expiry), and build()
 * makes the whole page anew from it. showCode() gets the key, draws it, starts the expiry timer
 * and has the change synced. Whether the window ends through done() or its destructor,
 * revokeOnce() then takes a shown key back.
 */
#include "vault/session/pairdevicedialog.h"

#include "platform/clocktime.h"
#include "platform/windowcapture.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/qr/qrencoder.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velm::app {

QImage qrImage(const QString &text, int moduleSize)
{
    const QByteArray bytes = text.toUtf8();
    const std::optional<qr::QrCode> code = qr::encode(bytes, qr::ErrorCorrection::Medium);
    if (!code || moduleSize <= 0)
        return {};
    const int n = code->size;
    // Four white modules on each side make the 8. A code of 21 modules at 4 pixels each gives an
    // image 116 pixels wide, and its first module is drawn at pixel 16.
    QImage image((n + 8) * moduleSize, (n + 8) * moduleSize, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            if (code->isDark(c, r))
                painter.fillRect((4 + c) * moduleSize, (4 + r) * moduleSize, moduleSize, moduleSize, Qt::black);
        }
    }
    return image;
}

PairDeviceDialog::PairDeviceDialog(Hooks givenHooks, QWidget *parent) : QDialog(parent), hooks(std::move(givenHooks))
{
    expiryTimer = new QTimer(this);
    expiryTimer->setSingleShot(true);
    // A coarse timer may fire up to 5% late, which for the hour-long cap would leave the pairing key
    // shown and valid minutes past its expiry.
    expiryTimer->setTimerType(Qt::PreciseTimer);
    connect(expiryTimer, &QTimer::timeout, this, &QDialog::accept);
    setWindowTitle(tr("Add iPhone or iPad"));
    setObjectName(QStringLiteral("pairDevice"));
    setFixedSize(560, 400);
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    build();
}

PairDeviceDialog::~PairDeviceDialog()
{
    // Covers a dialog destroyed without passing through done(); after done() this does nothing.
    revokeOnce();
}

void PairDeviceDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    platform::excludeFromCapture(this);
}

void PairDeviceDialog::build()
{
    // build() can run inside the click of a button on the old page, as it does from showCode(), so
    // that page is hidden now and deleted only when control is back in the event loop. Deleting it
    // here would destroy the button while it is still emitting.
    if (content) {
        content->hide();
        content->deleteLater();
    }
    content = new QWidget(this);
    auto *page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(12);
    layout->addWidget(content);

    auto *heading = new QLabel(tr("Add iPhone or iPad"), content);
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    page->addWidget(heading);

    const QString service = hooks.serviceName.isEmpty() ? tr("your cloud service") : hooks.serviceName;
    auto plain = [this](const QString &text) {
        auto *label = new QLabel(text, content);
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    if (!shown || qr.isNull()) {
        page->addWidget(plain(tr("Your iPhone or iPad joins your encrypted notes through %1, with a code from this PC "
                                 "instead of the passphrase. Connect it to %1 first (Settings › Storage & Sync on the "
                                 "phone).")
                                  .arg(service)));
    } else {
        auto *row = new QHBoxLayout;
        row->setSpacing(18);
        auto *code = new QLabel(content);
        code->setObjectName(QStringLiteral("pairingCode"));
        // The image, white margin included, is scaled to 200 pixels. Nearest-neighbour scaling
        // keeps the modules pure black and white, where smoothing would blur their edges: a
        // 29-module code, 296 pixels wide at 8 per module, ends at about 5.4 pixels a module.
        code->setPixmap(QPixmap::fromImage(qr.scaled(200, 200, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
        code->setFixedSize(200, 200);
        code->setAccessibleName(tr("Pairing code"));
        row->addWidget(code, 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->addWidget(plain(tr("On your iPhone or iPad, open Velmora › Settings › Storage & Sync › Join Encrypted "
                                   "Notes, and tap Scan Code on Your Mac: it reads this PC's code too.")));
        if (expiry) {
            QLabel *until = plain(tr("The code works until %1, or until you close this window.")
                                      .arg(platform::shortTime(QDateTime::fromMSecsSinceEpoch(*expiry).time(),
                                                               QLocale::system())));
            until->setEnabled(false);
            column->addWidget(until);
        }
        column->addStretch();
        row->addLayout(column, 1);
        page->addLayout(row);
    }
    QLabel *warning = plain(tr("The code unlocks your notes like your recovery key: anyone who sees it and can read your "
                               "%1 (its file history too) could open them, even after it stops working here. Show it "
                               "only to your own device; don't photograph it or share your screen.")
                                .arg(service));
    warning->setEnabled(false);
    page->addWidget(warning);
    if (!error.isEmpty()) {
        QLabel *errorLabel = plain(error);
        errorLabel->setObjectName(QStringLiteral("pairingError"));
        QPalette palette = errorLabel->palette();
        palette.setColor(QPalette::All, QPalette::WindowText, QColor(196, 43, 28));
        errorLabel->setPalette(palette);
        page->addWidget(errorLabel);
    }
    page->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    if (shown) {
        auto *doneButton = new QPushButton(tr("Done"), content);
        doneButton->setDefault(true);
        connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);
        buttons->addWidget(doneButton);
    } else {
        auto *cancel = new QPushButton(tr("Cancel"), content);
        cancel->setAutoDefault(false);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        auto *show = new QPushButton(busy ? tr("Preparing…") : tr("Show Code"), content);
        show->setObjectName(QStringLiteral("pairingShow"));
        show->setDefault(true);
        show->setEnabled(!busy);
        connect(show, &QPushButton::clicked, this, &PairDeviceDialog::showCode);
        buttons->addWidget(cancel);
        buttons->addWidget(show);
    }
    page->addLayout(buttons);
    // Shown now, not at the layout's next pass: the new page replaces the old one at once.
    content->show();
}

void PairDeviceDialog::showCode()
{
    // One dialog makes one key at most: after a failure shown is still false and the user may try
    // again, after a success it stays true.
    if (busy || shown)
        return;
    busy = true;
    error.clear();
    build();
    std::optional<crypto::RecoveryKey> key;
    try {
        // A missing hook takes the same way out as a failed save, through the std::exception
        // handler below.
        if (!hooks.newKey)
            throw std::runtime_error("no key maker");
        key = hooks.newKey();
    } catch (const crypto::CryptoError &failure) {
        busy = false;
        error = failure.kind() == crypto::CryptoError::Malformed
                    ? tr("Another device is being added right now. Try again in a few minutes.")
                    : tr("Velmora couldn't save the pairing key (is the disk full?). Try again in a moment.");
        build();
        return;
    } catch (const std::exception &) {
        busy = false;
        error = tr("Velmora couldn't save the pairing key (is the disk full?). Try again in a moment.");
        build();
        return;
    }
    // Set as soon as the key exists and before any later step can fail, since revokeOnce() does
    // nothing while shown is false.
    shown = true;
    QString code = crypto::pairingCode(key->view());
    qr = qrImage(code, 8);
    code.fill(u'\0');
    key.reset();
    expiry = hooks.expiresAt ? hooks.expiresAt() : std::nullopt;
    if (expiry) {
        // The time left is held between 0 and an hour: 10 minutes ahead gives 600000 ms, two hours
        // ahead 3600000, and an expiry already past gives 0, so the window closes at the event
        // loop's next turn. The bound also keeps the value within an int.
        const qint64 left = std::clamp<qint64>(*expiry - QDateTime::currentMSecsSinceEpoch(), 0, 3600000);
        expiryTimer->start(int(left));
    }
    if (hooks.publish) {
        // The sync may report after the dialog is gone; the guarded pointer is then null and the
        // report is dropped. The code isn't held back for the sync: the build() at the end shows
        // it at once, and a report of failure adds its text to the page.
        QPointer<PairDeviceDialog> guard(this);
        hooks.publish([guard](const QString &text) {
            if (!guard)
                return;
            guard->busy = false;
            guard->error = text;
            guard->build();
        });
    } else {
        busy = false;
    }
    build();
}

void PairDeviceDialog::revokeOnce()
{
    if (!shown || revoked)
        return;
    // Set before the hook is called, so that neither a failing hook nor the destructor after
    // done() leads to a second call.
    revoked = true;
    expiryTimer->stop();
    if (hooks.revoke) {
        try {
            hooks.revoke();
        } catch (const std::exception &) {
            // The session's pairing check removes the slot once it expired.
        }
    }
}

void PairDeviceDialog::done(int result)
{
    // The Done and Cancel buttons, Escape, the window's close and the expiry timer all end here,
    // through accept() or reject().
    revokeOnce();
    QDialog::done(result);
}

} // namespace velm::app
