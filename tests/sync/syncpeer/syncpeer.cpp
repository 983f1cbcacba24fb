// A second process beside the sync tests, for what one process can't show: several writers of one
// repository at once, and a process killed at any moment.
//
//   syncpeer hold-lock <root> [qlockfile]
//       takes the folder's lock file as a write takes it (with "qlockfile", through QLockFile
//       alone, as earlier versions did), says "held", and waits to be killed
//   syncpeer count <root> <rounds> [qlockfile]
//       adds 1 to the number in the file "counter", rounds times, each by reading it and writing it
//       back under its revision (with "qlockfile", testing and writing under a QLockFile of the
//       folder's lock file, as earlier versions did)
//   syncpeer work <provider> <location> <library> <device> <seed> <actions> <log>
//       edits the library at random (notes gaining unique tokens as paragraphs and inside
//       paragraphs, tokens typed over, paragraphs removed, notes renamed, moved, tagged, deleted;
//       tasks; attachments, in notes and taken out again; edits lean to the oldest note, so that
//       every device edits it in one round) with sync passes between; it appends to the log
//       "token <note id> <token>" once a token is committed, and "delete <note id> <tokens>" before
//       a deletion or an edit takes those tokens out
//   syncpeer pass <provider> <location> <library> <device>
//       one pass; prints "pulled P pushed Q conflicts C merged M deferred D"
//   syncpeer vault-new <folder>
//       a new vault with a passphrase and a recovery key: "vault.json" and the root key's hex in
//       "root.key", for the test to hand to each device of an encrypted library
//   syncpeer vault-change <library> passphrase|recovery
//       changes that key in the device's vault folder (<library>.vault) and prints the new slot's id
//   syncpeer vault-show <library>
//       prints the device's slots fingerprint, then its slot ids in order
//   syncpeer migrate <library> <source folder or -> <destination folder> <migration id>
//       moves the library between two folders (- for this PC only), printing each progress report
//       as "<phase> <done> <total>", then "migrated <items> <verified>"
//   syncpeer service <repository> <data folder> <library> <device> <seed> <actions> <log>
//       the same random edits as work, each told to a sync service whose storage is the folder
//       repository: its passes run on its own thread, after changes and when asked, as in the
//       program
//
// The provider is named so that every provider can run the same convergence test: "folder"
// keeps the repository in the folder at <location>; "box", "dropbox", "oneDrive" and "iCloud" keep it at
// the stand-in for that service whose address is <location>, signed in with the token it accepts.
// "sealed" is the folder provider under the encrypting provider, with the vault of the device's
// folder <library>.vault ("vault.json" and "root.key"). With VELMORA_SYNCPEER_KILL_AT_WRITE=N in
// its environment the process kills itself with SIGKILL just before its Nth write to the folder;
// with VELMORA_SYNCPEER_KILL_AFTER_WRITE=N (provider "folder"), just after it.

#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"
#include "sync/migration/migrationengine.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/boxprovider.h"
#include "sync/providers/dropboxprovider.h"
#include "sync/providers/folderlock.h"
#include "sync/providers/folderprovider.h"
#include "sync/providers/icloudprovider.h"
#include "sync/providers/onedriveprovider.h"
#include "sync/transport/storageerror.h"
#include "vault/crypto/keymanager.h"
#include "vault/encryptingprovider.h"
#include "vault/manifeststore.h"
#ifdef VELMORA_SYNCPEER_SERVICE
#include "storage/credentials.h"
#include "sync/service/syncservice.h"
#include "tests/sync/service/synctesthost.h"

#include <QEventLoop>
#include <QTimer>
#endif

#include "document/ids.h"
#include "document/payload.h"
#include "document/timecodec.h"
#include "platform/leavingthreads.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

namespace {

using namespace velm;

int holdLock(const QString &root, bool qlockfile)
{
    const QString file = root + u'/' + QLatin1String(sync::FolderStorageProvider::lockFileName);
    QLockFile lock(file);
    std::optional<sync::FolderLock> folderLock;
    if (qlockfile) {
        if (!lock.lock())
            return 2;
    } else {
        folderLock.emplace(file);
        if (!folderLock->isHeld())
            return 2;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60);
}

// A write as earlier versions made it: test and write under QLockFile's own taking of the lock.
void countUnderQLockFile(const QString &root)
{
    QLockFile lock(root + u'/' + QLatin1String(sync::FolderStorageProvider::lockFileName));
    if (!lock.tryLock(30000))
        throw std::runtime_error("lock");
    const QString path = root + QStringLiteral("/counter");
    QFile current(path);
    const qint64 value = current.open(QIODevice::ReadOnly) ? current.readAll().toLongLong() : 0;
    QSaveFile save(path);
    if (!save.open(QIODevice::WriteOnly) || save.write(QByteArray::number(value + 1)) < 0 || !save.commit())
        throw std::runtime_error("write");
}

int count(const QString &root, int rounds, bool qlockfile)
{
    using namespace velm::sync;
    if (qlockfile) {
        for (int round = 0; round < rounds; ++round)
            countUnderQLockFile(root);
        std::fputs("counted\n", stdout);
        return 0;
    }
    FolderStorageProvider provider(root);
    const QString path = QStringLiteral("counter");
    for (int round = 0; round < rounds; ++round) {
        for (;;) {
            const std::optional<RemoteFile> file = provider.read(path);
            const qint64 value = file ? file->bytes.toLongLong() : 0;
            WriteCondition condition;
            if (file) {
                condition.mode = WriteCondition::ifRevision;
                condition.revision = file->revision;
            }
            try {
                provider.write(path, QByteArray::number(value + 1), condition);
                break;
            } catch (const StorageError &error) {
                if (error.kind() != StorageError::conflict)
                    throw;
            }
        }
    }
    std::fputs("counted\n", stdout);
    return 0;
}

class FixedToken : public sync::AccessTokenSource {
public:
    explicit FixedToken(const QString &token) : m_token(token) {}
    QString token() override { return m_token; }
    bool invalidate() override { return false; }

private:
    QString m_token;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("can't read " + path.toStdString());
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("can't write " + path.toStdString());
}

std::shared_ptr<vault::VaultManifestStore> deviceVault(const QString &library)
{
    const QString folder = library + QStringLiteral(".vault");
    const std::optional<crypto::VaultManifest> manifest = vault::readManifestIfPresent(folder);
    if (!manifest)
        throw std::runtime_error("no vault");
    QByteArray root = QByteArray::fromHex(readAll(folder + QStringLiteral("/root.key")).trimmed());
    const crypto::VaultKeys keys = crypto::keymanager::unlockWithDeviceKey(root, *manifest);
    crypto::wipe(root);
    return vault::VaultManifestStore::inFolder(keys, *manifest, folder);
}

// The folder, until the write at which the process is to die: before it (killAt) or once it
// is on disk (killAfter); 0 for never.
class KillAtWrite : public sync::FolderStorageProvider {
public:
    KillAtWrite(const QString &root, int killAt, int killAfter = 0)
        : sync::FolderStorageProvider(root), m_killAt(killAt), m_killAfter(killAfter)
    {}
    QString write(const QString &path, const QByteArray &bytes, const sync::WriteCondition &condition) override
    {
        if (++m_writes == m_killAt)
            ::raise(SIGKILL);
        QString revision = sync::FolderStorageProvider::write(path, bytes, condition);
        if (m_writes == m_killAfter)
            ::raise(SIGKILL);
        return revision;
    }

private:
    int m_killAt;
    int m_killAfter;
    int m_writes = 0;
};

std::unique_ptr<sync::StorageProvider> makeProvider(const QString &kind, const QString &location,
                                                    const QString &library = QString())
{
    if (kind == QLatin1String("sealed")) {
        const int killAt = qEnvironmentVariableIntValue("VELMORA_SYNCPEER_KILL_AT_WRITE");
        return std::make_unique<vault::EncryptingStorageProvider>(std::make_shared<KillAtWrite>(location, killAt),
                                                                  deviceVault(library));
    }
    if (kind == QLatin1String("folder"))
        return std::make_unique<KillAtWrite>(location, 0,
                                             qEnvironmentVariableIntValue("VELMORA_SYNCPEER_KILL_AFTER_WRITE"));
    if (kind == QLatin1String("box"))
        return std::make_unique<sync::BoxStorageProvider>(
            std::make_shared<FixedToken>(QStringLiteral("box-token")), std::make_shared<sync::NetworkTransport>(),
            QString(), 52428800,
            sync::BoxStorageProvider::Endpoints{QUrl(location + QStringLiteral("/2.0/")),
                                                QUrl(location + QStringLiteral("/api/2.0/"))});
    // Small session thresholds, so that attachments of a few KiB go up in sessions too.
    if (kind == QLatin1String("dropbox"))
        return std::make_unique<sync::DropboxStorageProvider>(
            std::make_shared<FixedToken>(QStringLiteral("dropbox-token")), std::make_shared<sync::NetworkTransport>(),
            QStringLiteral("Library"), QUrl(location + QStringLiteral("/api/2/")),
            QUrl(location + QStringLiteral("/content/2/")), 2048);
    if (kind == QLatin1String("oneDrive"))
        return std::make_unique<sync::OneDriveStorageProvider>(
            std::make_shared<FixedToken>(QStringLiteral("onedrive-token")), std::make_shared<sync::NetworkTransport>(),
            QStringLiteral("Library"), QUrl(location + QStringLiteral("/v1.0/")));
    // The stand-in keeps one web-auth token for every device here, so it doesn't rotate it.
    if (kind == QLatin1String("iCloud"))
        return std::make_unique<sync::ICloudStorageProvider>(
            std::make_shared<sync::MemoryCloudKitSession>(QString(64, u'a'), QStringLiteral("web-1")),
            std::make_shared<sync::NetworkTransport>(), QStringLiteral("Library"),
            sync::CloudKitEndpoint{QUrl(location + QStringLiteral("/database/1/")), true});
    throw std::runtime_error("unknown provider");
}

sync::SyncReport runPass(store::Library &library, sync::StorageProvider &provider, const QString &device)
{
    sync::SyncOptions options;
    options.target = QStringLiteral("primary");
    options.deviceName = device;
    auto *sealed = dynamic_cast<vault::EncryptingStorageProvider *>(&provider);
    // What the sync worker does around a pass of an encrypted library.
    vault::EncryptingStorageProvider::ReconcileResult reconciled;
    if (sealed) {
        reconciled = sealed->reconcile(&library, options.target, true, QDateTime::currentMSecsSinceEpoch());
        options.beforeRecordingPushed = [sealed] { sealed->recordCounters(); };
    }
    sync::SyncEngine engine(&library, &provider, options);
    sync::SyncReport report;
    try {
        report = engine.run();
    } catch (...) {
        if (sealed)
            sealed->clearReadCache();
        throw;
    }
    if (sealed) {
        sealed->clearReadCache();
        if (reconciled.conversionPending)
            sealed->convertReadable(&library, options.target);
    }
    return report;
}

QStringList tokensIn(const QByteArray &text)
{
    static const QRegularExpression token(QStringLiteral("\\[[a-z0-9.]+\\]"));
    QStringList found;
    for (const QRegularExpressionMatch &match : token.globalMatch(QString::fromUtf8(text)))
        found.append(match.captured());
    return found;
}

class Worker {
public:
    Worker(store::Library &library, sync::StorageProvider &provider, const QString &device, quint32 seed,
           const QString &logPath)
        : m_library(library), m_provider(provider), m_device(device), m_seed(seed), m_random(seed),
          m_log(logPath)
    {
        if (!m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            throw std::runtime_error("log");
    }

    void act()
    {
        switch (pick(15)) {
        case 11:
        case 12:
            editWords();
            break;
        case 13:
            removeParagraph();
            break;
        case 14:
            detach();
            break;
        case 0:
        case 1:
            createNote();
            break;
        case 2:
        case 3:
            appendToken();
            break;
        case 4:
            renameNote();
            break;
        case 5:
            moveNote();
            break;
        case 6:
            tagNote();
            break;
        case 7:
            deleteNote();
            break;
        case 8:
            attach();
            break;
        case 9:
            task();
            break;
        default:
            pass();
            return;
        }
        if (afterEdit)
            afterEdit();
    }

    // One action; one the library refuses (a note another device deleted meanwhile, and the like)
    // is told on standard error, and the next action goes on.
    void actOrSay()
    {
        try {
            act();
        } catch (const store::StoreError &error) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(m_device), qPrintable(error.message()));
        }
    }

    // Told of every edit once it is stored; a pass asked for goes to passHook when set.
    std::function<void()> afterEdit;
    std::function<void()> passHook;

    void pass()
    {
        if (passHook) {
            passHook();
            return;
        }
        try {
            runPass(m_library, m_provider, m_device);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s: pass failed: %s\n", qPrintable(m_device), error.what());
        }
    }

private:
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }

    QString newToken() { return QStringLiteral("[%1.%2.%3]").arg(m_device).arg(m_seed).arg(++m_tokens); }

    QStringList idsOf(sync::Kind kind)
    {
        QStringList ids;
        for (const store::SyncItemRef &item : m_library.allSyncItems()) {
            if (item.kind == kind && !m_library.itemPayload(kind, item.id).payload.isUndefined())
                ids.append(item.id);
        }
        return ids;
    }

    std::optional<QString> someNote()
    {
        QStringList notes;
        for (const QString &id : idsOf(sync::Kind::note)) {
            if (m_library.noteSummary(id).deletedAt.isEmpty())
                notes.append(id);
        }
        if (notes.isEmpty())
            return std::nullopt;
        return notes.at(pick(int(notes.size())));
    }

    // A note to edit: half the time the oldest one (the smallest id, the same on every device),
    // so that devices edit one note in the same round.
    std::optional<QString> noteToEdit()
    {
        QStringList notes;
        for (const QString &id : idsOf(sync::Kind::note)) {
            if (m_library.noteSummary(id).deletedAt.isEmpty())
                notes.append(id);
        }
        if (notes.isEmpty())
            return std::nullopt;
        std::sort(notes.begin(), notes.end());
        return pick(2) == 0 ? notes.front() : notes.at(pick(int(notes.size())));
    }

    void record(const QByteArray &line) { m_log.write(line + '\n'); }

    // Saves a document as the editor does, against the outside version it was read at.
    void save(const QString &id, const store::Note &shown, const QJsonObject &document)
    {
        m_library.saveFromEditor(id, std::nullopt, prepared(document), shown.outsideVersion);
    }

    static QJsonObject paragraph(const QString &text)
    {
        return QJsonObject{{"type", "paragraph"},
                           {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
    }

    static store::PreparedNote prepared(const QJsonObject &document)
    {
        const std::optional<store::PreparedNote> note = store::prepareNoteJson(document);
        if (!note)
            throw std::runtime_error("document");
        return *note;
    }

    void createNote()
    {
        const QString token = newToken();
        const QJsonObject document{{"type", "doc"}, {"content", QJsonArray{paragraph(token)}}};
        const QString id =
            m_library.createNote(QString(), QStringLiteral("Note ") + token, prepared(document)).id;
        record("token " + id.toUtf8() + ' ' + token.toUtf8());
    }

    void appendToken()
    {
        const std::optional<QString> id = someNote();
        if (!id)
            return;
        // As the editor does: what it shows was read earlier, and a pass may have changed the note
        // since; its save says which outside version it started from.
        const store::Note shown = m_library.note(*id);
        QJsonObject document = shown.document.toJson();
        QJsonArray content = document.value("content").toArray();
        const QString token = newToken();
        content.append(paragraph(token));
        document.insert("content", content);
        m_library.saveFromEditor(*id, std::nullopt, prepared(document), shown.outsideVersion);
        record("token " + id->toUtf8() + ' ' + token.toUtf8());
    }

    void renameNote()
    {
        if (const std::optional<QString> id = someNote())
            m_library.saveNote(*id, QStringLiteral("Renamed ") + newToken(), std::nullopt);
    }

    void moveNote()
    {
        const std::optional<QString> id = someNote();
        if (!id)
            return;
        QStringList notebooks = idsOf(sync::Kind::notebook);
        if (notebooks.size() < 3 || pick(4) == 0)
            notebooks = {m_library.createNotebook(QStringLiteral("Notebook ") + newToken(), QString()).id};
        m_library.moveNote(*id, notebooks.at(pick(int(notebooks.size()))));
    }

    void tagNote()
    {
        const std::optional<QString> id = someNote();
        if (!id)
            return;
        QStringList tags = idsOf(sync::Kind::tag);
        if (tags.isEmpty() || pick(3) == 0)
            tags = {m_library.createTag(QStringLiteral("tag ") + newToken(), QString()).id};
        m_library.setNoteTags(*id, {tags.at(pick(int(tags.size())))});
    }

    void deleteNote()
    {
        const std::optional<QString> id = someNote();
        if (!id)
            return;
        // What is deleted is what was read: a pass can't add to the note in between.
        m_library.transaction([&] {
            const QByteArray seen =
                QJsonDocument(m_library.note(*id).document.toJson()).toJson(QJsonDocument::Compact);
            // Written first: a kill after the deletion commits must not leave its tokens unexplained.
            record("delete " + id->toUtf8() + ' ' + tokensIn(seen).join(u' ').toUtf8());
            m_library.trashNote(*id);
            m_library.deleteNoteForever(*id);
        });
    }

    // A new task in a note, or a task renamed.
    void task()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QList<payload::Task> tasks = m_library.tasks();
        if (!tasks.isEmpty() && pick(2) == 0) {
            payload::Task renamed = tasks.at(pick(int(tasks.size())));
            renamed.title = QStringLiteral("Task ") + newToken();
            renamed.updatedAt = now;
            m_library.writeTask(renamed, time::isoUtc(now));
            return;
        }
        const std::optional<QString> id = someNote();
        if (!id)
            return;
        // The task's row and its block in the note go in together, as the editor adds them.
        const payload::Task task(*id, ids::newId(), QStringLiteral("Task ") + newToken(), now);
        const store::Note shown = m_library.note(*id);
        QJsonObject document = shown.document.toJson();
        QJsonArray content = document.value("content").toArray();
        content.append(QJsonObject{{"type", "task"},
                                   {"attrs", QJsonObject{{"taskId", task.id}, {"blockId", task.blockId}}}});
        document.insert("content", content);
        const store::PreparedNote note = prepared(document);
        m_library.transaction([&] {
            m_library.insertTask(task);
            m_library.saveFromEditor(*id, std::nullopt, note, shown.outsideVersion);
        });
    }

    // A new attachment, half the time placed in a note as the editor places a file.
    void attach()
    {
        QBuffer buffer;
        buffer.setData(newToken().toUtf8().repeated(1 + pick(200)));
        buffer.open(QIODevice::ReadOnly);
        const store::Resource resource =
            m_library.addResource(buffer, QStringLiteral("attachment.bin"), QString(), QString(), QString());
        const std::optional<QString> id = pick(2) == 0 ? noteToEdit() : std::nullopt;
        if (!id)
            return;
        const store::Note shown = m_library.note(*id);
        QJsonObject document = shown.document.toJson();
        QJsonArray content = document.value("content").toArray();
        content.insert(pick(int(content.size()) + 1),
                       QJsonObject{{"type", "attachment"},
                                   {"attrs", QJsonObject{{"resourceId", resource.id}, {"filename", "attachment.bin"}}}});
        document.insert("content", content);
        save(*id, shown, document);
    }

    // An attachment taken out of a note again.
    void detach()
    {
        const std::optional<QString> id = noteToEdit();
        if (!id)
            return;
        const store::Note shown = m_library.note(*id);
        QJsonObject document = shown.document.toJson();
        QJsonArray content = document.value("content").toArray();
        QList<int> attachments;
        for (int i = 0; i < content.size(); ++i)
            if (content.at(i).toObject().value("type") == QLatin1String("attachment"))
                attachments.append(i);
        if (attachments.isEmpty())
            return;
        content.removeAt(attachments.at(pick(int(attachments.size()))));
        if (content.isEmpty())
            content.append(QJsonObject{{"type", "paragraph"}});
        document.insert("content", content);
        save(*id, shown, document);
    }

    // The paragraphs of a note that hold text, by position in the document.
    static QList<int> textParagraphs(const QJsonArray &content)
    {
        QList<int> out;
        for (int i = 0; i < content.size(); ++i) {
            const QJsonObject block = content.at(i).toObject();
            if (block.value("type") == QLatin1String("paragraph") && block.value("content").toArray().size() == 1 &&
                block.value("content").toArray().at(0).toObject().value("type") == QLatin1String("text"))
                out.append(i);
        }
        return out;
    }

    // A token typed into a paragraph between its words, or typed over one of them.
    void editWords()
    {
        const std::optional<QString> id = noteToEdit();
        if (!id)
            return;
        const store::Note shown = m_library.note(*id);
        QJsonObject document = shown.document.toJson();
        QJsonArray content = document.value("content").toArray();
        const QList<int> paragraphs = textParagraphs(content);
        if (paragraphs.isEmpty())
            return;
        const int at = paragraphs.at(pick(int(paragraphs.size())));
        QStringList words = content.at(at).toObject().value("content").toArray().at(0).toObject().value("text")
                                .toString()
                                .split(u' ', Qt::SkipEmptyParts);
        const QString token = newToken();
        if (!words.isEmpty() && pick(3) == 0) {
            const int over = pick(int(words.size()));
            // Written first: a kill after the save commits must not leave the token unexplained.
            record("delete " + id->toUtf8() + ' ' + tokensIn(words.at(over).toUtf8()).join(u' ').toUtf8());
            words[over] = token;
        } else {
            words.insert(pick(int(words.size()) + 1), token);
        }
        content.replace(at, paragraph(words.join(u' ')));
        document.insert("content", content);
        save(*id, shown, document);
        record("token " + id->toUtf8() + ' ' + token.toUtf8());
    }

    // A paragraph removed from a note.
    void removeParagraph()
    {
        const std::optional<QString> id = noteToEdit();
        if (!id)
            return;
        const store::Note shown = m_library.note(*id);
        QJsonObject document = shown.document.toJson();
        QJsonArray content = document.value("content").toArray();
        const QList<int> paragraphs = textParagraphs(content);
        if (paragraphs.size() < 2)
            return;
        const int at = paragraphs.at(pick(int(paragraphs.size())));
        record("delete " + id->toUtf8() + ' ' +
               tokensIn(QJsonDocument(content.at(at).toObject()).toJson(QJsonDocument::Compact)).join(u' ').toUtf8());
        content.removeAt(at);
        document.insert("content", content);
        save(*id, shown, document);
    }

    store::Library &m_library;
    sync::StorageProvider &m_provider;
    QString m_device;
    quint32 m_seed;
    std::mt19937 m_random;
    QFile m_log;
    int m_tokens = 0;
};

int work(const QStringList &arguments)
{
    const auto provider = makeProvider(arguments.at(2), arguments.at(3), arguments.at(4));
    const auto library = store::Library::open(arguments.at(4));
    const QString device = arguments.at(5);
    Worker worker(*library, *provider, device, arguments.at(6).toUInt(), arguments.at(8));
    const int actions = arguments.at(7).toInt();
    for (int i = 0; i < actions; ++i)
        worker.actOrSay();
    worker.pass();
    std::fputs("worked\n", stdout);
    return 0;
}

int pass(const QStringList &arguments)
{
    // Smaller batches, so that a kill meets a pull between them with the items after prepared ahead.
    if (const int items = qEnvironmentVariableIntValue("VELMORA_SYNCPEER_PULL_BATCH"); items > 0)
        sync::pullCaps().batchItems = std::size_t(items);
    const auto provider = makeProvider(arguments.at(2), arguments.at(3), arguments.at(4));
    const auto library = store::Library::open(arguments.at(4));
    const sync::SyncReport report = runPass(*library, *provider, arguments.at(5));
    std::printf("pulled %d pushed %d conflicts %d merged %d deferred %d\n", report.pulled, report.pushed,
                report.conflicts, report.merged, report.deferred);
    return 0;
}

int vaultNew(const QString &folder)
{
    const crypto::keymanager::Created created = crypto::keymanager::create(
        QStringLiteral("syncpeer passphrase"), crypto::randomUuid(), crypto::Argon2Parameters{65536, 3, 1, 0x13});
    writeAll(folder + QStringLiteral("/vault.json"), created.manifest.toJson());
    QByteArray root = created.keys.root.toByteArray();
    writeAll(folder + QStringLiteral("/root.key"), root.toHex());
    crypto::wipe(root);
    return 0;
}

int vaultChange(const QString &library, const QString &what)
{
    const auto store = deviceVault(library);
    const crypto::VaultManifest before = store->manifest();
    if (what == QLatin1String("passphrase")) {
        store->changePassphrase(QStringLiteral("a new syncpeer passphrase"));
    } else {
        const crypto::keymanager::RecoveryChange change = crypto::keymanager::replaceRecoveryKey(before, store->keys());
        if (!store->replace(change.manifest, before))
            return 1;
    }
    const auto kind = what == QLatin1String("passphrase") ? crypto::KeySlot::passphrase : crypto::KeySlot::recovery;
    for (const crypto::KeySlot &slot : store->manifest().permanentSlots()) {
        if (slot.kind == kind)
            std::printf("%s\n", qPrintable(crypto::uuidText(slot.id)));
    }
    return 0;
}

int vaultShow(const QString &library)
{
    const crypto::VaultManifest manifest = deviceVault(library)->manifest();
    std::printf("%s\n", qPrintable(manifest.slotsFingerprint()));
    for (const crypto::KeySlot &slot : manifest.keySlots)
        std::printf("%s\n", qPrintable(crypto::uuidText(slot.id)));
    return 0;
}
#ifdef VELMORA_SYNCPEER_SERVICE

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int serviceWork(const QStringList &arguments)
{
    const QString repository = arguments.at(2);
    const QString dataFolder = arguments.at(3);
    const QString libraryPath = arguments.at(4);
    const QString device = arguments.at(5);
    const quint32 seed = arguments.at(6).toUInt();
    const storage::StorageSettingsLocation location = storage::storageSettingsPath(dataFolder);
    if (!QFile::exists(location.file)) {
        storage::ProviderConfiguration folder;
        folder.kind = sync::ProviderKind::folder;
        folder.storageRoot = repository;
        storage::saveStorageSettings(location, storage::makeStorageSettings(folder));
    }
    const auto library = store::Library::open(libraryPath);
    testing::SyncTestHost host(libraryPath);
    storage::SyncService service(dataFolder);
    service.tokenVault = std::make_shared<storage::MemoryVault>();
    // Short, so that passes after changes run between the edits as well as when asked for.
    service.debounceMs = 300;
    service.providerOverride = [repository](const storage::ProviderConfiguration &configuration) {
        return std::make_shared<sync::FolderStorageProvider>(repository, configuration.kind);
    };
    service.start(&host);

    sync::FolderStorageProvider unused(repository);
    Worker worker(*library, unused, device, seed, arguments.at(8));
    worker.afterEdit = [&service] { service.libraryChanged(); };
    worker.passHook = [&service] {
        bool done = false;
        service.syncNow(true, [&done] { done = true; });
        while (!done)
            spin(10);
    };
    std::mt19937 pauses(seed + 1);
    const int actions = arguments.at(7).toInt();
    for (int i = 0; i < actions; ++i) {
        worker.actOrSay();
        spin(std::uniform_int_distribution<int>(0, 150)(pauses));
    }
    worker.pass();
    service.stop();
    spin(50);
    std::fputs("worked\n", stdout);
    return 0;
}

#endif

} // namespace

int migrate(const QStringList &arguments)
{
    const auto library = store::Library::open(arguments.at(2));
    std::unique_ptr<sync::FolderStorageProvider> source;
    if (arguments.at(3) != QLatin1String("-"))
        source = std::make_unique<sync::FolderStorageProvider>(arguments.at(3));
    sync::FolderStorageProvider destination(arguments.at(4));
    sync::MigrationEngine engine(library.get(), source.get(), &destination, arguments.at(5), false,
                                 [](sync::MigrationPhase phase, int done, int total) {
                                     std::printf("%d %d %d\n", int(phase), done, total);
                                     std::fflush(stdout);
                                 },
                                 QStringLiteral("Mover"));
    const sync::MigrationSummary summary = engine.run();
    std::printf("migrated %d %d\n", summary.items, summary.verifiedItems);
    return 0;
}

int main(int argc, char *argv[])
{
    // Before any of Qt's global objects.
    velm::platform::waitAtExitForLeavingThreads();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    try {
        const bool qlockfile = arguments.constLast() == QLatin1String("qlockfile");
        if (arguments.size() == 3 + int(qlockfile) && arguments.at(1) == QLatin1String("hold-lock"))
            return holdLock(arguments.at(2), qlockfile);
        if (arguments.size() == 4 + int(qlockfile) && arguments.at(1) == QLatin1String("count"))
            return count(arguments.at(2), arguments.at(3).toInt(), qlockfile);
        if (arguments.size() == 9 && arguments.at(1) == QLatin1String("work"))
            return work(arguments);
        if (arguments.size() == 6 && arguments.at(1) == QLatin1String("pass"))
            return pass(arguments);
        if (arguments.size() == 3 && arguments.at(1) == QLatin1String("vault-new"))
            return vaultNew(arguments.at(2));
        if (arguments.size() == 4 && arguments.at(1) == QLatin1String("vault-change"))
            return vaultChange(arguments.at(2), arguments.at(3));
        if (arguments.size() == 3 && arguments.at(1) == QLatin1String("vault-show"))
            return vaultShow(arguments.at(2));
        if (arguments.size() == 6 && arguments.at(1) == QLatin1String("migrate"))
            return migrate(arguments);
#ifdef VELMORA_SYNCPEER_SERVICE
        if (arguments.size() == 9 && arguments.at(1) == QLatin1String("service"))
            return serviceWork(arguments);
#endif
    } catch (const std::exception &error) {
        std::fprintf(stderr, "syncpeer: %s\n", error.what());
        return 1;
    }
    std::fputs(
        "usage: syncpeer hold-lock <root> | count <root> <rounds> | work <provider> <location> <library> "
        "<device> <seed> <actions> <log> | pass <provider> <location> <library> <device> | vault-new <folder> | "
        "vault-change <library> passphrase|recovery | vault-show <library> | migrate <library> <source> "
        "<destination> <id>\n",
        stderr);
    return 2;
}
