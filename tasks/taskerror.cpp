/*
 * Turns an error code into its fixed sentence and builds the exception from it. The sentence
 * becomes the what() text, and the code is kept beside it for callers that must tell errors apart.
 */
#include "tasks/taskerror.h"

#include <array>

namespace velm::tasks {

QString TaskError::text(qint32 code)
{
    // Indexed by the code, so the order must match the constants in the header; code 1 gives "A
    // task needs a title."
    static constexpr std::array<const char *, 11> texts = {
        "The task wasn't found.",
        "A task needs a title.",
        "That time zone isn't known.",
        "That isn't a valid ID.",
        "The note doesn't exist or is in the Trash.",
        "The task is in the Trash.",
        "Another task already has this ID.",
        "The operation ID was used for another command.",
        "That date is outside the years 1 to 9999.",
        "Repeating needs a due date and a valid rule.",
        "That reminder can't apply to this task.",
    };
    if (code < 0 || code >= qint32(texts.size()))
        return QStringLiteral("Task error.");
    return QString::fromLatin1(texts[code]);
}

TaskError::TaskError(qint32 code) : std::runtime_error(text(code).toStdString()), errorCode(code) {}

} // namespace velm::tasks
