/*
 * Hands stored files to other programs as copies, so that they work on a copy instead of the
 * library's own file. open and exportCopy both end in copyTarget, which prepares the folders,
 * picks a name and has writeCopy fill the file; saveAs uses writeCopy too, but writes where the
 * user chooses. Copies from an encrypted library lie decrypted on disk, so exportsAllowed is asked
 * first, copyTarget puts them under a folder named after the process id, and decryptedCopies
 * records them for removeDecryptedCopies. removeLeftoverDecryptedCopies clears the folders of
 * processes that have ended.
 */
#include "notes/resourcelibrary.h"

#include "document/ids.h"
#include "notes/exportgate.h"
#include "platform/desktopfiles.h"
#include "platform/startfolders.h"
#include "store/core/library.h"
#include "store/content/resourcefiles.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>

#include <array>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace velm::app {

namespace {

// Programs, scripts and shortcuts that the desktop would run rather than show. The last four are
// this platform's own: desktop entries, shell scripts, installers and AppImages.
constexpr std::array<const char *, 36> kBlockedSuffixes{"exe",
                                                        "com",
                                                        "bat",
                                                        "cmd",
                                                        "msi",
                                                        "msp",
                                                        "ps1",
                                                        "psm1",
                                                        "vbs",
                                                        "vbe",
                                                        "js",
                                                        "jse",
                                                        "wsf",
                                                        "wsh",
                                                        "scr",
                                                        "pif",
                                                        "lnk",
                                                        "url",
                                                        "hta",
                                                        "cpl",
                                                        "reg",
                                                        "msc",
                                                        "jar",
                                                        "dll",
                                                        "appx",
                                                        "msix",
                                                        "appref-ms",
                                                        "library-ms",
                                                        "scf",
                                                        "inf",
                                                        "settingcontent-ms",
                                                        "application",
                                                        "desktop",
                                                        "sh",
                                                        "run",
                                                        "appimage"};

// Copies for other programs are tried under the export name, then "name (2).ext" and so on, so a
// copy the user changed in another program is never written over.
constexpr int kMaxCopyNames = 100;

QString decryptedFolderName()
{
    return QStringLiteral("decrypted");
}

QString copiesRoot()
{
    return ResourceLibrary::temporaryRoot() + QStringLiteral("/Velmora");
}

// The folder that holds the copies must be ours: another user of a shared temporary folder could
// have put a link or a folder of their own there.
bool preparePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    const QFileInfo info(path);
    // isDir follows links, so a link to a folder would pass it; isSymLink is what turns that down.
    // These checks come before setPermissions, which would otherwise act on the link's target.
    if (info.isSymLink() || !info.isDir() || info.ownerId() != uint(::getuid()))
        return false;
    return QFile::setPermissions(path,
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString exportNameOf(const QString &storedName)
{
    return safeExportName(store::fileBaseName(storedName));
}

// The number goes before the first dot, so compound suffixes stay whole: number 2 turns
// report.tar.gz into report (2).tar.gz. The last suffix doesn't change, so a name that passed
// isBlockedAttachment still passes.
QString numberedName(const QString &name, int number)
{
    if (number <= 1)
        return name;
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(number);
    return dot < 0 ? name + suffix : name.left(dot) + suffix + name.mid(dot);
}

// Gives lower-case hex, to be compared with the stored hash. A file that can't be opened or read
// gives no value, which copyTarget takes as a mismatch.
std::optional<QByteArray> sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex();
}

bool processIsGone(const QString &name)
{
    bool ok = false;
    const qint64 pid = name.toLongLong(&ok);
    // Zero and negative numbers are turned away because kill would take them for process groups. A
    // folder whose name isn't a number is kept.
    if (!ok || pid <= 0 || pid == qint64(::getpid()))
        return false;
    // Signal 0 sends nothing and just tests for the process. Failing with EPERM means it exists
    // but belongs to another user, so only ESRCH counts as gone.
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Copies in pieces of at most 1 MiB, so a large file isn't held in memory whole: 2.5 MiB takes
// three rounds. An empty source succeeds with nothing written.
bool streamInto(QIODevice &source, QIODevice &target)
{
    QByteArray chunk;
    while (!source.atEnd()) {
        chunk = source.read(1 << 20);
        // An empty read before the end is a read error, and going on could loop forever. A short
        // write fails the copy too.
        if (chunk.isEmpty() || target.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

} // namespace

bool isBlockedAttachment(const QString &fileName)
{
    // The last dot decides, so photo.jpg.EXE gives exe and is refused. Without a dot the suffix is
    // empty, which matches no entry.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    for (const char *blocked : kBlockedSuffixes)
        if (suffix == QLatin1String(blocked))
            return true;
    return false;
}

QString safeExportName(const QString &fileName)
{
    QString name = fileName.left(200);
    for (QChar &c : name)
        if (c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c))
            c = QLatin1Char('_');
    // This must come before the empty check at the end: a name of dots alone, such as "...", is
    // used up here and becomes Attachment.
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    name = name.trimmed();
    // Device names count with any extension, so the part before the first dot is compared: con.txt
    // becomes _con.txt, while console.txt and COM10.txt stay as they are.
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    const bool device = base == QLatin1String("CON") || base == QLatin1String("PRN") ||
                        base == QLatin1String("AUX") || base == QLatin1String("NUL") ||
                        (base.size() == 4 &&
                         (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
                         base.back().isDigit() && base.back().unicode() < 0x80);
    if (device)
        name.prepend(QLatin1Char('_'));
    // A leading dot would hide the file, so .profile becomes Attachment.profile.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return QStringLiteral("Attachment") + name;
    return name;
}

// Assigning to the returned reference moves later copies of every ResourceLibrary in the process.
// The cleanup of leftovers runs once, so a different root must be set before the first
// ResourceLibrary is made to be covered by it.
QString &ResourceLibrary::temporaryRoot()
{
    static QString root = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return root;
}

void ResourceLibrary::removeLeftoverDecryptedCopies()
{
    // Decrypted copies live in a folder per process; those of processes that ended (a crash, a
    // killed program) are removed by the next start.
    static bool done = false;
    if (done)
        return;
    done = true;
    QDir folder(copiesRoot() + u'/' + decryptedFolderName());
    // A link here is left alone: following it would delete folders somewhere else.
    if (!folder.exists() || QFileInfo(folder.path()).isSymLink())
        return;
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (processIsGone(name))
            QDir(folder.filePath(name)).removeRecursively();
}

// rmdir removes only empty folders, so when one resource has two copies the folder goes with the
// last of them, and it stays if another program left a file there. The folder named after the
// process stays for a later start to clear.
void ResourceLibrary::removeDecryptedCopies()
{
    for (const QString &path : std::as_const(decryptedCopies)) {
        QFile::remove(path);
        QDir().rmdir(QFileInfo(path).path());
    }
    decryptedCopies.clear();
}

bool ResourceLibrary::writeCopy(const editor::ResourceInfo &info, QIODevice &target)
{
    if (!encrypted()) {
        QFile source(info.path);
        return source.open(QIODevice::ReadOnly) && streamInto(source, target);
    }
    std::optional<store::Resource> row;
    try {
        row = library->resource(info.id);
    } catch (const store::StoreError &) {
        return false;
    }
    if (!row)
        return false;
    // encrypted() was true, so resourceFiles() isn't null here. The content is decrypted whole in
    // memory rather than streamed.
    const std::optional<QByteArray> bytes = library->resourceFiles()->read(row->sha256);
    return bytes && target.write(*bytes) == bytes->size();
}

// A plain copy goes to Velmora/id/name and a decrypted one to Velmora/decrypted/pid/id/name, both
// under temporaryRoot. No value means there is no copy to use: the stored file is missing, a
// folder was turned down, the export was refused, writing failed or all 100 names are taken.
std::optional<QString> ResourceLibrary::copyTarget(const editor::ResourceInfo &info, QWidget *parent)
{
    // The id names a folder: only an id of the program's own form may.
    if (!velm::ids::isLowercaseUuid(info.id) || !QFileInfo::exists(info.path))
        return std::nullopt;
    const bool sealed = encrypted();
    QString root = copiesRoot();
    if (!preparePrivateFolder(root))
        return std::nullopt;
    if (sealed) {
        root += u'/' + decryptedFolderName();
        if (!preparePrivateFolder(root))
            return std::nullopt;
        root += u'/' + QString::number(::getpid());
        if (!preparePrivateFolder(root))
            return std::nullopt;
    }
    const QString folder = root + u'/' + info.id;
    if (!QDir().mkpath(folder) || QFileInfo(folder).isSymLink())
        return std::nullopt;
    if (sealed && !exportsAllowed(parent))
        return std::nullopt;

    // Stays empty when the row is missing or the store fails; then no earlier copy can be shown to
    // be unchanged, and the next free number is used.
    std::optional<QByteArray> expected;
    try {
        if (const std::optional<store::Resource> row = library->resource(info.id))
            expected = row->sha256.toLatin1();
    } catch (const store::StoreError &) {
    }
    const QString name = exportNameOf(info.fileName);
    for (int number = 1; number <= kMaxCopyNames; ++number) {
        const QString target = folder + u'/' + numberedName(name, number);
        const QFileInfo existing(target);
        if (existing.exists() || existing.isSymLink()) {
            // An earlier copy is handed out again only while it still holds the stored bytes.
            if (!existing.isSymLink() && existing.isFile() && expected && sha256Of(target) == expected)
                return target;
            continue;
        }
        QFile file(target);
        // NewOnly fails if something took the name since the check above, so nothing is
        // overwritten.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return std::nullopt;
        const bool written = writeCopy(info, file);
        // close writes out what is still buffered, so a full disk may show up only in the error
        // read after it.
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            file.remove();
            return std::nullopt;
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (sealed)
            decryptedCopies.insert(target);
        // Where the file system keeps no such marks the copy is still handed out.
        platform::markAsDownloaded(target);
        return target;
    }
    return std::nullopt;
}

std::optional<QString> ResourceLibrary::exportCopy(const QString &id, QWidget *parent)
{
    const std::optional<editor::ResourceInfo> info = resource(id);
    if (!info)
        return std::nullopt;
    return copyTarget(*info, parent);
}

// The desktop gets the path from copyTarget, so edits made there don't reach the library. The
// suffix is tested on the export name, the one the copy will carry.
void ResourceLibrary::open(const QString &id)
{
    const std::optional<editor::ResourceInfo> info = resource(id);
    if (!info)
        return;
    QWidget *parent = QApplication::activeWindow();
    if (!QFileInfo::exists(info->path)) {
        QMessageBox::information(parent, QStringLiteral("Velmora"),
                                 QObject::tr("“%1” isn't on this PC yet.").arg(info->fileName),
                                 QMessageBox::Ok);
        return;
    }
    if (isBlockedAttachment(exportNameOf(info->fileName))) {
        QMessageBox::information(parent, QStringLiteral("Velmora"),
                                 QObject::tr("“%1” is a program or script, which Velmora doesn't open. Use "
                                             "Save As… to keep a copy if you trust where it came from.")
                                     .arg(info->fileName),
                                 QMessageBox::Ok);
        return;
    }
    if (const std::optional<QString> path = copyTarget(*info, parent))
        platform::openWithDesktop(QUrl::fromLocalFile(*path));
}

void ResourceLibrary::saveAs(const QString &id, QWidget *parent)
{
    const std::optional<editor::ResourceInfo> info = resource(id);
    if (!info || !QFileInfo::exists(info->path))
        return;
    const bool sealed = encrypted();
    if (sealed && !exportsAllowed(parent))
        return;
    const QString suggestion =
        QDir(platform::startFolder(QStandardPaths::DocumentsLocation)).filePath(info->fileName);
    const QString target = QFileDialog::getSaveFileName(parent, QObject::tr("Save As"), suggestion);
    if (target.isEmpty())
        return;
    // Asked again because the dialog runs its own event loop, and the answer may have changed
    // while it was open.
    if (sealed && !exportsAllowed(parent))
        return;
    // The file the user chose to replace is replaced only once the whole copy is written.
    QSaveFile file(target);
    bool saved = file.open(QIODevice::WriteOnly) && writeCopy(*info, file);
    // commit puts the finished file in place of the target; after cancelWriting the target keeps
    // what it had. The comma expression is there to yield false.
    saved = saved ? file.commit() : (file.cancelWriting(), false);
    if (saved) {
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return;
    }
    QMessageBox::warning(parent, QStringLiteral("Velmora"), QObject::tr("The file couldn't be saved there."),
                         QMessageBox::Ok);
}

} // namespace velm::app
