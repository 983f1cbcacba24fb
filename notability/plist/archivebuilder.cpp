/*
 * Collects the objects of a keyed archive in one flat table and hands out UID elements that stand
 * for table positions. Texts and class dictionaries are looked up in hashes first, so a repeat
 * yields the earlier position. An object reserves its slot, runs the caller's members function,
 * which may add further objects through the same builder, and then fills the slot. archive wraps
 * the finished table for write.
 */
#include "notability/plist/archivebuilder.h"

namespace velm::plist {

namespace {

const QString kNull = QStringLiteral("$null");

} // namespace

ArchiveBuilder::ArchiveBuilder(QString archiverName) : archiver(std::move(archiverName))
{
    objects.push_back(string(kNull));
}

Element ArchiveBuilder::add(Element element)
{
    objects.push_back(std::move(element));
    return uid(qint64(objects.size() - 1));
}

Element ArchiveBuilder::stringRef(const QString &text)
{
    const auto found = strings.constFind(text);
    if (found != strings.cend())
        return uid(found.value());
    const Element ref = add(string(text));
    strings.insert(text, int(ref.integer));
    return ref;
}

Element ArchiveBuilder::integerRef(qint64 value)
{
    return add(integer(value));
}

int ArchiveBuilder::reserve()
{
    objects.push_back(string(kNull));
    return int(objects.size() - 1);
}

void ArchiveBuilder::set(int position, Element element)
{
    objects[std::size_t(position)] = std::move(element);
}

Element ArchiveBuilder::classRef(const QString &className, const Chain &chain)
{
    const auto found = classes.constFind(className);
    if (found != classes.cend())
        return uid(found.value());
    // Names go in as plain strings, not UIDs. No chain leaves out "$classes"; an empty one writes
    // an empty array.
    Entries entries{{QStringLiteral("$classname"), string(className)}};
    if (chain) {
        std::vector<Element> names;
        names.reserve(chain->size());
        for (const QString &name : *chain)
            names.push_back(string(name));
        entries.emplace_back(QStringLiteral("$classes"), array(std::move(names)));
    }
    const Element ref = add(dictionary(std::move(entries)));
    classes.insert(className, int(ref.integer));
    return ref;
}

Element ArchiveBuilder::object(const QString &className, const Chain &chain, const Members &members)
{
    // members() can grow the table and move its storage, so the slot is kept as a number. In a new
    // builder, an object with one new text takes 1, the text 2 and the class dictionary 3.
    const int position = reserve();
    Entries entries = members();
    entries.emplace_back(QStringLiteral("$class"), classRef(className, chain));
    set(position, dictionary(std::move(entries)));
    return uid(position);
}

QByteArray archive(const ArchiveBuilder &builder, const Entries &top)
{
    return archive(builder, top, Room());
}

QByteArray archive(const ArchiveBuilder &builder, const Entries &top, Room room)
{
    return write(dictionary({{QStringLiteral("$version"), integer(100000)},
                             {QStringLiteral("$archiver"), string(builder.archiver)},
                             {QStringLiteral("$top"), dictionary(top)},
                             {QStringLiteral("$objects"), array(builder.objects)}}),
                 std::move(room));
}

} // namespace velm::plist
