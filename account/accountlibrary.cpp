// Where the notes are kept: this PC's storage compared with the account's "library" record, the
// record kept up to date, and the one question asked when the two differ.

#include "account/accountservice.h"

#include "account/client/accountsettingssync.h"
#include "document/json.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "sync/service/storagesettings.h"
#include "sync/service/syncservice.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace velm::app {

namespace {

// The same key is spelled out again in accountservice.cpp, where signing out removes it. Change
// both together, or a declined library outlives the sign-in it belonged to.
const QString declinedKey = QStringLiteral("account/declinedLibrary");
constexpr int declinedDepthLimit = 192;

// Two missing values are equal, but a missing value differs from an empty string: no path and the
// path "" count as a change.
bool sameOptional(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

// Tells whether this PC's storage has moved since the last comparison. A field added to the
// location must be added here too, or a change in it goes unnoticed.
bool sameLocal(const storage::LocalLibrary &a, const storage::LocalLibrary &b)
{
    return a.state == b.state && a.location.provider == b.location.provider &&
           sameOptional(a.location.path, b.location.path) &&
           sameOptional(a.location.repositoryId, b.location.repositoryId) &&
           a.location.encrypted == b.location.encrypted;
}

QString describe(const storage::LibraryLocation &location)
{
    return location.describe(&storage::providerDisplayName);
}

} // namespace

std::optional<storage::StorageSettings> AccountService::syncStorage() const
{
    return m_syncService ? m_syncService->storage() : std::nullopt;
}

// Without a sync service the answer is "missing", not "failed"; localLibrary() treats the two
// differently.
int AccountService::syncStorageLoadState() const
{
    return m_syncService ? m_syncService->storageLoad().status : storage::StorageSettingsLoad::missing;
}

bool AccountService::syncEncrypted() const
{
    return m_syncService && m_syncService->vaultKeys() != nullptr;
}

// Runs after each refresh and whenever the sync service reports a change. It waits for
// m_settingsReached, since before the account's settings have arrived an absent record could just
// mean that nobody has looked yet.
void AccountService::reconcileLibrary()
{
    if (!isSignedIn() || !m_settingsReached)
        return;
    if (const std::optional<storage::LocalLibrary> local = localLibrary())
        applyLibrary(*local);
}

// Returns nothing when the location can't be told at the moment, which leaves the last comparison
// untouched. That differs from a default LocalLibrary, which says that no storage is set up, and
// from "unnamed", which says that there is storage but of a kind the account record has no
// provider for.
std::optional<storage::LocalLibrary> AccountService::localLibrary() const
{
    if (!m_syncService)
        return std::nullopt;
    const std::optional<storage::StorageSettings> storage = syncStorage();
    if (!storage) {
        // Settings that exist but can't be used say nothing about where the notes are.
        if (syncStorageLoadState() == storage::StorageSettingsLoad::failed)
            return std::nullopt;
        return storage::LocalLibrary{};
    }
    // Until a recorded migration is gone or has failed, the primary storage isn't taken as the
    // place where the notes are, so nothing is written to the account halfway through a move.
    if (storage->migration && storage->migration->phase != sync::MigrationPhase::failed)
        return std::nullopt;
    const std::optional<storage::LibraryProvider> provider = storage::libraryProviderOf(storage->primary.kind);
    storage::LocalLibrary local;
    if (!provider) {
        local.state = storage::LocalLibrary::unnamed;
        return local;
    }
    std::optional<QString> repositoryId;
    if (m_library) {
        try {
            repositoryId = m_library->syncMeta(QStringLiteral("primary.repository"));
        } catch (const store::StoreError &) {
            // A library that can't be read just now names no repository.
            repositoryId.reset();
        }
    }
    std::optional<QString> path;
    if (storage->primary.storageRoot)
        path = storage::trimSlashes(*storage->primary.storageRoot);
    local.state = storage::LocalLibrary::named;
    local.location = storage::LibraryLocation(*provider, path, repositoryId, syncEncrypted());
    return local;
}

// Compares this PC with the account once for each distinct local state. Because m_lastLocal is
// stored before the question is raised, a later refresh with the same storage returns early, and a
// dismissed question isn't asked again until the storage changes or the user signs out.
void AccountService::applyLibrary(const storage::LocalLibrary &local)
{
    readAccountLibrary();
    if (m_lastLocal && sameLocal(*m_lastLocal, local))
        return;
    // Must be read before m_lastLocal is set. The first comparison of a sign-in also weighs the
    // library the user declined earlier; later ones react to a change made on this PC.
    const bool first = !m_lastLocal;
    m_lastLocal = local;
    const storage::LibraryDecision decision =
        first ? storage::decideLibraryAtConnect(local, m_accountLibrary, declinedLibrary())
              : storage::decideLibraryAfterLocalChange(local, m_accountLibrary);
    switch (decision.kind) {
    case storage::LibraryDecision::storeInAccount:
        m_settingsSync->setValue(QStringLiteral("library"), decision.first.toJson());
        // Reads the record back so that m_accountLibrary holds the value just written when the
        // next comparison is made.
        readAccountLibrary();
        break;
    case storage::LibraryDecision::conflict:
        // The question is stored before the signal, so a slot may call askLibrary() directly.
        m_question = LibraryQuestion{LibraryQuestion::conflict, decision.first, decision.second};
        emit libraryAsked();
        break;
    case storage::LibraryDecision::accountChanged:
        // There is no location for this PC in this kind of question, so thisPc stays empty and
        // mustn't be used.
        m_question = LibraryQuestion{LibraryQuestion::accountChanged, {}, decision.second};
        emit libraryAsked();
        break;
    default:
        break;
    }
    emit changed();
}

// An absent or unparsable entry counts as nothing declined, so damaged settings lead to the
// question being asked again and not to an error.
std::optional<storage::LibraryLocation> AccountService::declinedLibrary() const
{
    const QByteArray bytes = m_settings.value(declinedKey).toByteArray();
    if (bytes.isEmpty())
        return std::nullopt;
    const std::optional<QJsonValue> value = json::parse(bytes, declinedDepthLimit);
    if (!value)
        return std::nullopt;
    return storage::readLibrarySetting(*value);
}

QString AccountService::libraryQuestionTitle(const LibraryQuestion &question)
{
    if (question.kind == LibraryQuestion::conflict)
        return tr("Your account's notes are somewhere else");
    return tr("Open your notes from %1?")
        .arg(storage::providerDisplayName(storage::libraryProviderKind(question.account.provider)));
}

QString AccountService::libraryQuestionText(const LibraryQuestion &question)
{
    if (question.kind == LibraryQuestion::conflict) {
        QString account = describe(question.account);
        // With the same provider and path on both sides, the two descriptions could read alike,
        // for instance when only the repository ids differ. The account's side is then introduced
        // as another library.
        if (question.thisPc.provider == question.account.provider &&
            sameOptional(question.thisPc.path, question.account.path))
            account = tr("another Velmora library in %1").arg(account);
        // Both values go into a single arg() call, which fills the markers in one pass. With
        // chained calls, a "%2" inside the first location's text would be replaced as well.
        return tr("This PC keeps its notes in %1. Your Velmora account says your notes are in %2. Keep using this "
                  "PC's library and make it your account's, or open your account's library here: this PC's notes "
                  "are added to it, and nothing is deleted.")
            .arg(describe(question.thisPc), account);
    }
    return tr("Your Velmora account says your notes are in %1. This PC keeps its notes on this PC only. Open your "
              "account's library here: this PC's notes are added to it, and nothing is deleted.")
        .arg(describe(question.account));
}

void AccountService::askLibrary(QWidget *parent)
{
    if (!m_question)
        return;
    // A copy, because exec() runs an event loop in which a sign-out can clear m_question. The
    // methods that act on an answer check m_question again for the same reason.
    const LibraryQuestion question = *m_question;
    QMessageBox box(QMessageBox::Question, libraryQuestionTitle(question), libraryQuestionText(question),
                    QMessageBox::NoButton, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // The locations come from the account and other devices: they are shown as they are written.
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("accountLibraryQuestion"));
    QPushButton *keep = nullptr;
    QPushButton *open = nullptr;
    QPushButton *decline = nullptr;
    if (question.kind == LibraryQuestion::conflict) {
        keep = box.addButton(QObject::tr("Keep This PC's Library"), QMessageBox::AcceptRole);
        open = box.addButton(QObject::tr("Open Your Account's Library…"), QMessageBox::ActionRole);
    } else {
        open = box.addButton(QObject::tr("Open Your Account's Library…"), QMessageBox::AcceptRole);
        decline = box.addButton(QObject::tr("Keep Notes on This PC"), QMessageBox::ActionRole);
    }
    QPushButton *later = box.addButton(QObject::tr("Decide Later"), QMessageBox::RejectRole);
    // Pressing Enter at once, like closing the box, leaves everything as it is.
    box.setDefaultButton(later);
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    // The null check matters: only the buttons for this kind of question exist, so a null clicked
    // would otherwise equal the null keep or decline and be taken for that answer.
    if (clicked && clicked == keep)
        keepThisLibrary();
    else if (clicked && clicked == open)
        acceptLibrary();
    else if (clicked && clicked == decline)
        declineLibrary();
    else
        dismissLibraryQuestion();
}

// Only asks for the library to be opened; the account's record isn't touched. The location is
// copied and the question cleared before the signals, so slots no longer see an open question.
void AccountService::acceptLibrary()
{
    if (!m_question)
        return;
    const storage::LibraryLocation location = m_question->account;
    m_question.reset();
    emit changed();
    emit openLibraryRequested(location);
}

// Limited to a conflict, the one kind that fills in thisPc. For the other kind, an empty location
// would be written over the account's record.
void AccountService::keepThisLibrary()
{
    if (!m_question || m_question->kind != LibraryQuestion::conflict)
        return;
    const storage::LibraryLocation location = m_question->thisPc;
    m_question.reset();
    m_settingsSync->setValue(QStringLiteral("library"), location.toJson());
    readAccountLibrary();
    emit changed();
}

// Remembers the account's location as declined, and the first comparison of a later run takes it
// into account.
void AccountService::declineLibrary()
{
    if (!m_question)
        return;
    m_settings.setValue(declinedKey, json::compact(m_question->account.toJson()));
    m_question.reset();
    emit changed();
}

// Stores nothing, so the question can come back at the first comparison of the next run.
void AccountService::dismissLibraryQuestion()
{
    m_question.reset();
    emit changed();
}

} // namespace velm::app
