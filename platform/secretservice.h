#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The desktop's Secret Service (through libsecret), the one place the program keeps secrets outside
// its data folder. Entries are named by a target text and hold bytes. A call stops waiting after
// 30 s, so an unlock prompt nobody answers ends as a failure instead of a hang; the prompt itself is
// never cancelled and stays up for the user.
namespace velm::platform::secrets {

// The error a write fails with when there is no session bus, no Secret Service on it, or the
// keyring stayed locked: the code Windows gives for a logon session without a credential store,
// which is what the callers log.
constexpr quint32 noCredentialStore = 1312;

// Whether a Secret Service answers on the session bus. Without a session bus nothing is started
// to find out.
bool available();

// The entry's bytes; nothing when it is missing or can't be read.
std::optional<QByteArray> read(const QString &target);
// A read that tells a missing entry (no value) from a service that did not answer (failed): no
// session bus, no Secret Service on it, a keyring that stayed locked.
struct Lookup {
    std::optional<QByteArray> value;
    bool failed = false;
};
Lookup lookup(const QString &target);
// Creates or replaces the entry in one step: a reader sees the old bytes or the new ones. Every
// write moves the entry's last-written time, also one of the bytes already there, so the keyring
// can't tell a rewrite from a change by its times.
bool write(const QString &target, const QByteArray &bytes);
// Best effort.
void remove(const QString &target);
// True when the entry is gone afterwards, also when there was none; false when the service did not
// answer.
bool erase(const QString &target);
// Targets of the program's entries that start with the prefix (case-sensitive), sorted.
QStringList list(const QString &prefix);

// One entry as the keyring lists it: its target, the length of its value and when it was last
// written (whole seconds, as the Secret Service keeps it; empty when the service gives none).
struct Item {
    QString target;
    qint64 size = 0;
    std::optional<QDateTime> modified;
};
// The entries whose targets start with the prefix (case-sensitive), sorted by target; nothing when
// the service did not answer. Each value is read for its length and wiped at once.
std::optional<QList<Item>> items(const QString &prefix);

} // namespace velm::platform::secrets
