/*
 * Checks that an open note survives being saved and opened again, and makes the numbered ids and
 * pointer samples the tests use. The check goes from flush to the stored block, its limits, a
 * second session and the comparison, and stops at the first step that fails.
 */
#include "paperreopen.h"

#include "document/paperrules.h"
#include "paper/model/papers.h"

namespace velm::testing::paperui {

namespace paper = velm::paper;

bool reopensAsHeld(OpenNote &note, QString *why)
{
    // Does without a text when why is null, and returns false so that a step can report and leave
    // in one statement.
    const auto fail = [&](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    // Has to come first: the steps below read what persistence holds, not what the session has in
    // memory.
    if (!note.session->flush())
        return fail(QStringLiteral("the save did not go through"));
    const velm::doc::Node *stored = paper::paperBlock(note.persistence.document);
    QString error;
    if (!stored || !paper::checkLimits(*stored, error))
        return fail(QStringLiteral("the stored note breaks a limit: ") + error);
    const std::unique_ptr<paper::PaperSession> reopened = paper::openSession(QStringLiteral("note"), note.persistence, {});
    if (!reopened)
        return fail(QStringLiteral("the note did not open again"));
    if (!(reopened->document().paper() == note.document().paper()))
        return fail(QStringLiteral("the reopened paper differs from the one held"));
    return true;
}

QString idOf(int n)
{
    // The number is padded to eight decimal digits: 42 gives 00000042-0000-4000-8000-000000000000.
    return QStringLiteral("%1-0000-4000-8000-000000000000").arg(n, 8, 10, QLatin1Char('0'));
}

paper::InkSample mouseAt(double x, double y, double t)
{
    paper::InkSample sample;
    sample.x = x;
    sample.y = y;
    sample.t = t;
    return sample;
}

} // namespace velm::testing::paperui
