#pragma once

#include <QString>
#include <stdexcept>

namespace velm::tasks {

// A refused task operation. Each code has one fixed sentence, which is the message.
class TaskError : public std::runtime_error {
public:
    // The codes, each with its sentence.
    static constexpr qint32 notFound = 0;
    static constexpr qint32 noTitle = 1;
    static constexpr qint32 unknownZone = 2;
    static constexpr qint32 invalidId = 3;
    static constexpr qint32 noLiveNote = 4;
    static constexpr qint32 inTrash = 5;
    static constexpr qint32 idTaken = 6;
    static constexpr qint32 operationClash = 7;
    static constexpr qint32 outOfRange = 8;
    static constexpr qint32 cannotRepeat = 9;
    static constexpr qint32 refusedReminder = 10;

    explicit TaskError(qint32 code);

    qint32 code() const { return errorCode; }
    // The sentence of a code; "Task error." for a code without one.
    static QString text(qint32 code);

private:
    qint32 errorCode;
};

} // namespace velm::tasks
