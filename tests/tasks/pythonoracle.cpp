/*
 * Runs a Python program once as a reference for tests, sending one question per line and returning
 * one output line for each, or failing the test and returning an empty list.
 */
#include "pythonoracle.h"

#include <QProcess>
#include <QTest>

namespace velm::testing {

QList<QByteArray> askPython(const QByteArray &program, const QList<QByteArray> &questions)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(program)});
    if (!python.waitForStarted(10000)) {
        QTest::qFail("/usr/bin/python3 is missing (scripts/install-deps installs it)", __FILE__, __LINE__);
        return {};
    }
    python.write(questions.join('\n') + '\n');
    // A program that reads its input to the end would otherwise wait until the timeout.
    python.closeWriteChannel();
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        const QByteArray message = "the Python reference failed: " + python.readAllStandardError();
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        return {};
    }
    QList<QByteArray> answers = python.readAllStandardOutput().split('\n');
    // Output ending in a newline splits into an extra empty piece: "a\nb\n" gives three for two
    // answers.
    if (!answers.isEmpty() && answers.last().isEmpty())
        answers.removeLast();
    if (answers.size() != questions.size()) {
        QTest::qFail("the Python reference answered a different number of questions", __FILE__, __LINE__);
        return {};
    }
    return answers;
}

} // namespace velm::testing
