#pragma once

#include "sealing/app/sealedcontent.h"
#include "sealing/app/sealedperson.h"
#include "storage/backgroundwork.h"

#include <QDialog>
#include <QSet>
#include <QString>
#include <QUrl>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace velm::store {
class Library;
}

namespace velm::app {

class SealingService;

// Seals one note for the people the user adds, one file each for their own devices, under a PIN
// the user tells them some other way; each file is then saved or handed to the mail program.
class SendEncryptedDialog : public QDialog {
    Q_OBJECT
public:
    enum Phase : int { editing = 0, sealing = 1, sealed = 2 };
    static constexpr int maxPeople = 20;

    SendEncryptedDialog(SealingService &service, store::Library *library, const QString &noteId,
                        const QString &noteTitle, EventTitleFunction eventTitles, QWidget *parent = nullptr);
    // Waits for the workers, then removes the sealed files, except those handed to the mail
    // program: the mail program may read them after this window is gone, so they stay until exit.
    ~SendEncryptedDialog() override;

    bool addAddress(const QString &text);
    void lookUp(int index, bool refresh);
    void send();
    void done(int result) override;

    // For the screenshot harness.
    void setLookup(int index, const RecipientLookup &lookup);
    void selectRow(int row);
    void setPinText(const QString &text);

    const std::vector<SealedPerson> &people() const { return m_people; }
    int phase() const { return m_phase; }
    const QString &error() const { return m_error; }
    bool canSend() const;

    // How a person's file is opened in the mail program and shown to be attached; tests replace them.
    std::function<void(const QUrl &)> openUrl;
    std::function<void(const QString &)> showFile;
    // Asks where to save a copy (title, starting path); empty when cancelled.
    std::function<QString(const QString &, const QString &)> askSavePath;

private:
    void addFromField();
    void refresh();
    void rebuildDetails();
    void rebuildResults();
    bool isReady(const SealedPerson &person) const;
    bool signedIn() const;
public:
    void saveAs(int index);
    void email(int index);

private:

    SealingService *m_service;
    store::Library *m_library;
    QString m_noteId;
    QString m_noteTitle;
    EventTitleFunction m_eventTitles;
    std::vector<SealedPerson> m_people;
    int m_selected = -1;
    int m_phase = editing;
    QString m_error;
    QLineEdit *m_to = nullptr;
    QLineEdit *m_pin = nullptr;
    QCheckBox *m_show = nullptr;
    QListWidget *m_list = nullptr;
    QWidget *m_details = nullptr;
    QVBoxLayout *m_detailsLayout = nullptr;
    QLabel *m_pinHint = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_cancel = nullptr;
    QWidget *m_results = nullptr;
    QVBoxLayout *m_resultsLayout = nullptr;
    // Files handed to the mail program, kept until the program ends.
    QSet<QString> m_mailed;
    storage::BackgroundWork m_work{this};
};

// The text of the "To" field is taken as an address: one at sign with something before it, a dot
// after it but not at its end, and no white space.
bool looksLikeAddress(const QString &text);
// The mail program's message for one person, with the file to attach.
QUrl sealedMailUrl(const QString &address);

} // namespace velm::app
