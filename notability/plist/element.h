#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

// Property lists as the program composes them before writing: a plain value tree, copied whole.
// Reading goes through Document (plist.h); an Element is only ever written.
namespace velm::plist {

struct Entry;

struct Element {
    // No null kind: a keyed archive says "no object" with the string "$null".
    enum class Kind { Bool, Integer, Real, Date, Data, String, Uid, Array, Dictionary };

    Kind kind = Kind::Bool;
    bool boolean = false;
    // Also a Uid's object index.
    qint64 integer = 0;
    // Also a Date, in seconds since 2001-01-01 00:00:00 UTC.
    double real = 0;
    QByteArray data;
    // A Data element's bytes are data written this many times over: arrays of one repeated value
    // run to megabytes in a session, and are filled in place instead of being built first.
    qint64 repeat = 1;
    // Where not -1, a Data element's bytes, placedSize of them, were written by the caller into
    // the buffer the list is written into (Room::buffer), at this offset: the list moves them to
    // their own place instead of copying them from elsewhere.
    qsizetype placedAt = -1;
    qsizetype placedSize = 0;
    QString string;
    std::vector<Element> array;
    // In the order given; equal keys are all written. A vector of a type completed below, since a
    // std::pair may not hold a type still being defined.
    std::vector<Entry> dictionary;
};

// One dictionary member, with std::pair's member names.
struct Entry {
    Entry() = default;
    Entry(QString key, Element value) : first(std::move(key)), second(std::move(value)) {}

    QString first;
    Element second;
};

using Entries = std::vector<Entry>;

Element boolean(bool value);
Element integer(qint64 value);
Element real(double value);
Element data(QByteArray bytes);
// Data of unit written times times over; the same list as data of the repeated bytes.
Element repeated(QByteArray unit, qint64 times);
// Data of size bytes already in the room's buffer at offset at, no higher than where the list
// puts them (and past the bytes of any placed before them): the same list as data of those bytes.
Element placed(qsizetype at, qsizetype size);
Element string(QString text);
Element uid(qint64 index);
Element array(std::vector<Element> members);
Element dictionary(Entries entries);

// The whole tree as a binary property list ("bplist00"), root first. Equal strings, dictionary
// keys among them, become one object; every other value is written once per occurrence. Never
// fails.
QByteArray write(const Element &root);

// Room around a written list, for a caller that places it inside a larger file without copying
// it: before bytes left unwritten at its start (the list's own offsets count from after them),
// and after more bytes reserved behind it.
struct Room {
    qsizetype before = 0;
    qsizetype after = 0;
    // Where set, given the CRC-32 of the list's own bytes (those after before), as zlib's crc32
    // gives it: a caller zipping the list need not read it again, and a run of one repeated value
    // is summed from its unit alone.
    quint32 *crc = nullptr;
    // Where not empty, the buffer to write the list into, holding the bytes of its placed data
    // (placed()); it is grown as needed, never copied apart from them.
    QByteArray buffer;
};
QByteArray write(const Element &root, Room room);

} // namespace velm::plist
