/*
 * Shows the user's sealed-note devices and any change to their list that needs an answer, in two
 * ways. The section is a widget rebuilt whole from the service at every changed signal, while the
 * announcer raises the same questions as message boxes over a window. Neither changes the list
 * itself: answers go to the service, whose changed signal brings the new state back. The announcer
 * keeps m_announced and m_showing so that a question isn't raised twice and its prompts don't
 * stack.
 */
#include "sealing/ui/sealednotessection.h"

#include "platform/labels.h"
#include "sealing/app/sealedmessages.h"
#include "sealing/app/sealingservice.h"
#include "sealing/devicelist.h"
#include "sealing/safetynumber.h"
#include "sealing/sealedfile.h"
#include "sealing/sealingdirectory.h"
#include "sealing/sealingkeypublisher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// The name was published with the key, so it goes through displayText() first; if nothing is left,
// a general word takes its place and the row doesn't start blank.
QString deviceName(const seal::PublishedSealingKey &key)
{
    const QString name = seal::displayText(key.name, 64);
    return name.isEmpty() ? QStringLiteral("A device") : name;
}

QPushButton *rowButton(QHBoxLayout *row, const QString &text, QWidget *parent, const QString &name)
{
    QPushButton *button = namedButton(text, parent, name);
    // Inside a QDialog push buttons are auto-default, so without this Enter could press one of
    // them, such as Remove or Not Mine.
    button->setAutoDefault(false);
    row->addWidget(button);
    return button;
}

} // namespace

// Names a prompt by the hash of the list it is about: the same bytes give the same key, and a list
// with different bytes asks anew. The prefix keeps a list seen as replaced apart from the same
// list seen as a change.
QString listPromptKey(const QString &prefix, const QByteArray &listBytes)
{
    return prefix + QString::fromLatin1(seal::listHash(listBytes).toHex());
}

SealedNotesSection::SealedNotesSection(SealingService *service, QWidget *parent) : QWidget(parent), m_service(service)
{
    setObjectName(QStringLiteral("sealedNotesSection"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Connected before check(), so a changed signal from it isn't missed. The first rebuild()
    // fills the section with what the service knows already.
    connect(m_service, &SealingService::changed, this, &SealedNotesSection::rebuild);
    rebuild();
    m_service->check();
}

void SealedNotesSection::rebuild()
{
    // Deleted later, since a changed signal may arrive while a click on one of these buttons is
    // still being handled.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *page = m_content;
    SealingService *service = m_service;

    if (service->keyStorage()) {
        // Keys here live in Velmora's own store behind the desktop keyring; no TPM is used.
        layout->addWidget(wrappedLabel(tr("This PC's keys for sealed notes are kept in Velmora's key store, locked by "
                                          "your desktop keyring: this PC has no TPM Velmora can use."),
                                       page, true));
    }

    // At most one of the two warnings is shown, and a change made elsewhere wins over a replaced
    // list.
    if (const std::optional<SealingService::ChangeElsewhere> change = service->changeElsewhere()) {
        layout->addWidget(colouredLabel(service->changedListMessage(*change), page, warningOrange(),
                                        QStringLiteral("sealedChangedElsewhere")));
        auto *row = new QHBoxLayout;
        connect(rowButton(row, tr("It Was Me"), page, QStringLiteral("sealedItWasMe")), &QPushButton::clicked, service,
                &SealingService::acceptChange);
        // When the change drops this PC, the way to refuse it is a new list rather than
        // rejectChange(). Both buttons carry one object name, as only one of them exists at a
        // time.
        if (service->changeRemovesThisDevice(*change))
            connect(rowButton(row, tr("Start a New List"), page, QStringLiteral("sealedNotMine")),
                    &QPushButton::clicked, service, &SealingService::startNewList);
        else
            connect(rowButton(row, tr("Not Mine"), page, QStringLiteral("sealedNotMine")), &QPushButton::clicked,
                    service, &SealingService::rejectChange);
        row->addStretch();
        layout->addLayout(row);
    } else if (const std::optional<seal::SealingDeviceList> replaced = service->replacedList()) {
        layout->addWidget(
            colouredLabel(replacedListMessage(*replaced), page, warningOrange(), QStringLiteral("sealedReplaced")));
        auto *row = new QHBoxLayout;
        connect(rowButton(row, tr("It Was Me"), page, QStringLiteral("sealedItWasMe")), &QPushButton::clicked, service,
                &SealingService::acceptReplacement);
        connect(rowButton(row, tr("Start a New List"), page, QStringLiteral("sealedStartOver")), &QPushButton::clicked,
                service, &SealingService::startNewList);
        row->addStretch();
        layout->addLayout(row);
    }

    layout->addWidget(headingLabel(tr("Devices That Can Open Your Sealed Notes"), page, 13));
    const std::optional<SealingService::Status> &status = service->status();
    // Status and list can each be absent: no status yet, or a status without a list, both end in
    // the text below.
    if (status && status->list) {
        for (const seal::PublishedSealingKey &key : status->list->keys()) {
            auto *row = new QHBoxLayout;
            QString text = deviceName(key);
            if (key.added)
                text += tr(", added %1").arg(storage::formatDay(*key.added));
            QLabel *label = wrappedLabel(text, page, false);
            label->setObjectName(QStringLiteral("sealedDevice"));
            row->addWidget(label, 1);
            // Without a known own key no row is marked This PC, and each row gets a Remove button.
            if (service->ownKeyId() && key.id == *service->ownKeyId()) {
                row->addWidget(wrappedLabel(tr("This PC"), page, true));
            } else {
                QPushButton *remove = rowButton(row, tr("Remove…"), page, QStringLiteral("sealedRemoveDevice"));
                remove->setAccessibleName(tr("Remove %1…").arg(deviceName(key)));
                // The key is captured by value because the loop variable refers into the service's
                // status, which may be replaced before the click.
                connect(remove, &QPushButton::clicked, this, [this, key] {
                    const QString name = seal::displayText(key.name, 64);
                    // Parented to the section, not the page: exec() runs an event loop, in which a
                    // rebuild may delete the page.
                    QMessageBox box(QMessageBox::Warning,
                                    tr("Remove \u201C%1\u201D?").arg(name.isEmpty() ? tr("this device") : name),
                                    tr("It won't open sealed notes sent to you from now on. Notes it already has "
                                       "stay on it."),
                                    QMessageBox::NoButton, this);
                    QPushButton *removeButton = box.addButton(tr("Remove"), QMessageBox::DestructiveRole);
                    box.addButton(QMessageBox::Cancel);
                    box.exec();
                    // With a custom button the result of exec() isn't a standard button, so the
                    // pointer is compared. Cancel and Escape both leave the list alone.
                    if (box.clickedButton() == removeButton)
                        m_service->remove(key);
                });
            }
            layout->addLayout(row);
        }
        if (status->listed == 1)
            layout->addWidget(colouredLabel(notOnListText(), page, warningOrange(), QStringLiteral("sealedAwaiting")));
    } else {
        layout->addWidget(wrappedLabel(service->isChecking()
                                           ? tr("Reading…")
                                           : tr("Not read yet: Velmora reads it when it can reach your account."),
                                       page, true));
    }

    // Approve and Not Mine act at once, without a further question, and Not Mine uses the same
    // remove() as a listed device. The lambdas hold copies of the key, as this vector ends with
    // the function.
    const std::vector<seal::PublishedSealingKey> pending = service->pendingKeys();
    if (!pending.empty()) {
        layout->addWidget(headingLabel(tr("Asking to Be Added"), page, 13));
        for (const seal::PublishedSealingKey &key : pending) {
            auto *row = new QHBoxLayout;
            QString text = deviceName(key);
            if (key.added)
                text += tr(", added %1").arg(storage::formatWhen(*key.added));
            QLabel *label = wrappedLabel(text, page, false);
            label->setObjectName(QStringLiteral("sealedPending"));
            row->addWidget(label, 1);
            connect(rowButton(row, tr("Approve"), page, QStringLiteral("sealedApprove")), &QPushButton::clicked,
                    service, [service, key] { service->approve(key); });
            connect(rowButton(row, tr("Not Mine"), page, QStringLiteral("sealedPendingNotMine")),
                    &QPushButton::clicked, service, [service, key] { service->remove(key); });
            layout->addLayout(row);
        }
    }

    // Computed from the user's own data alone, with no contact involved, so one half serves for
    // every safety number. Nothing is shown while the service has no own devices to give.
    if (const auto own = service->ownDevices()) {
        const QString half = seal::safetyGroups(seal::safetyNumberHalf(own->first, own->second)).join(QLatin1Char(' '));
        QLabel *label = wrappedLabel(tr("Your half of every safety number: %1").arg(half), page, true);
        label->setObjectName(QStringLiteral("sealedSafetyHalf"));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
    }

    auto *row = new QHBoxLayout;
    QPushButton *startNew = rowButton(row, tr("Start a New List…"), page, QStringLiteral("sealedStartNewList"));
    startNew->setEnabled(status.has_value());
    connect(startNew, &QPushButton::clicked, this, [this] {
        QMessageBox box(QMessageBox::Warning, tr("Start a new list with only this PC?"),
                        tr("Your other devices won't open sealed notes sent from now on, and everyone who has sent "
                           "you one is warned before their next send."),
                        QMessageBox::NoButton, this);
        QPushButton *start = box.addButton(tr("Start a New List"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        if (box.clickedButton() == start)
            m_service->startNewList();
    });
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(wrappedLabel(tr("Your safety number with a contact is in Send Encrypted."), page, true));
    layout->addStretch();
    m_layout->addWidget(m_content);
}

SealingAnnouncer::SealingAnnouncer(SealingService *service, QWidget *window)
    : QObject(window), m_service(service), m_window(window)
{
    // Queued, so the message boxes open after the service's emit has returned and not in the
    // middle of its work. As the window is the parent, the announcer goes when the window goes.
    connect(service, &SealingService::changed, this, &SealingAnnouncer::announce, Qt::QueuedConnection);
    connect(service, &SealingService::failed, this, [this](const QString &text) {
        QMessageBox::warning(m_window, tr("Sealed Notes"), text, QMessageBox::Ok);
    });
}

void SealingAnnouncer::announce()
{
    // Each box runs an event loop in which another queued changed can arrive; m_showing turns that
    // call away. A call turned away here, also for a hidden window, marks nothing as announced, so
    // the question can still come at a later signal.
    if (m_showing || !m_window || !m_window->isVisible())
        return;
    m_showing = true;
    SealingService *service = m_service;
    const std::vector<seal::PublishedSealingKey> pending = service->pendingKeys();
    const std::optional<seal::SealingDeviceList> replaced = service->replacedList();
    const std::optional<SealingService::ChangeElsewhere> change = service->changeElsewhere();
    // One call shows at most one of these boxes, in the order pending key, replaced list, change
    // elsewhere, held back. A question already announced is passed over, so the next kind gets its
    // turn; of the pending keys only the first is looked at.
    if (!pending.empty() && !m_announced.contains(QStringLiteral("key:") + pending.front().id)) {
        const seal::PublishedSealingKey key = pending.front();
        // Marked before the box opens, so Later, or closing it, counts as asked. The section still
        // offers the choice while the key is pending.
        m_announced.insert(QStringLiteral("key:") + key.id);
        QMessageBox box(QMessageBox::Question, tr("A Device Asks to Open Your Sealed Notes"),
                        pendingDeviceMessage(key), QMessageBox::NoButton, m_window);
        QPushButton *approve = box.addButton(tr("Approve"), QMessageBox::AcceptRole);
        QPushButton *notMine = box.addButton(tr("Not Mine"), QMessageBox::DestructiveRole);
        box.addButton(tr("Later"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == approve)
            service->approve(key);
        else if (box.clickedButton() == notMine)
            service->remove(key);
    } else if (replaced && !m_announced.contains(listPromptKey(QStringLiteral("list:"), replaced->bytes()))) {
        m_announced.insert(listPromptKey(QStringLiteral("list:"), replaced->bytes()));
        QMessageBox box(QMessageBox::Warning, tr("Your Device List Was Replaced"), replacedListMessage(*replaced),
                        QMessageBox::NoButton, m_window);
        QPushButton *mine = box.addButton(tr("It Was Me"), QMessageBox::AcceptRole);
        QPushButton *start = box.addButton(tr("Start a New List"), QMessageBox::DestructiveRole);
        box.addButton(tr("Later"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == mine)
            service->acceptReplacement();
        else if (box.clickedButton() == start)
            service->startNewList();
    } else if (change && !m_announced.contains(listPromptKey(QStringLiteral("change:"), change->list.bytes()))) {
        m_announced.insert(listPromptKey(QStringLiteral("change:"), change->list.bytes()));
        // Read once, so that the label of the second button and the action behind it agree even if
        // the service's state moves on while the box is open.
        const bool removesThis = service->changeRemovesThisDevice(*change);
        QMessageBox box(QMessageBox::Warning, storage::changedListTitle(), service->changedListMessage(*change),
                        QMessageBox::NoButton, m_window);
        QPushButton *mine = box.addButton(tr("It Was Me"), QMessageBox::AcceptRole);
        QPushButton *other =
            box.addButton(removesThis ? tr("Start a New List") : tr("Not Mine"), QMessageBox::DestructiveRole);
        box.addButton(tr("Later"), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == mine)
            service->acceptChange();
        else if (box.clickedButton() == other)
            removesThis ? service->startNewList() : service->rejectChange();
    } else if (service->shouldWarnHeldBack()) {
        QMessageBox::warning(m_window, storage::heldBackTitle(), storage::heldBackMessage(QStringLiteral("PC")),
                             QMessageBox::Ok);
        // Dismissed only after the user has closed the warning.
        service->dismissHeldBack();
    }
    m_showing = false;
}

} // namespace velm::app
