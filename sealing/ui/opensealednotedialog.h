#pragma once

#include "sealing/app/sealedcontent.h"
#include "sealing/app/sealingservice.h"
#include "sealing/identitystore.h"
#include "sealing/sealedfile.h"
#include "storage/backgroundwork.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <optional>

class QVBoxLayout;

namespace velm::store {
class Library;
}

namespace velm::app {

class PinBoxes;

// Takes one received .velmseal file to a note in the library: reads and checks it, finds this PC
// among its recipients, asks for the PIN, opens it on a worker, checks who sent it and adds it.
// Every page is rebuilt from the stage alone.
class OpenSealedNoteDialog : public QDialog {
    Q_OBJECT
public:
    enum Stage : int {
        reading = 0,
        unreadable = 1,
        notForThisDevice = 2,
        keysUnavailable = 3,
        needsPin = 4,
        opening = 5,
        failed = 6,
        notAdded = 7,
        adding = 8,
        added = 9,
    };

    // Without bytes the file is read on a worker; the screenshot harness passes the bytes.
    OpenSealedNoteDialog(SealingService &service, store::Library *library, const QString &fileName,
                         const std::optional<QByteArray> &bytes = std::nullopt, QWidget *parent = nullptr);
    ~OpenSealedNoteDialog() override;

    void unlock();

    int stage() const { return m_stage; }
    const std::optional<QString> &noteId() const { return m_noteId; }
    const QString &message() const { return m_message; }
    const QString &pinMessage() const { return m_pinMessage; }
    const QString &addError() const { return m_addError; }
    PinBoxes *pinBoxes() const { return m_pinBoxes; }

signals:
    void openNote(const QString &noteId);

private:
    void start(const std::optional<QByteArray> &bytes);
    void rebuild();
    void setStage(int stage);
    void notice(QVBoxLayout *layout, const QString &text, const QString &extra);
    void envelopePage(QVBoxLayout *layout);
    void resultPage(QVBoxLayout *layout);
    void opened(const seal::SealedFile::Opened &opened, const SenderLookup &sender);
    void openFailed(std::exception_ptr error);
    void addNote();

    SealingService *m_service;
    store::Library *m_library;
    QString m_fileName;
    int m_stage = reading;
    QString m_message;
    QString m_pinMessage;
    QString m_addError;
    std::optional<seal::SealedFile> m_file;
    std::optional<seal::SealingIdentity> m_identity;
    std::optional<SealedArrival> m_arrival;
    std::optional<QString> m_noteId;
    PinBoxes *m_pinBoxes = nullptr;
    QVBoxLayout *m_outer = nullptr;
    QWidget *m_page = nullptr;
    storage::BackgroundWork m_work{this};
};

// A received sealed note's bytes, read from the file: at most one byte more than a sealed note
// may have, whatever was seen of the file before. Throws SealedNoteError tooLarge or malformed.
QByteArray readSealedNoteFile(const QString &fileName);

} // namespace velm::app
