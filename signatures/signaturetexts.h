#pragma once

#include <QString>

// The sentences that the signature code shows in more than one place, translated in the service's
// context so that every window says them the same way.
namespace velm::app {

struct SignatureCaptureRequest;

// For the kinds of ink extraction failure (no ink, too dark, too faint); empty for any other.
QString inkFailureText(int kind);
// For the codes of PDF signing failures (unreadable, password-protected); a general text otherwise.
QString signFailureText(int code);
// The capture dialog's accept button.
QString captureButtonText(const SignatureCaptureRequest &request);

QString cornersCrossText();
QString signFirstText();
QString photoAdviceText();
QString unreadablePictureText();
QString signatureDeletedText();
QString signatureReplacedText();
QString noSignatureYetText();
QString signatureKeptText();
QString signedCopyNoteText();

} // namespace velm::app
