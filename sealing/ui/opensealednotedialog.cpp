/*
 * Takes one sealed note from file to library as a state machine whose pages are drawn from
 * m_stage. The constructor draws the reading page and starts a background parse, which ends on a
 * notice or stores m_file and m_identity and asks for the PIN. unlock() hands copies of both to
 * the worker, and the result returns through opened() or openFailed(). opened() judges the sender,
 * fills m_arrival and goes straight on to addNote(). A wrong PIN leads back to the PIN page, and a
 * failed add can be repeated from m_arrival without asking for it again.
 */
#include "sealing/ui/opensealednotedialog.h"

#include "account/accountservice.h"
#include "platform/labels.h"
#include "sealing/app/sealedmessages.h"
#include "sealing/sealednoteerror.h"
#include "sealing/sealedpin.h"
#include "sealing/sealingkeypublisher.h"
#include "sealing/ui/pinboxes.h"

#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::app {

namespace {

QString newerVersionText()
{
    return QStringLiteral("This note was sealed by a newer version of Velmora. Update Velmora to open it.");
}

QLabel *centred(QLabel *label)
{
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

QByteArray readSealedNoteFile(const QString &fileName)
{
    QFile file(fileName);
    // Checked before opening, so an oversized file is refused without being read. A file that
    // doesn't exist measures 0 here and passes, then fails at the open below and is reported as
    // malformed.
    if (QFileInfo(fileName).size() > seal::maxSealedFileSize)
        throw seal::SealedNoteError(seal::SealedNoteError::TooLarge);
    if (!file.open(QIODevice::ReadOnly))
        throw seal::SealedNoteError(seal::SealedNoteError::Malformed);
    // The file may have grown since it was measured: the read stops one byte past the limit,
    // which the parse refuses.
    return seal::readSealedBytes(file);
}

OpenSealedNoteDialog::OpenSealedNoteDialog(SealingService &service, store::Library *library, const QString &fileName,
                                           const std::optional<QByteArray> &bytes, QWidget *parent)
    : QDialog(parent), m_service(&service), m_library(library), m_fileName(fileName)
{
    setWindowTitle(tr("Sealed Note"));
    setObjectName(QStringLiteral("openSealedNote"));
    setFixedWidth(500);
    setMinimumHeight(420);
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(24, 20, 24, 18);
    // rebuild() adds the page to m_outer, so the layout has to exist by now. The reading page is
    // drawn before the work starts, and the completion later replaces it.
    rebuild();
    start(bytes);
}

OpenSealedNoteDialog::~OpenSealedNoteDialog()
{
    // The worker uses the service through a plain pointer and its completions capture this, so the
    // wait comes first, while every member still exists.
    m_work.waitAll();
}

void OpenSealedNoteDialog::setStage(int stage)
{
    m_stage = stage;
    rebuild();
}

void OpenSealedNoteDialog::start(const std::optional<QByteArray> &bytes)
{
    const QString fileName = m_fileName;
    // The worker gets copies of the file name, the bytes and the shared device pointer, so it
    // reads no member of the dialog. Members change only in the returned completion, which also
    // touches widgets and so belongs to the GUI thread.
    const std::shared_ptr<SealingDevice> device = m_service->device();
    m_work.run(
        [this, fileName, bytes, device]() -> storage::BackgroundWork::Completion {
            std::optional<seal::SealedFile> file;
            try {
                // Reading and parsing share this try, so a file that is too large, can't be opened
                // or is malformed ends on the same unreadable page; an unsupported one gets the
                // update text there.
                file = seal::SealedFile::parse(bytes ? *bytes : readSealedNoteFile(fileName));
            } catch (const seal::SealedNoteError &error) {
                const QString text =
                    error.kind() == seal::SealedNoteError::Unsupported ? newerVersionText() : unreadableNoteText();
                return [this, text] {
                    m_message = text;
                    setStage(unreadable);
                };
            }
            try {
                device->limiter()->prune();
            } catch (...) {
                // Old records only cost space; the note opens all the same.
            }
            // A throw from this call or from findSlot() reaches the second callback and shows the
            // key store message. Having no identity isn't an error: it leads to the same page as
            // an identity with no slot in this file.
            std::optional<seal::SealingIdentity> identity = device->existingIdentity();
            if (identity && file->findSlot(*identity)) {
                // Stays empty when the limiter can't be read, and the PIN page then opens without
                // a lockout text.
                std::optional<double> wait;
                try {
                    wait = device->limiter()->waitFor(file->fileId);
                } catch (...) {
                    // The attempt itself is counted and checked again when the PIN is tried.
                }
                // mutable, because captured values are const otherwise and std::move would quietly
                // copy the file and the identity.
                return [this, file = std::move(*file), identity = std::move(*identity), wait]() mutable {
                    m_file = std::move(file);
                    m_identity = std::move(identity);
                    if (wait && *wait > 0)
                        m_pinMessage = pinLockoutText(*wait);
                    setStage(needsPin);
                };
            }
            return [this, file = std::move(*file)]() mutable {
                m_file = std::move(file);
                m_message = notForThisDeviceText();
                setStage(notForThisDevice);
            };
        },
        [this](std::exception_ptr) {
            m_message = noKeyStoreText();
            setStage(keysUnavailable);
        });
}

void OpenSealedNoteDialog::unlock()
{
    // Enter in the PIN boxes comes here with any number of digits, and unlock() is public, so the
    // conditions are checked here and not left to the button. Requiring needsPin also stops a
    // second attempt while one is running, as the stage is then opening.
    if (m_stage != needsPin || !m_pinBoxes || !seal::isPinText(m_pinBoxes->digits()) || !m_file || !m_identity ||
        !m_service)
        return;
    // Copied before clear(), which empties the string that digits() refers to. setStage() then
    // replaces the boxes, so m_pinBoxes points to a different widget after it.
    QString pin = m_pinBoxes->digits();
    m_pinBoxes->clear();
    m_pinMessage.clear();
    setStage(opening);
    SealingService *service = m_service;
    // File and identity are copied rather than moved: after a wrong PIN the next attempt needs
    // m_file and m_identity again.
    m_work.run(
        [this, file = *m_file, identity = *m_identity, pin, device = m_service->device(),
         service]() -> storage::BackgroundWork::Completion {
            // The sender's address and key come out of the opened note, so the lookup has to be
            // second. Both run on the worker, and a throw from either ends in openFailed().
            seal::SealedFile::Opened opened = file.open(identity, pin, *device->limiter());
            SenderLookup sender = service->checkSender(opened.sender.email, opened.sender.key);
            return [this, opened = std::move(opened), sender = std::move(sender)] { this->opened(opened, sender); };
        },
        [this](std::exception_ptr error) { openFailed(error); });
    // The work holds its own copy; this one goes now.
    pin.fill(QLatin1Char('0'));
}

void OpenSealedNoteDialog::opened(const seal::SealedFile::Opened &opened, const SenderLookup &sender)
{
    // A failed check ends here, before the note's content is looked at. An unavailable one
    // doesn't: it goes on to verifySender(), and serviceReached records it.
    if (sender.kind == storage::SealingDirectory::SenderListCheck::failed) {
        m_message = refusedSenderText();
        setStage(failed);
        return;
    }
    // Only notVerified stops the note. Other results than verified are let through and carried in
    // senderCheck, and the result page then shows the sender in the warning colour.
    const seal::SenderCheck check = seal::verifySender(opened, sender.deviceKeys());
    if (check == seal::SenderCheck::notVerified) {
        m_message = senderMismatchText();
        setStage(failed);
        return;
    }
    std::optional<doc::Node> document = sealedDocument(opened.note);
    if (!document) {
        m_message = QStringLiteral(
            "This note was made with a newer version of Velmora, or is damaged. Update Velmora to open it.");
        setStage(failed);
        return;
    }
    SealedArrival arrival;
    arrival.opened = std::make_shared<const seal::SealedFile::Opened>(opened);
    arrival.senderCheck = check;
    arrival.document = std::move(*document);
    arrival.serviceReached = sender.kind != storage::SealingDirectory::SenderListCheck::unavailable;
    // The looked-up name and address are used only when both conditions hold. Example: verified
    // with kind unavailable gives false, so name and address come from the note itself, through
    // displayText().
    const bool fromLookup =
        check == seal::SenderCheck::verified && sender.kind == storage::SealingDirectory::SenderListCheck::checked;
    if (fromLookup) {
        arrival.name = sender.name.isEmpty() ? seal::displayText(opened.sender.name, 200) : sender.name;
        arrival.email = sender.email;
        arrival.listReplaced = sender.listReplaced;
        arrival.notes = sender.notes;
    } else {
        arrival.name = seal::displayText(opened.sender.name, 200);
        arrival.email = seal::displayText(opened.sender.email, 200);
    }
    m_arrival = std::move(arrival);
    // Set directly instead of through setStage(): addNote() accepts only notAdded, and drawing
    // that page now would show Not Added before the first try.
    m_stage = notAdded;
    addNote();
}

void OpenSealedNoteDialog::openFailed(std::exception_ptr error)
{
    try {
        // Rethrown to get the type back from the exception_ptr. A SealedNoteError kind with no
        // case of its own, and any other exception, fall through to the key store message at the
        // end.
        std::rethrow_exception(error);
    } catch (const seal::SealedNoteError &sealed) {
        switch (sealed.kind()) {
        case seal::SealedNoteError::Malformed:
        case seal::SealedNoteError::Damaged:
            m_message = QStringLiteral(
                "This note is damaged, or was changed after it was sealed. Ask for it to be sent again.");
            setStage(failed);
            return;
        case seal::SealedNoteError::Unsupported:
            m_message = newerVersionText();
            setStage(failed);
            return;
        case seal::SealedNoteError::NotForThisDevice:
            m_message = notForThisDeviceText();
            setStage(notForThisDevice);
            return;
        // This case and the next return to needsPin. The rebuilt page has new, empty boxes and
        // shows m_pinMessage; m_file and m_identity are still set, so no new parse is needed.
        case seal::SealedNoteError::IncorrectPIN:
            m_pinMessage = incorrectPinText();
            setStage(needsPin);
            return;
        case seal::SealedNoteError::Wait:
            m_pinMessage = pinLockoutText(sealed.waitSeconds());
            setStage(needsPin);
            return;
        default:
            break;
        }
    } catch (...) {
    }
    m_message = noKeyStoreText();
    setStage(keysUnavailable);
}

void OpenSealedNoteDialog::addNote()
{
    // Try Again also lands here. m_arrival is kept after a failure, so a retry repeats only the
    // add.
    if (m_stage != notAdded || !m_arrival)
        return;
    m_stage = adding;
    m_addError.clear();
    try {
        if (!m_library)
            throw std::runtime_error("no library");
        m_noteId = addSealedNote(*m_library, *m_arrival);
        m_stage = added;
    } catch (const std::exception &) {
        m_stage = notAdded;
        m_addError = QStringLiteral("The note couldn't be added. Nothing was changed.");
    }
    rebuild();
}

void OpenSealedNoteDialog::rebuild()
{
    // This can run from a click or key press inside the old page, so that page is hidden at once
    // but deleted only when control is back in the event loop; a plain delete would destroy the
    // widget whose signal is still being handled.
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    // Belonged to the old page. Only envelopePage() sets it again, so it stays null on the other
    // pages.
    m_pinBoxes = nullptr;
    m_page = new QWidget(this);
    auto *layout = new QVBoxLayout(m_page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *product = new QLabel(QStringLiteral("Velmora"), m_page);
    product->setEnabled(false);
    layout->addWidget(product);
    switch (m_stage) {
    case reading:
        layout->addStretch();
        layout->addWidget(centred(wrappedLabel(tr("Reading…"), m_page, true)));
        layout->addStretch();
        break;
    case notForThisDevice:
        notice(layout, m_message,
               m_service->account().isSignedIn() || !m_service->account().canSignIn()
                   ? QString()
                   : tr("Sign in to Velmora on this PC (Settings › Account): notes sent to you after that open here."));
        break;
    case unreadable:
    case keysUnavailable:
    case failed:
        notice(layout, m_message, {});
        break;
    case needsPin:
    case opening:
    case adding:
        envelopePage(layout);
        break;
    case notAdded:
    case added:
        if (m_arrival)
            resultPage(layout);
        break;
    default:
        break;
    }
    m_outer->addWidget(m_page);
    // Shown now rather than by the layout's queued call, so the PIN boxes can take the focus.
    if (isVisible())
        m_page->show();
    if (m_stage == needsPin && m_pinBoxes)
        m_pinBoxes->setFocus(Qt::OtherFocusReason);
}

void OpenSealedNoteDialog::notice(QVBoxLayout *layout, const QString &text, const QString &extra)
{
    layout->addStretch();
    QLabel *main = centred(wrappedLabel(text, m_page, false));
    main->setObjectName(QStringLiteral("sealedNotice"));
    layout->addWidget(main);
    if (!extra.isEmpty())
        layout->addWidget(centred(wrappedLabel(extra, m_page, true)));
    layout->addStretch();
    QPushButton *close = namedButton(tr("Close"), m_page, QStringLiteral("sealedClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignRight);
}

void OpenSealedNoteDialog::envelopePage(QVBoxLayout *layout)
{
    auto *envelope = new QFrame(m_page);
    envelope->setObjectName(QStringLiteral("sealedEnvelope"));
    envelope->setStyleSheet(QStringLiteral(
        "QFrame#sealedEnvelope { border: 1px solid palette(mid); border-radius: 14px; background: palette(base); } "
        "QFrame#sealedEnvelope QLabel { border: none; }"));
    auto *inside = new QVBoxLayout(envelope);
    inside->setContentsMargins(20, 18, 20, 18);
    auto *symbol = new QLabel(QString(QChar(0x2709)), envelope);
    QFont symbolFont = symbol->font();
    symbolFont.setPixelSize(40);
    symbol->setFont(symbolFont);
    symbol->setAccessibleName(tr("Sealed envelope"));
    inside->addWidget(centred(symbol));
    inside->addWidget(centred(headingLabel(receivedHeadingText(), envelope, 18)));
    inside->addWidget(centred(wrappedLabel(enterPinText(), envelope, true)));
    layout->addWidget(envelope);

    m_pinBoxes = new PinBoxes(m_page);
    m_pinBoxes->setActive(m_stage == needsPin);
    layout->addWidget(m_pinBoxes);
    if (!m_pinMessage.isEmpty())
        layout->addWidget(centred(colouredLabel(m_pinMessage, m_page, errorRed(), QStringLiteral("sealedPinMessage"))));
    layout->addWidget(
        centred(wrappedLabel(QString::fromUtf8("\U0001F512 ") + encryptedNoteText(), m_page, true)));

    QPushButton *decrypt = namedButton(m_stage == needsPin ? tr("Decrypt && Add") : tr("Opening…"), m_page,
                                       QStringLiteral("sealedDecrypt"));
    decrypt->setDefault(true);
    decrypt->setEnabled(false);
    connect(decrypt, &QPushButton::clicked, this, &OpenSealedNoteDialog::unlock);
    // The lambda holds this page's boxes, not m_pinBoxes, which a rebuild nulls or points at a
    // newer page. With decrypt as context, the connection ends when the button is destroyed.
    PinBoxes *boxes = m_pinBoxes;
    connect(boxes, &PinBoxes::edited, decrypt,
            [this, boxes, decrypt] { decrypt->setEnabled(m_stage == needsPin && seal::isPinText(boxes->digits())); });
    connect(boxes, &PinBoxes::submitted, this, &OpenSealedNoteDialog::unlock);
    layout->addWidget(decrypt, 0, Qt::AlignCenter);
    layout->addStretch();
}

void OpenSealedNoteDialog::resultPage(QVBoxLayout *layout)
{
    const SealedArrival &arrival = *m_arrival;
    layout->addWidget(headingLabel(m_stage == added ? addedHeadingText() : tr("Not Added"), m_page, 20));
    const QString title = arrival.title();
    layout->addWidget(headingLabel(title.isEmpty() ? tr("Untitled") : title, m_page, 15));

    auto *sender = new QFrame(m_page);
    sender->setObjectName(QStringLiteral("sealedSender"));
    sender->setStyleSheet(
        QStringLiteral("QFrame#sealedSender { border-radius: 12px; background: palette(alternate-base); }"));
    auto *inside = new QVBoxLayout(sender);
    inside->setContentsMargins(14, 12, 14, 12);
    if (arrival.senderCheck != seal::SenderCheck::verified)
        inside->addWidget(colouredLabel(arrival.senderLine(), sender, warningOrange(), QStringLiteral("sealedUnchecked")));
    else
        inside->addWidget(headingLabel(arrival.senderLine(), sender, 14));
    inside->addWidget(wrappedLabel(arrival.senderDetail(), sender, true));
    inside->addWidget(wrappedLabel(tr("Sent %1").arg(storage::formatWhen(arrival.opened->sent)), sender, true));
    layout->addWidget(sender);

    const int count = arrival.attachmentCount();
    if (count == 1)
        layout->addWidget(wrappedLabel(tr("1 picture or file"), m_page, true));
    else if (count > 1)
        layout->addWidget(wrappedLabel(tr("%1 pictures or files").arg(count), m_page, true));
    if (!m_addError.isEmpty())
        layout->addWidget(colouredLabel(m_addError, m_page, errorRed()));
    layout->addStretch();

    auto *row = new QHBoxLayout;
    row->addStretch();
    if (m_stage == added) {
        QPushButton *done = namedButton(tr("Done"), m_page, QStringLiteral("sealedDone"));
        connect(done, &QPushButton::clicked, this, &QDialog::accept);
        QPushButton *open = namedButton(tr("Open Note"), m_page, QStringLiteral("sealedOpenNote"));
        open->setDefault(true);
        // Emitted before accept(), so the receiver hears of the note while the dialog is still
        // open.
        connect(open, &QPushButton::clicked, this, [this] {
            if (m_noteId)
                emit openNote(*m_noteId);
            accept();
        });
        row->addWidget(done);
        row->addWidget(open);
    } else {
        QPushButton *close = namedButton(tr("Close"), m_page, QStringLiteral("sealedClose"));
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        QPushButton *again = namedButton(tr("Try Again"), m_page, QStringLiteral("sealedTryAgain"));
        connect(again, &QPushButton::clicked, this, &OpenSealedNoteDialog::addNote);
        row->addWidget(close);
        row->addWidget(again);
    }
    layout->addLayout(row);
}

} // namespace velm::app
