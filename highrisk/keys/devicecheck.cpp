/*
 * Rehearses the keyring's life on the real computer with throwaway credentials and reports what an
 * observer of the secret store would see. run sets up a keyring, unlocks it with the private
 * credential twice and then with the second one, and takes a listing after each step.
 * compareListings turns two listings into report lines and a signature, and the signatures of the
 * ordinary and the destroying unlock are compared. Later steps test the replaced device keys, time
 * agreements and remove everything again. The steps must run in this order, since each comparison
 * builds on the listing before it.
 */
#include "highrisk/keys/devicecheck.h"

#include "highrisk/keys/credential.h"
#include "highrisk/keys/credentialpairs.h"
#include "highrisk/keys/keyring.h"
#include "highrisk/keys/labels.h"
#include "sealing/devicekeys.h"
#include "vault/crypto/p256.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace velm::hrsm::devicecheck {

namespace {

constexpr char checkService[] = "com.velmora.hrsm-device-check";
constexpr char bindingPrefix[] = "binding.";

QString resultWord(UnlockStatus status)
{
    switch (status) {
    case UnlockStatus::privateOpened:
        return QStringLiteral("opened the private vault");
    case UnlockStatus::otherOpened:
        return QStringLiteral("opened the other vault");
    case UnlockStatus::incorrect:
        return QStringLiteral("refused");
    case UnlockStatus::refused:
        return QStringLiteral("unavailable");
    }
    return {};
}

// Two missing times count as the same, while a missing time against a present one counts as moved.
bool sameTime(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

// The public points of the listing's device keys, by binding name.
QMap<QString, QByteArray> publicKeysOf(const std::vector<SecretInventory::Entry> &listing, DeviceBindingStore &bindings)
{
    QMap<QString, QByteArray> keys;
    for (const SecretInventory::Entry &entry : listing) {
        if (!entry.name.startsWith(QLatin1String(bindingPrefix)))
            continue;
        // sizeof counts the terminating zero, so 9 - 1 = 8 characters are cut: "binding.abc" gives
        // "abc", the name that load expects.
        const QString name = entry.name.mid(int(sizeof bindingPrefix) - 1);
        try {
            if (const BindingKey key = bindings.load(name))
                keys.insert(name, key->publicKey());
        } catch (const std::exception &) {
        }
    }
    return keys;
}

// Whether a blob the destruction replaced still makes a key that agrees on this computer.
bool oldBlobStillWorks(DeviceBindingStore &bindings, const QByteArray &blob)
{
    try {
        const QByteArray peer = seal::randomPublicPoint();
        QByteArray secret;
        // The kind of store decides how the blob is read: an opaque provider blob for TPM keys, a
        // private blob for software keys. The TPM branch opens a provider of its own, so the
        // result doesn't depend on a handle the store already holds.
        if (dynamic_cast<TpmBindingStore *>(&bindings)) {
            const auto provider = std::make_shared<const TpmBindingStore::Provider>();
            if (!provider->handle)
                return false;
            const std::shared_ptr<const TpmKey> key = tryLoadTpmKey(provider, blob);
            if (!key)
                return false;
            secret = key->agree(peer);
        } else {
            const auto key = seal::SoftwareAgreementKey::fromPrivateBlob(blob);
            if (!key)
                return false;
            secret = key->agree(peer);
        }
        // Loading isn't enough for a yes: the key must also complete an agreement with a random
        // point and give 32 bytes. An exception on the way counts as no.
        const bool works = secret.size() == 32;
        crypto::wipe(secret);
        return works;
    } catch (const std::exception &) {
        return false;
    }
}

void pause(int ms)
{
    if (ms > 0)
        QThread::msleep(ulong(ms));
}

} // namespace

// Leaves out the binding's name, so device keys share one label. Signatures can then match
// whichever device key was touched.
QString entryLabel(const QString &name)
{
    return name.startsWith(QLatin1String(bindingPrefix)) ? QStringLiteral("device key") : name;
}

QStringList listingLines(const std::vector<SecretInventory::Entry> &entries)
{
    QStringList lines{QStringLiteral("  %1 items").arg(entries.size())};
    for (const SecretInventory::Entry &entry : entries) {
        lines.append(QStringLiteral("  %1: %2 bytes, last written %3")
                         .arg(entryLabel(entry.name))
                         .arg(entry.size)
                         .arg(entry.lastWritten ? entry.lastWritten->toString(Qt::ISODateWithMs)
                                                : QStringLiteral("\u2014")));
    }
    return lines;
}

// Builds two views of the same change: lines for the reader, with sizes, and a signature for
// comparing one change with another. Entries are matched by their full names, and only the output
// uses labels.
InventoryChange compareListings(const std::vector<SecretInventory::Entry> &before,
                                const std::vector<SecretInventory::Entry> &after)
{
    InventoryChange change;
    change.lines.append(QStringLiteral("  items %1 \u2192 %2").arg(before.size()).arg(after.size()));
    change.signature.append(QStringLiteral("count %1\u2192%2").arg(before.size()).arg(after.size()));
    const auto find = [](const std::vector<SecretInventory::Entry> &in, const QString &name) {
        return std::find_if(in.cbegin(), in.cend(), [&](const SecretInventory::Entry &e) { return e.name == name; });
    };
    for (const SecretInventory::Entry &entry : after) {
        const QString label = entryLabel(entry.name);
        const auto old = find(before, entry.name);
        if (old == before.cend()) {
            change.lines.append(QStringLiteral("  %1: new").arg(label));
            change.signature.append(label + QStringLiteral(" new"));
            continue;
        }
        const QString time = sameTime(old->lastWritten, entry.lastWritten) ? QStringLiteral("same") : QStringLiteral("moved");
        const bool sameSize = old->size == entry.size;
        const QString size = sameSize ? QStringLiteral("same size")
                                      : QStringLiteral("size %1 \u2192 %2").arg(old->size).arg(entry.size);
        change.lines.append(QStringLiteral("  %1: last written %2, %3").arg(label, time, size));
        // The signature records whether the size stayed the same, not the sizes themselves. A
        // device key rewritten at equal size gives "device key moved 1"; one that grew gives
        // "device key moved 0".
        change.signature.append(QStringLiteral("%1 %2 %3").arg(label, time, sameSize ? QStringLiteral("1") : QStringLiteral("0")));
    }
    // The loop over the new listing can't see removed entries, so they are looked for from the old
    // side.
    for (const SecretInventory::Entry &entry : before) {
        if (find(after, entry.name) == after.cend()) {
            change.lines.append(QStringLiteral("  %1: gone").arg(entryLabel(entry.name)));
            change.signature.append(entryLabel(entry.name) + QStringLiteral(" gone"));
        }
    }
    // Sorted so that two signatures are equal whatever order the inventory lists its entries in.
    std::sort(change.signature.begin(), change.signature.end());
    return change;
}

// For an even count this is the upper of the two middle values: 10 times give index 5, and a
// single time gives index 0.
qsizetype medianIndex(qsizetype n)
{
    return n / 2;
}

// 20 sorted times give index 18 and 100 give index 90. With 10 it is index 9, the slowest one. The
// list must not be empty, as n = 0 would give -1.
qsizetype ninetyIndex(qsizetype n)
{
    return std::min(qsizetype(std::floor(0.9 * double(n))), n - 1);
}

// Times agreements on a key made for this purpose under a random name, so no existing binding is
// touched. The key is removed on success and on failure, and a failure becomes a report line
// instead of an exception.
QString agreementTiming(DeviceBindingStore &bindings, int count)
{
    const QString name = QStringLiteral("hrsm.timing.") + QUuid::createUuid().toString(QUuid::Id128);
    try {
        const BindingKey key = bindings.create(name);
        std::vector<double> times;
        // At least one round runs, even for a count of zero or less, so the indexes below have a
        // time to point at.
        for (int i = 0; i < std::max(count, 1); ++i) {
            // Each round gets a new point, made before the timer starts. Only the agreement itself
            // is measured.
            QByteArray seed = crypto::randomBytes(48);
            QByteArray point = crypto::p256::hashToCurve(seed, labels::credentialPointTag);
            crypto::wipe(seed);
            QElapsedTimer timer;
            timer.start();
            QByteArray secret = key->agree(point);
            // Nanoseconds to milliseconds: 2,500,000 ns is stored as 2.5 and printed as 2.50.
            times.push_back(double(timer.nsecsElapsed()) / 1'000'000.0);
            crypto::wipe(point);
            crypto::wipe(secret);
        }
        bindings.remove(name);
        std::sort(times.begin(), times.end());
        const auto n = qsizetype(times.size());
        return QStringLiteral("%1 agreement: median %2 ms, 90% under %3 ms (%4 in a row)")
            .arg(bindings.isHardware() ? QStringLiteral("TPM") : QStringLiteral("software key"))
            .arg(times[size_t(medianIndex(n))], 0, 'f', 2)
            .arg(times[size_t(ninetyIndex(n))], 0, 'f', 2)
            .arg(n);
    } catch (const std::exception &error) {
        try {
            bindings.remove(name);
        } catch (const std::exception &) {
        }
        return QStringLiteral("Agreement time: not measured (%1)").arg(QString::fromUtf8(error.what()));
    }
}

QString platformLine(bool hardware)
{
    QString line = QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion() + u')';
    if (hardware)
        return line + QStringLiteral(", ") + tpmPlatformType() + QStringLiteral(": TPM keys");
    return line + QStringLiteral(": software keys (no TPM here)");
}

Report run(SecretInventory &inventory, std::shared_ptr<DeviceBindingStore> bindings, const QString &folder,
           int agreementCount, crypto::Argon2Parameters cost, int pauseMs, std::shared_ptr<seal::LimiterClock> clock)
{
    Report report;
    report.lines.append(platformLine(bindings->isHardware()));
    // Clears what a run that stopped early may have left under the same service. A failure here is
    // ignored; the count at the end shows whether entries remain.
    try {
        inventory.removeAll();
    } catch (const std::exception &) {
    }
    QDir(folder).removeRecursively();

    // Shared without ownership: the inventory belongs to the caller.
    const std::shared_ptr<seal::SecretStore> secrets(&inventory, [](seal::SecretStore *) {});
    Keyring keyring(folder, bindings, secrets, clock, {seal::FailurePolicy::decaying, 30, 600.0},
                    std::make_shared<const LibsodiumKeyDerivation>(), cost);
    try {
        QString privateText = suggestCredential(CredentialKind::pin, {});
        QString secondText = suggestCredential(CredentialKind::pin, privateText);
        const Credential privateOne(privateText, CredentialKind::pin);
        const Credential second(secondText, CredentialKind::pin);
        privateText.fill(QChar(0));
        secondText.fill(QChar(0));
        { const ProvisionedKeys dropped = keyring.provision(privateOne, second, true); }

        const std::vector<SecretInventory::Entry> a = inventory.entries();
        report.lines.append(QStringLiteral("Throwaway setup (armed for destruction), keyring service %1:")
                                .arg(seal::secretTargetPrefix(QString::fromLatin1(checkService))));
        report.lines.append(listingLines(a));

        // One step: a pause, an unlock whose keys are dropped at once, and what the keyring shows then.
        const auto unlockStep = [&](const Credential &credential, const QString &caption,
                                    const std::vector<SecretInventory::Entry> &before,
                                    std::vector<SecretInventory::Entry> &after) {
            // The pause comes before the unlock, so that its writes get a later time than those of
            // the step before and show as moved.
            pause(pauseMs);
            const UnlockResult result = keyring.unlock(credential);
            // The unlocked keys are dropped before the listing is taken; the check needs only the
            // status and the traces in the store.
            keyring.forgetUnlocked();
            after = inventory.entries();
            InventoryChange change = compareListings(before, after);
            report.lines.append(caption + resultWord(result.status));
            report.lines.append(change.lines);
            return change;
        };
        std::vector<SecretInventory::Entry> b;
        std::vector<SecretInventory::Entry> c;
        std::vector<SecretInventory::Entry> d;
        // This first change appears in the report but isn't compared. The unlock after it is the
        // baseline, as it no longer follows directly on the setup.
        unlockStep(privateOne, QStringLiteral("First unlock after setup (private credential): "), a, b);
        const InventoryChange c2 = unlockStep(privateOne, QStringLiteral("Ordinary unlock (private credential): "), b, c);

        // The blobs and public points must be taken before the second credential is used, because
        // the destruction may replace them. They are read from the store as it stands now; the
        // setup listing only gives the names.
        QMap<QString, QByteArray> oldBlobs;
        for (const SecretInventory::Entry &entry : a) {
            if (!entry.name.startsWith(QLatin1String(bindingPrefix)))
                continue;
            if (std::optional<QByteArray> blob = inventory.read(entry.name))
                oldBlobs.insert(entry.name.mid(int(sizeof bindingPrefix) - 1), *blob);
        }
        const QMap<QString, QByteArray> p = publicKeysOf(a, *bindings);

        const InventoryChange c3 = unlockStep(second, QStringLiteral("Destroying unlock (second credential): "), c, d);
        // Matching signatures mean that the listing alone doesn't tell an ordinary unlock from a
        // destroying one: same count, same labels, same moves, and sizes kept or changed alike.
        report.lines.append(c2.signature == c3.signature
                                ? QStringLiteral("The two unlocks changed the same items and attributes: yes")
                                : QStringLiteral("The two unlocks changed the same items and attributes: NO (see above)"));

        const QMap<QString, QByteArray> q = publicKeysOf(d, *bindings);
        QStringList renewed;
        for (auto it = p.cbegin(); it != p.cend(); ++it) {
            // A key that is gone or can't be loaded any more counts as renewed too, not just one
            // with a different public point.
            if (!q.contains(it.key()) || q.value(it.key()) != it.value())
                renewed.append(it.key());
        }
        report.lines.append(QStringLiteral("Device keys renewed by the destruction: %1 of %2").arg(renewed.size()).arg(p.size()));
        for (const QString &name : renewed) {
            if (!oldBlobs.contains(name))
                continue;
            report.lines.append(QStringLiteral("The renewed key's old blob still works on this PC: ")
                                + (oldBlobStillWorks(*bindings, oldBlobs.value(name)) ? QStringLiteral("yes")
                                                                                      : QStringLiteral("no")));
        }
        for (QByteArray &blob : oldBlobs)
            crypto::wipe(blob);

        // Run outside unlockStep because only the status is of interest now: whether the private
        // credential still opens anything once the destruction is done.
        const UnlockResult r4 = keyring.unlock(privateOne);
        keyring.forgetUnlocked();
        report.lines.append(QStringLiteral("Private credential after the destruction: ") + resultWord(r4.status));

        report.lines.append(agreementTiming(*bindings, agreementCount));
        report.lines.append(QStringLiteral("This system's boot id reads: ")
                            + (clock->bootId().has_value() ? QStringLiteral("yes") : QStringLiteral("no")));
    } catch (const std::exception &error) {
        report.lines.append(QStringLiteral("Stopped: ") + QString::fromUtf8(error.what()));
    }

    keyring.erase();
    try {
        inventory.removeAll();
    } catch (const std::exception &) {
    }
    QDir(folder).removeRecursively();
    // -1 stays if the entries can't be counted, so an unreadable inventory is reported as "NOT
    // everything (-1 items)" and not taken for an empty one.
    qsizetype left = -1;
    try {
        left = qsizetype(inventory.entries().size());
    } catch (const std::exception &) {
    }
    if (left == 0 && !QDir(folder).exists())
        report.lines.append(QStringLiteral("Removed afterwards: everything"));
    else
        report.lines.append(QStringLiteral("Removed afterwards: NOT everything (%1 items)").arg(left));
    return report;
}

Report runOnThisPC(int agreementCount)
{
    // The prefix is the same for each run, which lets a later run find leftovers, while the folder
    // gets a new random name.
    const QString prefix = seal::secretTargetPrefix(QString::fromLatin1(checkService));
    CredentialInventory inventory(prefix);
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                               .filePath(QStringLiteral("Velmora-HRSMCheck-") + QUuid::createUuid().toString(QUuid::Id128));
    std::shared_ptr<DeviceBindingStore> bindings;
    try {
        // The store gets a pointer that doesn't own the inventory. The inventory is therefore
        // declared first, so that it outlives the bindings.
        bindings = makeTpmBindingStore(std::shared_ptr<seal::SecretStore>(&inventory, [](seal::SecretStore *) {}));
    } catch (const std::exception &) {
        // The probe failed, so nothing is tried with software keys instead: the report holds just
        // the system line and this message.
        return Report{{platformLine(false), QStringLiteral("No TPM Velmora can use answered: nothing was checked.")}};
    }
    // The keyring keeps whole seconds: a longer pause lets every rewrite show as moved.
    return run(inventory, std::move(bindings), folder, agreementCount, crypto::Argon2Parameters{131072, 3, 1, 19},
               1100, std::make_shared<seal::SystemLimiterClock>());
}

} // namespace velm::hrsm::devicecheck
