/*
 * Converts block records, container levels and run marks to and from user properties of Qt text
 * formats. Scalar fields get properties of their own, while levels, nodes and marks are stored as
 * JSON objects or arrays. writeBlock and readBlock are a pair, with levelsToJson and parseLevels
 * as their JSON halves, so a field added to one side needs its counterpart in the other. Code that
 * changes a JSON property must then bring JsonKey up to date, through setJsonProperty or a call to
 * updateJsonKey. Reading falls back to defaults and reports no errors.
 */
#include "editor/core/text/textproperty.h"

#include "document/json.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>

namespace velm::editor {

namespace {

using velm::blocks::LevelKind;

// Indexed by the integer value of LevelKind in both directions, so the order must follow the enum.
// The upper bound 5 is repeated in kindName and kindOf, and a new kind needs all three changed.
const char *const kKindNames[] = {"bullet", "ordered", "task", "quote", "callout", "toggle"};

QString kindName(LevelKind kind)
{
    const int index = static_cast<int>(kind);
    return QLatin1String(index >= 0 && index <= 5 ? kKindNames[index] : kKindNames[0]);
}

// An unknown or missing name reads as a bullet, the same fallback kindName uses for a value out of
// range.
LevelKind kindOf(const QString &name)
{
    for (int i = 0; i <= 5; ++i) {
        if (name == QLatin1String(kKindNames[i]))
            return static_cast<LevelKind>(i);
    }
    return LevelKind::bullet;
}

// The properties that feed JsonKey. A JSON property left out here would not affect the key, so
// formats differing only in it would get the same one.
const int kJsonProperties[] = {Levels, NodeJson, Marks, TableLevels, CellColWidth};

} // namespace

void setJsonProperty(QTextFormat &format, int property, const QJsonValue &value)
{
    // Anything but an object or array, a plain string or number included, removes the property.
    if (value.isObject())
        format.setProperty(property, value.toObject());
    else if (value.isArray())
        format.setProperty(property, value.toArray());
    else
        format.clearProperty(property);
    updateJsonKey(format);
}

void updateJsonKey(QTextFormat &format)
{
    size_t seed = 0;
    // Kept apart from the seed, since a hash may itself come out as 0.
    bool any = false;
    for (const int property : kJsonProperties) {
        if (!format.hasProperty(property))
            continue;
        any = true;
        // The property id is mixed in, so the same JSON under two different properties hashes
        // differently.
        seed = qHashMulti(seed, property, QJsonValue::fromVariant(format.property(property)));
    }
    // The key is an int, so the seed's upper 32 bits are folded onto the lower ones before the
    // cast drops them.
    if (any)
        format.setProperty(JsonKey, static_cast<int>(seed ^ (seed >> 32)));
    else
        format.clearProperty(JsonKey);
}

void writeBlock(QTextBlockFormat &format, const velm::blocks::Block &block)
{
    format.setProperty(TextProperty::BlockKind, static_cast<int>(block.kind));
    format.setProperty(HeadingLevel, static_cast<int>(block.level));
    format.setProperty(AnchorId, block.anchorId);
    format.setProperty(Collapsed, block.collapsed);
    format.setProperty(TextAlign, block.textAlign);
    // An invalid variant removes the property: a block without a language has none at all.
    format.setProperty(CodeLanguage,
                       block.language.isString() ? QVariant(block.language.toString()) : QVariant());
    // Continuation and checked have no properties of their own; they travel inside the Levels
    // object, which is written even when there are no levels.
    format.setProperty(Levels, levelsToJson(block.levels, block.continuation, block.checked));
    // The format may have held a node block before; its old node would otherwise stay and still
    // count in the key.
    if (block.kind == velm::blocks::BlockKind::node)
        format.setProperty(NodeJson, block.node.toObject());
    else
        format.clearProperty(NodeJson);
    // The JSON properties above were set directly, so one update here covers them both.
    updateJsonKey(format);
}

// NoteEditor::foldsUnchangedBy compares this result with a cached record to decide whether the
// folds can stay as they are.
velm::blocks::Block readBlock(const QTextBlockFormat &format)
{
    velm::blocks::Block block;
    block.kind = static_cast<velm::blocks::BlockKind>(format.intProperty(TextProperty::BlockKind));
    block.level = format.intProperty(HeadingLevel);
    block.anchorId = format.stringProperty(AnchorId);
    block.collapsed = format.boolProperty(Collapsed);
    block.textAlign = format.stringProperty(TextAlign);
    const QVariant language = format.property(CodeLanguage);
    if (language.isValid() && !language.isNull())
        block.language = language.toString();
    LevelPath path = parseLevels(format.property(Levels).toJsonObject());
    block.levels = std::move(path.levels);
    block.continuation = path.continuation;
    block.checked = path.checked;
    if (block.kind == velm::blocks::BlockKind::node)
        block.node = format.property(NodeJson).toJsonObject();
    return block;
}

bool isCodeBlock(const QTextBlock &block)
{
    // Only the kind: the highlighter asks for every paragraph a change touches, and reading the
    // whole record (its containers' JSON among it) was most of that for a long paste.
    return block.isValid() &&
           block.blockFormat().intProperty(TextProperty::BlockKind) == int(velm::blocks::BlockKind::codeBlock);
}

QString resourceIdOf(const velm::blocks::Block &record)
{
    // The block's kind is not tested: what counts is a string at attrs.resourceId in its node.
    const QJsonValue id =
        record.node.value(QLatin1String("attrs")).toObject().value(QLatin1String("resourceId"));
    return id.isString() ? id.toString() : QString();
}

// Missing keys take defaults: {"kind":"ordered","id":"a"} gives start 1, a null type and open
// true. An element that isn't an object still adds a level, a bullet with an empty id.
LevelPath parseLevels(const QJsonObject &json)
{
    LevelPath path;
    const QJsonArray levels = json.value(QLatin1String("levels")).toArray();
    for (const QJsonValue &element : levels) {
        const QJsonObject object = element.toObject();
        velm::blocks::Level level;
        level.kind = kindOf(object.value(QLatin1String("kind")).toString());
        level.id = object.value(QLatin1String("id")).toString();
        level.start = velm::json::toInt64(object.value(QLatin1String("start"))).value_or(1);
        // A missing key reads as null; QJsonObject::value gives undefined for it.
        const QJsonValue type = object.value(QLatin1String("type"));
        level.type = type.isUndefined() ? QJsonValue(QJsonValue::Null) : type;
        level.tone = object.value(QLatin1String("tone")).toString();
        level.open = object.value(QLatin1String("open")).toBool(true);
        path.levels.append(std::move(level));
    }
    path.continuation = json.value(QLatin1String("continuation")).toBool(false);
    path.checked = json.value(QLatin1String("checked")).toBool(false);
    return path;
}

QJsonObject levelsToJson(const QList<velm::blocks::Level> &levels, bool continuation, bool checked)
{
    QJsonArray array;
    for (const velm::blocks::Level &level : levels) {
        QJsonObject object;
        object.insert(QLatin1String("kind"), kindName(level.kind));
        object.insert(QLatin1String("id"), level.id);
        // Only the fields a kind uses are written. A bullet whose start is 5 stores just kind and
        // id and reads back with start 1, so levels differing only in unused fields give equal
        // JSON.
        switch (level.kind) {
        case LevelKind::ordered:
            object.insert(QLatin1String("start"), level.start);
            object.insert(QLatin1String("type"), level.type);
            break;
        case LevelKind::callout:
            object.insert(QLatin1String("tone"), level.tone);
            break;
        case LevelKind::toggle:
            object.insert(QLatin1String("open"), level.open);
            break;
        default:
            break;
        }
        array.append(object);
    }
    QJsonObject json;
    json.insert(QLatin1String("levels"), array);
    json.insert(QLatin1String("continuation"), continuation);
    json.insert(QLatin1String("checked"), checked);
    return json;
}

QList<velm::doc::Mark> parseMarks(const QJsonArray &json)
{
    QList<velm::doc::Mark> marks;
    marks.reserve(json.size());
    for (const QJsonValue &element : json) {
        const QJsonObject object = element.toObject();
        marks.append({object.value(QLatin1String("type")).toString(),
                      object.value(QLatin1String("attrs")).toObject()});
    }
    return marks;
}

QJsonArray marksToJson(const QList<velm::doc::Mark> &marks)
{
    QJsonArray array;
    for (const velm::doc::Mark &mark : marks) {
        QJsonObject object;
        object.insert(QLatin1String("type"), mark.type);
        // Empty attrs are left out, and parseMarks reads the missing key back as an empty object.
        if (!mark.attrs.isEmpty())
            object.insert(QLatin1String("attrs"), mark.attrs);
        array.append(object);
    }
    return array;
}

QList<velm::doc::Mark> readMarks(const QTextCharFormat &format)
{
    if (!format.hasProperty(Marks))
        return {};
    return parseMarks(format.property(Marks).toJsonArray());
}

// Compares the type exactly and ignores attrs.
bool hasMarkType(const QList<velm::doc::Mark> &marks, const QString &type)
{
    for (const velm::doc::Mark &mark : marks) {
        if (mark.type == type)
            return true;
    }
    return false;
}

} // namespace velm::editor
