/*
 * Writes numbers as text and puts a batch of questions to a Python script in one run, handing back
 * the answers only when there is one for each question.
 */
#include "pythonquestions.h"

#include "tests/pythonoracle.h"

#include <QByteArrayList>
#include <QTest>

namespace velm::testing::paperpython {

QByteArray numbers(const std::vector<double> &values)
{
    QByteArrayList out;
    // Seventeen significant digits carry a finite double through text and back unchanged.
    for (double v : values)
        out.append(QByteArray::number(v, 'g', 17));
    return out.join(' ');
}

QList<QByteArray> ask(const QByteArray &script, const QList<QByteArray> &questions)
{
    const PythonRun run = runPython(QString::fromUtf8(script), {}, questions.join('\n') + '\n');
    if (!run.ok) {
        QTest::qFail(qPrintable(run.error), __FILE__, __LINE__);
        return {};
    }
    QList<QByteArray> answers = run.output.trimmed().split('\n');
    if (answers.size() != questions.size()) {
        QTest::qFail("the Python reference answered a different number of questions", __FILE__, __LINE__);
        return {};
    }
    return answers;
}

} // namespace velm::testing::paperpython
