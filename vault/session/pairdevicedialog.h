#pragma once

#include "vault/crypto/recoverykey.h"

#include <QDialog>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

class QTimer;
class QVBoxLayout;

namespace velm::app {

// "Add iPhone or iPad": a short-lived pairing key shown as a QR code, kept out of screen captures,
// published to the storage, and revoked when the window closes.
class PairDeviceDialog : public QDialog {
    Q_OBJECT
public:
    struct Hooks {
        // Makes the pairing slot and returns its key.
        std::function<crypto::RecoveryKey()> newKey;
        std::function<void()> revoke;
        std::function<std::optional<qint64>()> expiresAt;
        // Syncs the changed manifest; later calls the function with a text to show, empty when
        // all went well.
        std::function<void(std::function<void(const QString &)>)> publish;
        QString serviceName;
    };

    PairDeviceDialog(Hooks hooks, QWidget *parent);
    ~PairDeviceDialog() override;

    void showCode();
    void done(int result) override;

    // For tests and the screenshot harness.
    const QImage &codeImage() const { return qr; }
    QTimer *expiryTimerForTests() const { return expiryTimer; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    void revokeOnce();

    Hooks hooks;
    bool shown = false;
    bool busy = false;
    bool revoked = false;
    QString error;
    QImage qr;
    std::optional<qint64> expiry;
    QVBoxLayout *layout = nullptr;
    QWidget *content = nullptr;
    QTimer *expiryTimer = nullptr;
};

// The text's QR code at level M: black modules of the given size in pixels with a quiet zone of
// four modules, on white. Null when the text doesn't fit.
QImage qrImage(const QString &text, int moduleSize);

} // namespace velm::app
