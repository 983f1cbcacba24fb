#pragma once

#include <QString>
#include <stdexcept>

namespace velm::tasks {

// A refused task operation. Each code has one fixed sentence, which is the message.
class TaskError : public std::runtime_error {
public:
    explicit TaskError(qint32 code);

    qint32 code() const { return errorCode; }
    // The sentence of a code; "Task error." for a code without one.
    static QString text(qint32 code);

private:
    qint32 errorCode;
};

} // namespace velm::tasks
