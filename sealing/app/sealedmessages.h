#pragma once

#include "sealing/devicelist.h"
#include "sealing/sealedpin.h"

#include <QString>

#include <exception>

// The texts sealed notes show: fixed sentences, why a send failed, PIN rules and waits, notices
// about the account's own devices. Plain functions for any thread, built in code as they stand.
namespace velm::app {

QString addedHeadingText();
QString notOnListText();
QString senderCheckNoteText();
QString encryptedNoteText();
QString senderMismatchText();
QString incorrectPinText();
QString mailSubjectText();
QString mailBodyText();
QString noSealingAccountText();
QString notForThisDeviceText();
QString enterPinText();
QString receivedHeadingText();
QString refusedSenderText();
QString noKeyStoreText();
QString unreadableNoteText();
QString pinAdviceText();
// The account service can't be reached.
QString unreachableAccountText();

// A device's or person's name as the notices show it: display form, at most 64 graphemes.
QString deviceDisplayName(const QString &name);

QString pinProblemText(seal::PinProblem problem);
QString pinLockoutText(double seconds);
QString sendFailureText(std::exception_ptr error);
QString pendingDeviceMessage(const seal::PublishedSealingKey &key);
QString replacedListMessage(const seal::SealingDeviceList &list);

} // namespace velm::app
