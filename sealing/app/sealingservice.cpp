/*
 * Ties the signed-in account to this device's published key and to the account's device list. A
 * refresh or a finished edit leads to check(), whose worker asks the publisher for the current
 * state; its completion stores that as m_status, from which the getters answer, and emits
 * changed(). Workers use only the shared objects they captured, while members are changed in
 * completions and direct calls. m_generation is raised when the account leaves, so a result begun
 * before that is dropped. Look-ups of other people bypass all this: they block and return their
 * answer.
 */
#include "sealing/app/sealingservice.h"

#include "account/accountservice.h"
#include "sealing/sealingtext.h"
#include "sealing/app/sealedmessages.h"
#include "storage/accountclient.h"

#include <QLoggingCategory>

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace velm::app {

namespace {

Q_LOGGING_CATEGORY(velmSealed, "velm.sealed")

QString exceptionTypeName(std::exception_ptr error)
{
    // Rethrowing is the way to reach the object behind an exception_ptr. Only its type is
    // returned, so the text of what() stays out of the log.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        // Through a reference to a polymorphic class typeid gives the real type, so a
        // std::runtime_error isn't reported as std::exception.
        const char *mangled = typeid(caught).name();
        int status = 0;
        char *readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        const QString name = QString::fromLatin1(status == 0 && readable ? readable : mangled);
        // The demangler allocates with malloc, so the buffer is freed here, after the QString has
        // copied it. On failure it is null, which free accepts.
        std::free(readable);
        return name;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QString lookUpFailure(const storage::AccountError &error)
{
    // The particular details of code 2 must be tested before the bare code 2 further down, which
    // takes every other refusal. Code 1 asks for a new sign-in whatever its detail, and codes
    // other than 1 and 2 end at the unreachable text.
    if (error.code == 2 && error.detail == QLatin1String("malformed_address"))
        return QStringLiteral("That address has a character an email address can't have (an invisible one, or a "
                              "letter from another alphabet that looks like a Latin one). Type it again.");
    if (error.code == 2 && error.detail == QLatin1String("rate_limited"))
        return QStringLiteral("Too many addresses were looked up. Try again in an hour.");
    if (error.code == 1 || (error.code == 2 && error.detail == QLatin1String("unauthorized")))
        return QStringLiteral("Sign in to Velmora again to send sealed notes.");
    if (error.code == 2)
        return QStringLiteral("Your account's service refused that address.");
    return unreachableAccountText();
}

} // namespace

bool sameList(const seal::SealingDeviceList &a, const seal::SealingDeviceList &b)
{
    return a.bytes() == b.bytes() && a.signature() == b.signature();
}

QList<seal::RecipientKey> SenderLookup::deviceKeys() const
{
    QList<seal::RecipientKey> out;
    if (kind != storage::SealingDirectory::SenderListCheck::checked)
        return out;
    for (const seal::PublishedSealingKey &key : keys)
        out.append({key.id, key.agreement, key.signing});
    return out;
}

SealingService::SealingService(AccountService &account, std::shared_ptr<SealingDevice> device, QObject *parent)
    : QObject(parent), m_account(account), m_device(std::move(device))
{
    // The callbacks hold the device and not the service, so they stay valid for as long as anyone
    // holds the publisher. The identity is loaded when the publisher asks for it, not during
    // construction.
    const std::shared_ptr<SealingDevice> held = m_device;
    m_publisher = std::make_shared<storage::SealingKeyPublisher>(
        account.client(), [held] { return held->name(); }, held->pins(),
        [held] { return seal::describeIdentity(held->loadIdentity()); },
        [held](QByteArrayView message) { return held->loadIdentity().signingKey->sign(message); });
    // Publisher and directory get the same pins object, so a list pinned through one is seen by
    // the other.
    m_directory = std::make_shared<storage::SealingDirectory>(account.client(), held->pins());
    m_account.onRefresh = [this] { check(); };
    m_account.beforeSignOut = [this](std::function<void()> proceed) { leave(std::move(proceed)); };
    connect(&m_account, &AccountService::changed, this, &SealingService::accountChanged);
}

SealingService::~SealingService()
{
    // The account is only referenced and may live on, so the hooks that captured this object have
    // to go first. The workers are then waited for while the members still exist.
    m_account.onRefresh = {};
    m_account.beforeSignOut = {};
    ++m_generation;
    m_work.waitAll();
}

bool SealingService::canSend() const
{
    return !m_account.isDetached();
}

QString SealingService::cantSendText()
{
    return tr("Sending a sealed note needs a Velmora account, and this copy of Velmora has no account service.");
}

void SealingService::accountChanged()
{
    if (m_account.isSignedIn() || !m_status)
        return;
    m_status.reset();
    m_acceptedList.reset();
    m_heldBackDismissed = false;
    // A check still running carries the old number, so its completion leaves m_status empty
    // instead of bringing back the answer for the account that left.
    ++m_generation;
    emit changed();
}

std::vector<seal::PublishedSealingKey> SealingService::pendingKeys() const
{
    // Any other value of listed gives an empty result, even when the status holds pending keys.
    if (m_status && m_status->listed == 0)
        return m_status->pending;
    return {};
}

std::optional<SealingService::ChangeElsewhere> SealingService::changeElsewhere() const
{
    if (!m_status || !m_status->change)
        return std::nullopt;
    // An accepted change is hidden before the next check has confirmed it. The comparison is by
    // content, so a further change with a different list shows up again.
    if (m_acceptedList && sameList(*m_acceptedList, m_status->change->list))
        return std::nullopt;
    return m_status->change;
}

std::optional<seal::SealingDeviceList> SealingService::replacedList() const
{
    if (!m_status || !m_status->replaced || !m_status->list)
        return std::nullopt;
    if (m_acceptedList && sameList(*m_acceptedList, *m_status->list))
        return std::nullopt;
    return m_status->list;
}

bool SealingService::shouldWarnHeldBack() const
{
    // A new status doesn't undo the dismissal, so repeated checks don't bring the warning back.
    return m_status && m_status->heldBack && !m_heldBackDismissed;
}

bool SealingService::changeRemovesThisDevice(const ChangeElsewhere &change) const
{
    // The key id is known only after a first successful check; until then the answer is false.
    if (!m_ownKeyId)
        return false;
    for (const seal::PublishedSealingKey &key : change.removed) {
        if (key.id == *m_ownKeyId)
            return true;
    }
    return false;
}

QString SealingService::changedListMessage(const ChangeElsewhere &change) const
{
    return storage::describeChangeElsewhere(change, m_ownKeyId, QStringLiteral("PC"), deviceDisplayName);
}

std::optional<QString> SealingService::ownEmail() const
{
    if (!m_account.isSignedIn() || !m_account.account())
        return std::nullopt;
    return seal::normalizeEmail(m_account.account()->email);
}

std::optional<std::pair<QString, std::vector<seal::PublishedSealingKey>>> SealingService::ownDevices() const
{
    if (!m_status || !m_status->list)
        return std::nullopt;
    const std::optional<QString> email = ownEmail();
    if (!email)
        return std::nullopt;
    return std::make_pair(*email, m_status->list->keys());
}

void SealingService::check()
{
    if (!m_account.isSignedIn() || m_account.isDetached())
        return;
    // One check runs at a time, and calls made meanwhile are merged: three of them lead to one
    // further run, not three. That run is needed because the current one may have read the list
    // before the edit that asked for it.
    if (m_checking) {
        m_checkAgain = true;
        return;
    }
    m_checking = true;
    const int generation = m_generation;
    const std::shared_ptr<SealingDevice> device = m_device;
    const std::shared_ptr<storage::SealingKeyPublisher> publisher = m_publisher;
    m_work.run(
        [this, device, publisher, generation]() -> storage::BackgroundWork::Completion {
            try {
                // Pruning is housekeeping, so its failure must not keep the key from being
                // published.
                device->limiter()->prune();
            } catch (const std::exception &) {
                // Old wrong-PIN records wait for the next check.
            }
            // This makes the keys on first use. If it throws, the publisher isn't called and the
            // error callback below takes over.
            const seal::SealingIdentity identity = device->loadIdentity();
            Status result = publisher->check();
            const int storage = identity.storage;
            const QString id = seal::toBase64Url(identity.id);
            return [this, result = std::move(result), storage, id, generation] {
                m_checking = false;
                // The storage kind and key id belong to the device, not the account, so they are
                // kept even when the status itself turns out to be stale.
                m_keyStorage = storage;
                m_ownKeyId = id;
                if (m_generation == generation) {
                    m_status = result;
                    if (result.publication == 0)
                        qCInfo(velmSealed, "SEALING_KEY_PUBLISHED");
                }
                checkEnded();
            };
        },
        [this](std::exception_ptr error) {
            // The flag is cleared before checkEnded(), which could not start the waiting run
            // otherwise. m_status keeps its earlier value after a failure.
            m_checking = false;
            qCInfo(velmSealed, "SEALING_KEY_NOT_PUBLISHED %s", qUtf8Printable(exceptionTypeName(error)));
            checkEnded();
        });
}

void SealingService::checkEnded()
{
    emit changed();
    if (m_checkAgain) {
        // Cleared before the call, or each finished check would start another without end.
        m_checkAgain = false;
        check();
    }
}

void SealingService::changeList(const QString &failure, std::function<void(storage::SealingKeyPublisher &)> edit)
{
    const std::shared_ptr<storage::SealingKeyPublisher> publisher = m_publisher;
    // The edit runs on a worker, so it must own what it uses; the callers below capture keys and
    // changes by value. Success isn't announced by itself: the check that follows brings the new
    // status.
    m_work.run(
        [this, publisher, edit = std::move(edit)]() -> storage::BackgroundWork::Completion {
            edit(*publisher);
            return [this] { check(); };
        },
        [this, failure](std::exception_ptr) {
            // The texts join into one message, such as "The device couldn't be approved. Try again
            // in Settings › Account." The check runs after a failure too, so that the windows show
            // the list as it now stands.
            emit failed(failure + QStringLiteral(" Try again in Settings \u203a Account."));
            check();
        });
}

void SealingService::approve(const seal::PublishedSealingKey &key)
{
    changeList(QStringLiteral("The device couldn't be approved."),
               [key](storage::SealingKeyPublisher &publisher) { publisher.approve(key); });
}

void SealingService::remove(const seal::PublishedSealingKey &key)
{
    changeList(QStringLiteral("The device couldn't be removed from your account."),
               [key](storage::SealingKeyPublisher &publisher) { publisher.remove(key); });
}

void SealingService::rejectChange()
{
    // This goes through the filtered getter, so a change the user has already accepted can no
    // longer be rejected.
    const std::optional<ChangeElsewhere> change = changeElsewhere();
    if (!change)
        return;
    changeList(QStringLiteral("Your device list couldn't be changed."),
               [change = *change](storage::SealingKeyPublisher &publisher) { publisher.reject(change); });
}

void SealingService::startNewList()
{
    changeList(QStringLiteral("A new device list couldn't be started."),
               [](storage::SealingKeyPublisher &publisher) { publisher.startOver(); });
}

void SealingService::accept(const seal::SealingDeviceList &list)
{
    // The order matters: the accepted list hides the notice by the time changed() is emitted, and
    // the pin is in place before check() looks at the list again. Pinning happens on the calling
    // thread, not on a worker.
    m_acceptedList = list;
    m_publisher->pinOwnList(list);
    emit changed();
    check();
}

void SealingService::acceptChange()
{
    if (const std::optional<ChangeElsewhere> change = changeElsewhere())
        accept(change->list);
}

void SealingService::acceptReplacement()
{
    if (const std::optional<seal::SealingDeviceList> list = replacedList())
        accept(*list);
}

void SealingService::dismissHeldBack()
{
    m_heldBackDismissed = true;
    emit changed();
}

void SealingService::leave(std::function<void()> proceed)
{
    // As in accountChanged, a check already under way must not put its status back during the
    // sign-out.
    ++m_generation;
    m_status.reset();
    // The account service also runs it after its own wait: whichever comes first goes on.
    auto once = std::make_shared<std::function<void()>>(std::move(proceed));
    auto runOnce = [once] {
        // The function is taken out before it runs, so a call made from inside it, or a later one,
        // finds nothing left to do.
        if (*once)
            std::exchange(*once, {})();
    };
    const std::shared_ptr<SealingDevice> device = m_device;
    const std::shared_ptr<storage::SealingKeyPublisher> publisher = m_publisher;
    m_work.run(
        [device, publisher, runOnce]() -> storage::BackgroundWork::Completion {
            // existingIdentity() and not loadIdentity(): signing out must not create keys, and a
            // device without an identity has no key to take off the list.
            if (const std::optional<seal::SealingIdentity> identity = device->existingIdentity())
                publisher->leave(seal::toBase64Url(identity->id));
            return runOnce;
        },
        [runOnce](std::exception_ptr) {
            // Failing to remove the key is only logged; the sign-out goes on regardless.
            qCInfo(velmSealed, "SEALING_KEY_NOT_REMOVED");
            runOnce();
        });
}

RecipientLookup SealingService::lookUp(const QString &address, bool refresh)
{
    RecipientLookup out;
    try {
        std::optional<storage::SealingDirectory::Recipient> person = m_directory->lookUp(address, refresh);
        // No person is a proper answer, not a failure, so it gets its own kind and no message.
        if (!person) {
            out.kind = RecipientLookup::noSealingAccount;
            return out;
        }
        person->name = seal::displayText(person->name, 200);
        out.kind = RecipientLookup::found;
        out.person = std::move(person);
    } catch (const storage::AccountError &error) {
        // An AccountError carries the code and detail that choose the text. Other exceptions say
        // nothing the user could act on, so they get the general one.
        out.kind = RecipientLookup::failed;
        out.message = lookUpFailure(error);
    } catch (const std::exception &) {
        out.kind = RecipientLookup::failed;
        out.message = unreachableAccountText();
    }
    return out;
}

SenderLookup SealingService::checkSender(const QString &email, const QString &keyText)
{
    SenderLookup out;
    if (!m_account.client()->account())
        return out;
    const storage::SealingDirectory::SenderListCheck check = m_directory->checkSender(email, keyText);
    out.kind = check.result;
    // Details are copied only from a completed check. For the other results name, address and keys
    // stay empty, so nothing unverified can be shown as the sender's.
    if (check.result == storage::SealingDirectory::SenderListCheck::checked) {
        out.email = check.email;
        out.name = check.name;
        out.keys = check.keys;
        out.notes = check.notes;
        out.listReplaced = check.change.kind == seal::DeviceListChange::replaced;
    }
    return out;
}

std::optional<QString> SealingService::safetyNumber(const QString &address)
{
    // The own side comes from the last status and isn't fetched here, so there is no number while
    // signed out or before a list is known.
    const std::optional<std::pair<QString, std::vector<seal::PublishedSealingKey>>> own = ownDevices();
    if (!own)
        return std::nullopt;
    return m_directory->safetyNumber(own->first, own->second, address);
}

void SealingService::showForScreenshots(const Status &status, int keyStorage, const QString &keyId)
{
    // Sets what a check would have set, without starting one; a later check replaces it.
    m_status = status;
    m_keyStorage = keyStorage;
    m_ownKeyId = keyId;
    emit changed();
}

} // namespace velm::app
