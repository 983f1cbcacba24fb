#pragma once

#include "sealing/app/sealingdevice.h"
#include "sealing/sealedfile.h"
#include "sealing/sealingdirectory.h"
#include "sealing/sealingkeypublisher.h"
#include "storage/backgroundwork.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velm::app {

class AccountService;

// What a recipient's address came to.
struct RecipientLookup {
    enum Kind : int { found = 0, noSealingAccount = 1, failed = 2 };
    int kind = failed;
    // For found: its name in display form, at most 200 graphemes.
    std::optional<storage::SealingDirectory::Recipient> person;
    // For failed: ready to show.
    QString message;
};

// How far a received note's sender was checked against the sender's published list.
struct SenderLookup {
    // The directory's result: 0 checked, 1 no list, 2 unavailable (also when signed out), 3 refused.
    int kind = storage::SealingDirectory::SenderListCheck::unavailable;
    QString email;
    QString name;
    std::vector<seal::PublishedSealingKey> keys;
    bool listReplaced = false;
    std::vector<storage::SealingDirectory::SenderNote> notes;

    // The listed devices as the sender check wants them; empty unless checked.
    QList<seal::RecipientKey> deviceKeys() const;
};

// The one object through which the windows use sealed notes. It keeps this device's key published
// while an account is signed in, follows the account's sign-out, carries out the user's decisions
// about the account's device list and looks up recipients and senders. Its state lives on the GUI
// thread; everything that needs the network or the key store runs on "Velmora account" threads and
// reports back through changed() and failed().
class SealingService : public QObject {
    Q_OBJECT
public:
    using Status = storage::SealingKeyPublisher::Status;
    using ChangeElsewhere = storage::SealingKeyPublisher::ChangeElsewhere;

    SealingService(AccountService &account, std::shared_ptr<SealingDevice> device, QObject *parent = nullptr);
    ~SealingService() override;

    const std::optional<Status> &status() const { return m_status; }
    bool isChecking() const { return m_checking; }
    std::optional<int> keyStorage() const { return m_keyStorage; }
    const std::optional<QString> &ownKeyId() const { return m_ownKeyId; }
    const std::shared_ptr<SealingDevice> &device() const { return m_device; }
    // The account the service follows; the windows read who is signed in from it.
    AccountService &account() const { return m_account; }
    // Whether this copy can send sealed notes at all: sending needs the account's service, which a
    // copy without one lacks. Opening a note sealed to this PC doesn't.
    bool canSend() const;
    // Why it can't, in a sentence.
    static QString cantSendText();
    const std::shared_ptr<storage::SealingKeyPublisher> &publisher() const { return m_publisher; }
    const std::shared_ptr<storage::SealingDirectory> &directory() const { return m_directory; }

    // Devices asking to join, while this device is on the list and so can approve them.
    std::vector<seal::PublishedSealingKey> pendingKeys() const;
    std::optional<ChangeElsewhere> changeElsewhere() const;
    std::optional<seal::SealingDeviceList> replacedList() const;
    bool shouldWarnHeldBack() const;
    bool changeRemovesThisDevice(const ChangeElsewhere &change) const;
    QString changedListMessage(const ChangeElsewhere &change) const;
    // The signed-in account's normalised address and its listed devices, once a list is known.
    std::optional<std::pair<QString, std::vector<seal::PublishedSealingKey>>> ownDevices() const;

    // Each returns at once; the outcome comes back through the signals.
    void check();
    void approve(const seal::PublishedSealingKey &key);
    void remove(const seal::PublishedSealingKey &key);
    void rejectChange();
    void startNewList();
    // "It Was Me": hides the notice at once and pins the list.
    void acceptChange();
    void acceptReplacement();
    void dismissHeldBack();

    // Blocking: for the dialogs' own worker threads.
    RecipientLookup lookUp(const QString &address, bool refresh);
    SenderLookup checkSender(const QString &email, const QString &keyText);
    // From the pinned lists alone, on the GUI thread.
    std::optional<QString> safetyNumber(const QString &address);

    // The screenshot harness's fixed state.
    void showForScreenshots(const Status &status, int keyStorage, const QString &keyId);

    // The worker threads started and not yet cleaned up, for tests.
    int runningWork() const { return m_work.running(); }

signals:
    void changed();
    void failed(const QString &text);

private:
    void leave(std::function<void()> proceed);
    void changeList(const QString &failure, std::function<void(storage::SealingKeyPublisher &)> edit);
    void accountChanged();
    void accept(const seal::SealingDeviceList &list);
    void checkEnded();
    std::optional<QString> ownEmail() const;

    AccountService &m_account;
    std::shared_ptr<SealingDevice> m_device;
    std::shared_ptr<storage::SealingKeyPublisher> m_publisher;
    std::shared_ptr<storage::SealingDirectory> m_directory;
    std::optional<Status> m_status;
    std::optional<seal::SealingDeviceList> m_acceptedList;
    bool m_heldBackDismissed = false;
    bool m_checking = false;
    bool m_checkAgain = false;
    std::optional<int> m_keyStorage;
    std::optional<QString> m_ownKeyId;
    int m_generation = 0;
    storage::BackgroundWork m_work{this};
};

// Two lists are the same list when their bytes and their signatures are equal.
bool sameList(const seal::SealingDeviceList &a, const seal::SealingDeviceList &b);

} // namespace velm::app
