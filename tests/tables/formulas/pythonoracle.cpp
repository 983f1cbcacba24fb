#include "pythonoracle.h"

#include <QProcess>
#include <QTest>

std::optional<QStringList> runPython(const QString &script, const QStringList &input)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    if (!python.waitForStarted(10000)) {
        QTest::qFail("/usr/bin/python3 does not start", __FILE__, __LINE__);
        return std::nullopt;
    }
    python.write((input.join(u'\n') + u'\n').toUtf8());
    python.closeWriteChannel();
    if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        const QByteArray why = "python failed: " + python.readAllStandardError();
        QTest::qFail(why.constData(), __FILE__, __LINE__);
        return std::nullopt;
    }
    QString out = QString::fromUtf8(python.readAllStandardOutput());
    if (out.endsWith(u'\n'))
        out.chop(1);
    return out.split(u'\n');
}
