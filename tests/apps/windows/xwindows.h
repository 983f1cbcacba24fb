#pragma once

// The real program's windows on the test's own X server, seen and typed into from outside with
// xdotool, as a user's keyboard does.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace velm::testing::xwindows {

struct Run {
    int exitCode = -1;
    QByteArray output;
};

inline Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = {})
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run result;
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput();
    return result;
}

// The visible windows whose title matches the pattern.
inline QStringList visibleWindows(const QString &pattern)
{
    const Run found = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                       QStringLiteral("--name"), pattern});
    return QString::fromLatin1(found.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The one visible window titled Velmora, once it is there and is not one of those given.
inline QString waitForWindow(const QStringList &notThese = {}, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QStringList found = visibleWindows(QStringLiteral("^Velmora$"));
        for (const QString &other : notThese)
            found.removeAll(other);
        if (found.size() == 1)
            return found.constFirst();
        QTest::qWait(200);
    }
    return {};
}

// Focuses the window and types each step: "key:ctrl+n" presses keys, anything else is typed.
inline bool keys(const QString &window, const QStringList &steps)
{
    for (const QString &step : steps) {
        QStringList arguments{QStringLiteral("windowfocus"), window};
        if (step.startsWith(QStringLiteral("key:")))
            arguments << QStringLiteral("key") << QStringLiteral("--clearmodifiers") << step.mid(4);
        else
            arguments << QStringLiteral("type") << QStringLiteral("--delay") << QStringLiteral("15") << step;
        // The focus can be moving between the program's windows just then; ask again shortly.
        int tries = 0;
        while (run(QStringLiteral("xdotool"), arguments).exitCode != 0) {
            if (++tries == 5)
                return false;
            QTest::qWait(300);
        }
    }
    return true;
}

} // namespace velm::testing::xwindows
