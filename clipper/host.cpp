/*
 * Answers a browser extension's requests over this process's standard streams. The caller is
 * worked out from the program's arguments and checked against the known ids before the first read;
 * then a loop reads one framed JSON message, passes it to handleRequest and writes one framed
 * answer, until the stream ends or fails. A clip goes through parse and keepClip into the inbox
 * folder before the wake function is called, so its file is already there when the main program is
 * told. Nothing is remembered between requests, so they may come in any order.
 */
#include "clipper/host.h"

#include "document/ids.h"
#include "webclip/core/appfolder.h"
#include "webclip/core/clipfolders.h"
#include "webclip/core/clipperids.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace velm::clipper {

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A file that can't be opened, or that holds something other than a JSON array, gives an empty
// list, so a hello still gets its answer.
QJsonArray notebookList(const QString &dataFolder)
{
    QFile file(velm::app::clipNotebooksFile(dataFolder));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A list longer than the cap is cut, fails to parse and offers no notebooks rather than part of them.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(largestNotebookList));
    return document.isArray() ? document.array() : QJsonArray();
}

// Asks for the descriptor's flags, which fails on a closed descriptor and moves no data. serve can
// thus end with 1 before it tries to talk over streams that don't exist.
bool usableDescriptor(int descriptor)
{
    return ::fcntl(descriptor, F_GETFD) != -1;
}

// Returns what a single read brings, which may be less than wanted: for 3000000 the buffer is
// 1048576 bytes, and the rest takes further calls. An empty array stands for the end of the stream
// and for an error alike.
QByteArray readStandardInput(qint64 wanted)
{
    QByteArray chunk(qMin(wanted, largestRead), Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk.data(), size_t(chunk.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        chunk.truncate(got);
        return chunk;
    }
}

// A pipe may take only part of the bytes, so the loop goes on from done: when 60 of 100 are
// written, the next call offers the 40 that start at offset 60. Stopping early would leave the
// browser waiting for the rest of a frame.
bool writeStandardOutput(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

} // namespace

const QSet<QString> &chromiumExtensionIds()
{
    return velm::app::clipperChromiumExtensionId();
}

const QSet<QString> &firefoxExtensionIds()
{
    return velm::app::clipperFirefoxExtensionId();
}

// Chromium browsers pass the extension's origin first; Firefox passes the path of the host's
// manifest and then the extension id. An origin that ends in abc/ gives the id abc. That id is
// merely cut out here and checked later in serve, while the Firefox id must already be a known one
// to be recognised at all.
std::optional<Caller> callerFromArguments(const QStringList &arguments)
{
    const QStringList given = arguments.mid(1);
    static const QString origin = QStringLiteral("chrome-extension://");
    if (!given.isEmpty() && given.first().startsWith(origin)) {
        QString id = given.first().mid(origin.size());
        while (id.endsWith(u'/'))
            id.chop(1);
        while (id.startsWith(u'/'))
            id.remove(0, 1);
        return Caller{CallerKind::chromium, id};
    }
    if (given.size() >= 2 && given.first().endsWith(QStringLiteral(".json"), Qt::CaseInsensitive) &&
        firefoxExtensionIds().contains(given.at(1)))
        return Caller{CallerKind::firefox, given.at(1)};
    return std::nullopt;
}

int serve(const Caller &caller, const QString &dataFolder, const WakeFunction &wake)
{
    if (!usableDescriptor(STDIN_FILENO) || !usableDescriptor(STDOUT_FILENO))
        return 1;
    return serve(caller, dataFolder, wake, readStandardInput, writeStandardOutput);
}

int serve(const Caller &caller, const QString &dataFolder, const WakeFunction &wake, const ByteReader &reader,
          const ByteWriter &writer)
{
    // The set follows the caller's kind, so an id known for one browser family is refused when it
    // comes from the other.
    const QSet<QString> &allowed = caller.kind == CallerKind::chromium ? chromiumExtensionIds() : firefoxExtensionIds();
    if (!allowed.contains(caller.id))
        return 1;
    for (;;) {
        const ReadResult request = readMessage(largestRequest, reader);
        // An end between two messages is the browser closing the connection, the normal way out,
        // with 0. An end inside a frame or an unacceptable message gives 1, since the start of the
        // next frame is no longer known.
        if (!request.message)
            return request.status == ReadStatus::endedBeforeFrame ? 0 : 1;
        QByteArray answer = compact(handleRequest(*request.message, dataFolder, wake));
        // The size is compared before framing. largestNotebookList is above largestAnswer, so a
        // notebook list of 2000000 bytes in compact form can be read but not sent: the browser
        // gets this short error and the loop goes on.
        if (answer.size() > largestAnswer)
            answer = compact(errorAnswer(QStringLiteral("The answer was too long.")));
        if (!writer(velm::webclip::frameMessage(answer)))
            return 1;
    }
}

QJsonObject handleRequest(const QByteArray &message, const QString &dataFolder, const WakeFunction &wake)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    // For a document that isn't an object, object() is empty and type is undefined, so reading it
    // ahead of the error check does no harm and one condition covers all three failures.
    const QJsonValue type = document.object().value(QStringLiteral("type"));
    if (error.error != QJsonParseError::NoError || !document.isObject() || !type.isString())
        return errorAnswer(QStringLiteral("The message couldn't be read."));
    // Stands before the request kinds, so even a hello gets the error and no notebook names are
    // sent for an encrypted library.
    if (velm::app::libraryIsEncrypted(dataFolder))
        return errorAnswer(QStringLiteral("Your Velmora library is encrypted: web clipping is off."));
    const QJsonObject request = document.object();
    const QString kind = type.toString();
    if (kind == QLatin1StringView("hello")) {
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("hello")},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("notebooks"), notebookList(dataFolder)}};
    }
    if (kind == QLatin1StringView("clip")) {
        if (!request.contains(QStringLiteral("clip")))
            return errorAnswer(QStringLiteral("No clip."));
        const QJsonValue value = request.value(QStringLiteral("clip"));
        if (!value.isObject())
            return errorAnswer(QStringLiteral("The clip couldn't be read."));
        // The clip is written out again by itself, and the same bytes are parsed and kept: what
        // lands in the inbox is what passed the check, without the surrounding request.
        const QByteArray bytes = compact(value.toObject());
        const velm::webclip::ParseResult result = velm::webclip::parse(bytes);
        if (!result.clip)
            return errorAnswer(clipFailureText(result.failure));
        if (!keepClip(*result.clip, bytes, dataFolder))
            return errorAnswer(QStringLiteral("Velmora couldn't keep the clip. Check that it can write its data folder."));
        wake(QStringLiteral("velmora://clip"));
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("saved")},
                           {QStringLiteral("noteID"), result.clip->noteID}};
    }
    if (kind == QLatin1StringView("open")) {
        // The id goes into a URL handed to another program, so it has to pass the same form check
        // that keepClip uses for file names.
        const QString id = request.value(QStringLiteral("noteID")).toString();
        if (!velm::ids::isLowercaseUuid(id))
            return errorAnswer(QStringLiteral("No such note."));
        wake(QStringLiteral("velmora://note/") + id);
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("opened")}};
    }
    return errorAnswer(QStringLiteral("Unknown request."));
}

// False means either a refused id or a failed write; handleRequest gives one answer for both. The
// name comes from the note id alone, so clips with the same id share one path.
bool keepClip(const velm::webclip::Clip &clip, const QByteArray &bytes, const QString &dataFolder)
{
    // The note id becomes a file name: only a checked id keeps the path inside the inbox.
    if (!velm::ids::isLowercaseUuid(clip.noteID))
        return false;
    return velm::app::writeFileAtomically(velm::app::clipInboxFolder(dataFolder) + u'/' + clip.noteID +
                                              QStringLiteral(".json"),
                                          bytes);
}

QJsonObject errorAnswer(const QString &text)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("message"), text}};
}

// The switch names its cases without a default, so a compiler that warns about unhandled
// enumerators points here when a failure is added. Those that end in break share the general text
// below.
QString clipFailureText(velm::webclip::ClipFailure failure)
{
    using velm::webclip::ClipFailure;
    switch (failure) {
    case ClipFailure::tooLarge:
    case ClipFailure::htmlTooLong:
    case ClipFailure::imagesTooLarge:
        return QStringLiteral("This page is too large to clip whole. Try Article or Selection.");
    case ClipFailure::unsupportedVersion:
        return QStringLiteral("Update Velmora or the extension so they match.");
    case ClipFailure::badUrl:
        return QStringLiteral("Only web pages (http and https) can be clipped.");
    case ClipFailure::unreadable:
    case ClipFailure::badNoteId:
    case ClipFailure::badImage:
        break;
    }
    return QStringLiteral("The clip couldn't be read.");
}

void wakeApp(const QString &url, const QString &dataFolder)
{
    if (velm::app::sendToRunningInstance(dataFolder, url))
        return;
    // A redirected data folder belongs to a test or a portable copy: starting the installed
    // program on it would open a library nobody asked for.
    if (!qEnvironmentVariable("VELMORA_DATA_DIR").isEmpty())
        return;
    QStringList arguments;
    // A clip needs no window, so the program is started with the background flag; a note URL goes
    // without it.
    if (url.startsWith(QStringLiteral("velmora://clip")))
        arguments << QStringLiteral("--background");
    arguments << url;
    // The browser waits for the end of its stream on the pipes this process was given: a Velmora
    // that inherited them would hold the connection open for as long as it runs, and whatever it
    // printed would land among the answers. It gets the null device instead, and a session of its
    // own, so that nothing the browser does to this process's group reaches it.
    QProcess process;
    process.setProgram(mainProgramPath());
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed;
    // setsid is one of them. Don't allocate or use Qt here.
    process.setChildProcessModifier([] { ::setsid(); });
    if (!process.startDetached()) {
        // One more try without the modifier, with the redirections still in place. Its result is
        // dropped, as the function has no way to report it.
        process.setChildProcessModifier({});
        process.startDetached();
    }
}

// Expects the main program beside this one. applicationDirPath needs the QCoreApplication object,
// so call this after it has been made.
QString mainProgramPath()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/Velmora"));
}

} // namespace velm::clipper
