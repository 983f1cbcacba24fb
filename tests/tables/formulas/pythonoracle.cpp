/*
 * Feeds lines to Python as UTF-8 and splits what it prints into lines, recording a test failure
 * when the run does not succeed.
 */
#include "pythonoracle.h"

#include "tests/pythonoracle.h"

#include <QTest>

std::optional<QStringList> runPython(const QString &script, const QStringList &input)
{
    const velm::testing::PythonRun run =
        velm::testing::runPython(script, {}, (input.join(u'\n') + u'\n').toUtf8());
    if (!run.ok) {
        const QByteArray why = "python failed: " + run.error.toUtf8();
        QTest::qFail(why.constData(), __FILE__, __LINE__);
        return std::nullopt;
    }
    QString out = QString::fromUtf8(run.output);
    // Only the final newline goes, so trailing empty answers still count as lines.
    if (out.endsWith(u'\n'))
        out.chop(1);
    return out.split(u'\n');
}
