/*
 * Builds the libraries and vaults the tests work on and reduces them to states that can be
 * compared. A plain library from makePlainLibrary goes through encryptDataFolder and
 * openDataVault, and since plainState and copyState both end in stateOf, the library can be
 * compared before and after its form changes. For kill tests, saveCountedNote prints a line after
 * its commit, committedTitles parses the child's output, and titlesKeptAfterKills holds those
 * titles against the reopened copy. The note and counter rows of libraryImage are what those three
 * count on, so they have to change together.
 */
#include "vaultfixture.h"

#include "vault/backups.h"
#include "vault/migration.h"
#include "vault/vaulterror.h"
#include "workingcopyfixture.h"

#include "document/ids.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <cstdio>

namespace velm::vault::testing {

crypto::keymanager::ManifestAndKeys slotlessVault()
{
    // Both the root key and the workspace id are drawn anew on each call, so a test that opens the
    // same vault twice has to keep the returned value.
    return crypto::keymanager::createForRootKey(crypto::randomBytes(32), crypto::randomUuid());
}

QString fixturePassphrase()
{
    return QStringLiteral("correct horse battery staple");
}

const crypto::keymanager::Created &vaultWithSlots()
{
    // A function-local static is built on the first call and shared by reference afterwards, so
    // the key derivation for the passphrase runs once per process.
    static const crypto::keymanager::Created created =
        crypto::keymanager::create(fixturePassphrase(), crypto::randomUuid(), {65536, 3, 1, 0x13});
    return created;
}

CaughtError catchError(const std::function<void()> &call)
{
    // When the call returns normally this default value goes back, with thrown false and kind -1.
    // Handlers are tried in order, so the std::exception one stands last; put first, it would take
    // the specific types that derive from it and lose their kind.
    CaughtError caught;
    try {
        call();
    } catch (const VaultError &error) {
        caught = {true, error.kind(), QString::fromUtf8(error.what()), QStringLiteral("VaultError")};
    } catch (const crypto::CryptoError &error) {
        caught = {true, error.kind(), QString::fromStdString(error.detail()), QStringLiteral("CryptoError")};
    } catch (const std::exception &error) {
        caught = {true, -1, QString::fromUtf8(error.what()), QStringLiteral("other")};
    }
    return caught;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that can't be opened reads as empty, the same as a file of zero bytes; a test that
    // must tell them apart has to check for the file itself.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly truncates, so the old content goes even when bytes is shorter. The parent folder
    // has to exist already, and a failed open writes nothing.
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

QByteArray libraryImage(int userVersion)
{
    return store::testing::imageFromSql({
        QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, body BLOB)"),
        QStringLiteral("CREATE TABLE counter (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT)"),
        QStringLiteral("INSERT INTO notes (title, body) VALUES ('first', x'00ff'), ('second', NULL)"),
        QStringLiteral("INSERT INTO counter VALUES (1, 0)"),
        QStringLiteral("PRAGMA user_version = %1").arg(userVersion),
    });
}

void createVault(const QString &folder, const crypto::keymanager::ManifestAndKeys &vault, const QByteArray &image)
{
    const auto manifests = VaultManifestStore::inFolder(vault.keys, vault.manifest, folder);
    manifests->replace(vault.manifest);
    VaultStore(folder, manifests).writeSnapshot(image);
}

ReopenedVault openVault(const QString &folder, const crypto::VaultKeys &keys)
{
    ReopenedVault opened;
    // A folder without a manifest ends here, because value() throws on an empty optional;
    // createVault has to have run first.
    opened.manifests = VaultManifestStore::inFolder(keys, readManifestIfPresent(folder).value(), folder);
    opened.store = std::make_shared<VaultStore>(folder, opened.manifests);
    opened.loaded = opened.store->load();
    // Kept in a constant because the answer is needed twice: for moving the skipped entries out of
    // the journal and, after that, for the working copy.
    const bool setAside = !opened.loaded.skipped.isEmpty();
    if (setAside) {
        opened.store->moveToDamaged(opened.loaded.skipped, opened.manifests->manifest().generation);
        opened.store->setNewGeneration(true);
    }
    opened.copy = store::WorkingCopy::open({opened.loaded.snapshot, opened.loaded.entries, setAside}, opened.store,
                                           nullptr, QString());
    return opened;
}

QStringList journalFiles(const QString &folder)
{
    // A missing journal folder gives an empty list, just as an empty journal does.
    return QDir(QDir(folder).filePath(QStringLiteral("journal"))).entryList(QDir::Files, QDir::Name);
}

QStringList makePlainLibrary(const QString &dataFolder, const QString &token, int notes, int attachments)
{
    QDir().mkpath(dataFolder);
    QStringList shas;
    const auto library = store::Library::open(QDir(dataFolder).filePath(QStringLiteral("velmora.sqlite3")));
    for (int i = 0; i < notes; ++i) {
        const QString text = QStringLiteral("Line %1 says %2 twice: %2").arg(i).arg(token);
        const QJsonObject document{{QStringLiteral("type"), QStringLiteral("doc")},
                                   {QStringLiteral("content"),
                                    QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                                           {QStringLiteral("content"),
                                                            QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                                   {QStringLiteral("text"), text}}}}}}}};
        library->createNote(library->defaultNotebookId(), QStringLiteral("Note %1 %2").arg(i).arg(token),
                            store::prepareNoteJson(document));
    }
    for (int i = 0; i < attachments; ++i) {
        QByteArray bytes = QStringLiteral("attachment %1 holds %2 ").arg(i).arg(token).toUtf8();
        // Repeats the text until it is longer than 65537 bytes. With the token "zebra" one copy
        // has 25 bytes, 65537 / 25 is 2621, and 2623 copies make 65575 bytes.
        if (i == 0)
            bytes = bytes.repeated(65537 / bytes.size() + 2);
        QBuffer buffer(&bytes);
        // The digests come back in the order of adding, while LibraryState lists them sorted, so
        // sort before comparing the two.
        shas.append(library->addResource(buffer, QStringLiteral("file%1.txt").arg(i), QStringLiteral("file"), QString(), QString()).sha256);
    }
    return shas;
}

namespace {

LibraryState stateOf(const QByteArray &image, const std::function<std::optional<QByteArray>(const QString &)> &read)
{
    LibraryState state;
    state.tables = store::checkSnapshot(image);
    // DISTINCT because several resource rows can name the same bytes; the fixed order lets two
    // states be compared as lists.
    state.attachments = store::snapshotQuery(image, QStringLiteral("SELECT DISTINCT sha256 FROM resources ORDER BY sha256"));
    for (const QString &sha : state.attachments) {
        const auto bytes = read(sha);
        // Missing, unreadable and altered files all count as bad. toHex writes lower-case digits,
        // so the digests in the table have to be lower-case too.
        if (!bytes || QString::fromLatin1(QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex()) != sha)
            state.badAttachments.append(sha);
    }
    return state;
}

} // namespace

LibraryState plainState(const QString &dataFolder)
{
    const QDir data(dataFolder);
    return stateOf(store::snapshotOfFile(data.filePath(QStringLiteral("velmora.sqlite3"))),
                   [&](const QString &sha) -> std::optional<QByteArray> {
                       // Files lie in subfolders named after the first two characters of the
                       // digest: "ab12..." is at resources/ab/ab12...
                       QFile file(data.filePath(QStringLiteral("resources/") + sha.left(2) + QLatin1Char('/') + sha));
                       if (!file.open(QIODevice::ReadOnly))
                           return std::nullopt;
                       return file.readAll();
                   });
}

LibraryState copyState(store::WorkingCopy &copy)
{
    return stateOf(copy.snapshot(), [&](const QString &sha) -> std::optional<QByteArray> {
        // In the working copy the cipher chooses the file name, and the subfolder comes from that
        // stored name, not from the digest.
        const QString stored = copy.cipher()->storedName(sha);
        QFile file(QDir(copy.resourceFolder()).filePath(stored.left(2) + QLatin1Char('/') + stored));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // A file the cipher refuses is reported as a bad attachment; an exception let through
        // would end the check before the remaining files were read.
        try {
            return copy.cipher()->open(sha, file.readAll());
        } catch (const std::exception &) {
            return std::nullopt;
        }
    });
}

void encryptDataFolder(const QString &dataFolder, const crypto::VaultManifest &manifest, const crypto::VaultKeys &keys)
{
    // The returned object is dropped at once, so this function holds nothing of it when
    // recoverMigration works on the same folder.
    enableEncryption(dataFolder, manifest, keys).reset();
    recoverMigration(dataFolder);
}

vault::OpenedVault openDataVault(const QString &dataFolder, const crypto::VaultKeys &keys, VaultPins &pins)
{
    const QString folder = vaultFolder(dataFolder);
    return vault::openVault(unlockWithDeviceKey(folder, keys.root.toByteArray()), pins, isRestored(folder));
}

void releaseForChange(vault::OpenedVault &opened)
{
    // The flush comes before the pause so that pending changes still go out, and the lock is
    // released last. Call this once per opened vault: lockFile is null afterwards.
    opened.workingCopy->flush();
    opened.workingCopy->setWritesPaused(true);
    opened.lockFile->unlock();
    opened.lockFile.reset();
}

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    // The list names files, so an empty subfolder gets no counterpart in the copy. A source that
    // doesn't exist yields no files and counts as success.
    for (const QString &relative : filesBelow(from)) {
        const QString target = QDir(to).filePath(relative);
        // QFile::copy doesn't overwrite, so a target file that already exists makes the result
        // false; files copied before that stay.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source.filePath(relative), target))
            return false;
    }
    return true;
}

QStringList filesBelow(const QString &folder)
{
    QStringList files;
    const QDir root(folder);
    // Without the Hidden flag, files whose names begin with a dot would be left out on Unix.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(root.relativeFilePath(it.next()));
    files.sort();
    return files;
}

void putKeys(QProcessEnvironment &environment, const crypto::VaultKeys &keys, const char *rootVariable,
             const char *workspaceVariable)
{
    // Hex keeps the raw key bytes intact in an environment value, which is text and ends at a zero
    // byte.
    environment.insert(QString::fromLatin1(rootVariable), QString::fromLatin1(keys.root.view().toByteArray().toHex()));
    environment.insert(QString::fromLatin1(workspaceVariable), keys.workspaceId.toString());
}

crypto::VaultKeys keysFromEnvironment(const char *rootVariable, const char *workspaceVariable)
{
    // The last argument is fixed at 1 and isn't read from the environment, so putKeys does not
    // carry it over.
    return crypto::VaultKeys(crypto::Key::fromBytes(QByteArray::fromHex(qgetenv(rootVariable))),
                             QUuid::fromString(qEnvironmentVariable(workspaceVariable)), 1);
}

bool saveCountedNote(QSqlDatabase &db, const QString &title, int bodyBytes, const QString &also)
{
    if (!db.transaction()) {
        std::fprintf(stderr, "ERROR begin %s\n", qPrintable(db.lastError().text()));
        return false;
    }
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO notes (title, body) VALUES (?, randomblob(?))"));
    insert.addBindValue(title);
    insert.addBindValue(bodyBytes);
    QSqlQuery count(db);
    QSqlQuery more(db);
    // The chain stops at the first statement that fails, so the commit is reached only after the
    // note, the counter and the extra statement went through.
    if (!insert.exec() || !count.exec(QStringLiteral("UPDATE counter SET n = n + 1 WHERE id = 1")) ||
        (!also.isEmpty() && !more.exec(also)) || !db.commit()) {
        std::fprintf(stderr, "ERROR commit %s\n", qPrintable(db.lastError().text()));
        return false;
    }
    std::printf("committed %s\n", qPrintable(title));
    // Output to a pipe is buffered, and a kill would lose a line still in the buffer. A kill
    // between commit and print leaves a note that is stored but not reported, which
    // titlesKeptAfterKills allows.
    std::fflush(stdout);
    return true;
}

QStringList committedTitles(const QByteArray &output)
{
    QStringList titles;
    for (const QByteArray &line : output.split('\n')) {
        // Skips the 10 characters of the prefix: "committed n3" gives "n3". Titles are read as
        // Latin-1, so ASCII ones are sure to come back unchanged.
        if (line.startsWith("committed "))
            titles.append(QString::fromLatin1(line.mid(10)));
    }
    return titles;
}

QStringList titlesKeptAfterKills(store::WorkingCopy &copy, const QStringList &reported, int round)
{
    // qFail records the failure but doesn't leave the test function, so the caller has to stop on
    // the empty list. The image starts with two notes, so a good run doesn't return an empty one.
    const auto failed = [](const QString &what) {
        QTest::qFail(qPrintable(what), __FILE__, __LINE__);
        return QStringList();
    };
    store::testing::DriverConnection connection(copy.name());
    const QStringList titles = connection.rows(QStringLiteral("SELECT title FROM notes"));
    // The set serves both the lookups and the check for duplicates below, so the children have to
    // give each note a title of its own.
    const QSet<QString> present(titles.cbegin(), titles.cend());
    for (const QString &title : reported) {
        if (!present.contains(title))
            return failed(QStringLiteral("round %1 lost %2").arg(round).arg(title));
    }
    if (present.size() != titles.size())
        return failed(QStringLiteral("round %1 holds a note twice").arg(round));
    const QStringList counted = connection.rows(QStringLiteral("SELECT n FROM counter"));
    // With 7 titles, 2 from the image and 5 added, the counter has to read 5. A note without its
    // count, or a count without its note, shows up here.
    if (counted != QStringList{QString::number(titles.size() - 2)})
        return failed(QStringLiteral("round %1 counts %2 of %3 notes added")
                          .arg(round)
                          .arg(counted.join(u','))
                          .arg(titles.size() - 2));
    return titles;
}

} // namespace velm::vault::testing
