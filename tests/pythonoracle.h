#pragma once

// Runs a script under Debian's Python, which carries the reference modules the tests compare with
// (html5lib, zipfile, html). A missing interpreter or module is a failure, never a skip: CI
// installs them through scripts/install-deps.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace velm::testing {

struct PythonRun {
    bool ok = false;
    QByteArray output;
    QString error; // what went wrong, for the failure message
};

inline PythonRun runPython(const QString &script, const QStringList &arguments = {},
                           const QByteArray &input = {})
{
    PythonRun run;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    if (!python.waitForStarted(10000)) {
        run.error = QStringLiteral("/usr/bin/python3 did not start: %1").arg(python.errorString());
        return run;
    }
    python.write(input);
    python.closeWriteChannel();
    if (!python.waitForFinished(240000)) {
        python.kill();
        python.waitForFinished();
        run.error = QStringLiteral("/usr/bin/python3 did not finish");
        return run;
    }
    run.output = python.readAllStandardOutput();
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        run.error = QStringLiteral("/usr/bin/python3 failed: %1")
                        .arg(QString::fromUtf8(python.readAllStandardError()));
        return run;
    }
    run.ok = true;
    return run;
}

} // namespace velm::testing
