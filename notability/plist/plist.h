#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>
#include <vector>

// Binary property lists ("bplist00") from other programs' files. The reader parses the offset
// table's objects into one flat list, containers naming their members by index, and follows no
// reference, so cycles and shared members cost nothing. Every count is held to the caller's caps,
// and every member to the input's own size, before anything proportional to it is allocated.
namespace velm::plist {

// What went wrong, in a short fixed English text (what()).
class Failure : public std::runtime_error {
public:
    explicit Failure(const char *text) : std::runtime_error(text) {}
    explicit Failure(const std::string &text) : std::runtime_error(text) {}
};

// Caps chosen by the caller; there are no defaults.
struct Limits {
    qint64 maxBytes = 0;
    qint32 maxObjects = 0;
    // Of one array, set or dictionary.
    qint32 maxMembers = 0;
};

struct Object {
    enum class Type { Null, Bool, Integer, Real, Date, Data, String, Uid, Array, Dictionary };

    Type type = Type::Null;
    bool boolean = false;
    // Also the value of a Uid.
    qint64 integer = 0;
    // Also a Date, in seconds since 2001-01-01 00:00:00 UTC.
    double real = 0;
    QByteArray data;
    QString string;
    // An array's members, or a dictionary's keys, as object indexes in stored order.
    std::vector<qint32> refs;
    // A dictionary's values, parallel to refs.
    std::vector<qint32> valueRefs;
};

struct Document {
    // One per offset-table entry, in table order.
    std::vector<Object> objects;
    qint32 top = 0;
};

// Throws Failure. Every index in the result lies below the object count.
Document read(const QByteArray &bytes, const Limits &limits);

} // namespace velm::plist
