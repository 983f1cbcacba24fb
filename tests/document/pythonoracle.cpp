/*
 * Sends the questions to Python as lines on its input and splits its output back into answers,
 * recording a test failure when the run fails or the counts differ.
 */
#include "pythonoracle.h"

#include "tests/pythonoracle.h"

#include <QTest>

namespace velm::testing {

QList<QByteArray> askPython(const QByteArray &program, const QList<QByteArray> &questions)
{
    const PythonRun run = runPython(QString::fromUtf8(program), {}, questions.join('\n') + '\n');
    if (!run.ok) {
        const QByteArray message = "the Python reference failed: " + run.error.toUtf8();
        QTest::qFail(message.constData(), __FILE__, __LINE__);
        return {};
    }
    // Output that ends in a newline leaves one empty part after the split. Just that part is
    // dropped, so "a\n\n" still counts as two answers, "a" and an empty one.
    QList<QByteArray> answers = run.output.split('\n');
    if (!answers.isEmpty() && answers.last().isEmpty())
        answers.removeLast();
    if (answers.size() != questions.size()) {
        QTest::qFail("the Python reference answered a different number of questions", __FILE__, __LINE__);
        return {};
    }
    return answers;
}

} // namespace velm::testing
