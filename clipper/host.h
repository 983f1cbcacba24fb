#pragma once

#include "document/framing.h"
#include "webclip/core/clip.h"

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// VelmoraClipper: the native-messaging host a browser starts for the Velmora extension. It checks
// the caller, answers framed JSON requests one at a time, leaves clips in the data folder's inbox
// and wakes the main program to take them.
namespace velm::clipper {

enum class CallerKind { chromium = 0, firefox = 1 };

struct Caller {
    CallerKind kind = CallerKind::chromium;
    QString id;
};

inline constexpr qint64 largestRequest = 68157440;
inline constexpr qint64 largestAnswer = 1048576;
inline constexpr qint64 largestNotebookList = 4194304;
inline constexpr qint64 largestRead = 1048576;

inline const QString usageLine = QStringLiteral("Velmora Web Clipper: browsers start this program for the Velmora extension.\n");

using WakeFunction = std::function<void(const QString &url)>;
// Writes all the bytes it is given; false when that failed.
using ByteWriter = std::function<bool(const QByteArray &bytes)>;

std::optional<Caller> callerFromArguments(const QStringList &arguments);
const QSet<QString> &chromiumExtensionIds();
const QSet<QString> &firefoxExtensionIds();

// Serves the browser on the process's standard input and output; returns the exit code.
int serve(const Caller &caller, const QString &dataFolder, const WakeFunction &wake);
// The same over the given reader and writer.
int serve(const Caller &caller, const QString &dataFolder, const WakeFunction &wake, const ByteReader &reader,
          const ByteWriter &writer);

QJsonObject handleRequest(const QByteArray &message, const QString &dataFolder, const WakeFunction &wake);
bool keepClip(const velm::webclip::Clip &clip, const QByteArray &bytes, const QString &dataFolder);
QJsonObject errorAnswer(const QString &text);
QString clipFailureText(velm::webclip::ClipFailure failure);

// Hands the URL to the running Velmora, or starts one in the background; failures are not reported.
void wakeApp(const QString &url, const QString &dataFolder);
QString mainProgramPath();

} // namespace velm::clipper
