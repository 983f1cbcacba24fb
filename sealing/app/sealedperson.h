#pragma once

#include "sealing/app/sealingservice.h"

#include <QString>
#include <QStringList>

#include <optional>

// One recipient of a note being sent: the address as typed, the latest answer of its look-up and
// how far sending got, with the texts the send dialog shows for it.
namespace velm::app {

struct SealedPerson {
    QString address;
    std::optional<RecipientLookup> lookup;
    bool lookingUp = false;
    bool confirmed = false;
    QString file;
    bool saved = false;

    bool isFound() const;
    QString displayName() const;
    QString listName() const;
    QString statusText() const;
    bool needsConfirmation() const;
    std::optional<QString> headline() const;
    QStringList deviceLines() const;
    std::optional<QString> changeWarning() const;
    QStringList holdAndFreshness() const;
};

// Trimmed of spaces, tabs, line feeds and carriage returns at both ends, and nothing else.
QString trimAddress(const QString &text);
// "1 device" or "%1 devices".
QString deviceCountText(qsizetype count);
// Whether two answers of one look-up say the same about the person's devices and their changes.
bool sameDevices(const storage::SealingDirectory::Recipient &a, const storage::SealingDirectory::Recipient &b);

} // namespace velm::app
