/*
 * Maps small integer codes and fixed situations to sentences for the user, which come back
 * translated. The texts all pass through one helper with one translation context, so a sentence
 * reads the same wherever it is shown. The functions keep no state and can be called in any order;
 * the only choices made are by failure number and by the purpose of a capture request.
 */
#include "signatures/signaturetexts.h"

#include "signatures/capturerequest.h"

#include <QCoreApplication>

namespace velm::app {

namespace {

// A text without a translation comes back as written here, so a caller still gets a readable
// English sentence.
QString tr(const char *text)
{
    return QCoreApplication::translate("velm::app::SignatureService", text);
}

} // namespace

QString inkFailureText(int kind)
{
    switch (kind) {
    case 0:
        return tr("No signature found. Sign on plain white paper with a dark pen, then take the photo again.");
    case 1:
        return tr("The photo is too dark to tell the ink from the paper. Take it again on white paper in good light.");
    case 2:
        return tr("The ink is too faint. Use a darker pen, or take the photo in brighter light.");
    default:
        // An unlisted kind gives an empty string, so callers can test for it instead of showing a
        // blank message.
        return {};
    }
}

QString signFailureText(int code)
{
    switch (code) {
    case 0:
        return tr("This PDF can't be signed: Velmora couldn't read it.");
    case 1:
        return tr("This PDF is password-protected. Remove its password in another app, then attach it again to sign it.");
    case 6:
        return tr("The signature wouldn't show: the page's own content is damaged, so no signed copy was made.");
    // The signing dialog passes -1 when a failure has no kind of its own, and that lands here.
    default:
        return tr("Couldn't sign the PDF.");
    }
}

QString captureButtonText(const SignatureCaptureRequest &request)
{
    // Any purpose other than use gets the saving text.
    return request.purpose == SignatureCaptureRequest::Purpose::use ? tr("Use Signature") : tr("Save Signature");
}

QString cornersCrossText()
{
    return tr("The corners cross. Drag them so they go around the signature in order.");
}

QString signFirstText()
{
    return tr("Sign in the box first: draw with the mouse, a pen or your finger.");
}

QString photoAdviceText()
{
    return tr("Sign on plain white paper with a dark pen. Fill the frame with the signature.");
}

QString unreadablePictureText()
{
    return tr("Velmora can't read this as a picture. Choose a photo (PNG, JPEG, HEIC…), a scan or a PDF.");
}

QString signatureDeletedText()
{
    return tr("Signature deleted");
}

QString signatureReplacedText()
{
    return tr("Signature replaced");
}

QString noSignatureYetText()
{
    return tr("No signature yet");
}

QString signatureKeptText()
{
    return tr("Your signature is kept with your notes: it syncs with them and is encrypted when your notes are. "
              "It's a picture of your handwriting, not a digital signature, and it doesn't prove who signed.");
}

QString signedCopyNoteText()
{
    return tr("The signed copy is a new file; the original stays as it was. This adds a picture of your signature, "
              "not a digital signature.");
}

} // namespace velm::app
