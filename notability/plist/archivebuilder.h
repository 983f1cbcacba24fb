#pragma once

#include "notability/plist/element.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// Keyed archives as the export writes them: an "$objects" table filled while the note is walked,
// objects naming each other by UID and their class by a class dictionary. An object's slot is
// taken before its members are made, so it precedes everything its members create.
namespace velm::plist {

class ArchiveBuilder {
public:
    explicit ArchiveBuilder(QString archiverName);

    QString archiver;
    // Position 0 is always the string "$null", the archive's "no object".
    std::vector<Element> objects;
    // Texts added through stringRef; "$null" at position 0 is not among them.
    QHash<QString, int> strings;
    // Class name to the position of its class dictionary.
    QHash<QString, int> classes;

    using Chain = std::optional<std::vector<QString>>;
    using Members = std::function<Entries()>;

    Element add(Element element);
    // One object per distinct text.
    Element stringRef(const QString &text);
    // A new object every time: numbers are not shared.
    Element integerRef(qint64 value);
    // A "$null" placeholder for set.
    int reserve();
    void set(int position, Element element);
    // The first call for a name decides its dictionary; later chains are ignored.
    Element classRef(const QString &className, const Chain &chain);
    // The object's members in the caller's order, "$class" last. An empty members function
    // throws std::bad_function_call.
    Element object(const QString &className, const Chain &chain, const Members &members);
};

// The archive's bytes: "$version", "$archiver", "$top" (the given entries) and "$objects".
QByteArray archive(const ArchiveBuilder &builder, const Entries &top);
// The same with room around it, as write gives.
QByteArray archive(const ArchiveBuilder &builder, const Entries &top, Room room);

} // namespace velm::plist
