/*
 * Turns compact JSON into block lists for test tables and writes block lists back in the same
 * notation. Reading goes from the array to its objects, then to the runs and levels inside them,
 * and absent members take defaults, so a row names just what it is about. Writing leaves out
 * members that hold their default, which keeps failure messages short. Both directions share two
 * name lists whose order stands for the enum values.
 */
#include "blockfixture.h"

#include "document/json.h"
#include "document/schema.h"

#include <QJsonObject>

using namespace velm::blocks;

namespace blockfixture {

namespace {

// The position of a name is the numeric value of its LevelKind or BlockKind, cast in both
// directions. A new kind must therefore be added here at the same position as in its enum.
const QStringList kLevelNames = {"bullet", "ordered", "task", "quote", "callout", "toggle"};
const QStringList kBlockNames = {"p", "h", "code", "cap", "node"};

// A plain text is a run without marks, and a break is a run with empty text and hardBreak set. A
// mark given by name gets empty attributes, so "bold" and {"type":"bold"} read the same.
Run run(const QJsonValue &value)
{
    if (value.isString())
        return Run{value.toString(), {}, false};
    const QJsonObject o = value.toObject();
    if (o.value("br").toBool())
        return Run{QString(), {}, true};
    Run r{o.value("t").toString(), {}, false};
    for (const QJsonValue &m : o.value("m").toArray()) {
        if (m.isString())
            r.marks.append({m.toString(), {}});
        else
            r.marks.append({m.toObject().value("type").toString(), m.toObject().value("attrs").toObject()});
    }
    return r;
}

} // namespace

Level level(const QJsonValue &value)
{
    Level l;
    if (value.isString()) {
        // "bullet:A" splits into kind "bullet" and id "A". Without a colon the id is empty,
        // because value(1) returns an empty text past the end.
        const QStringList parts = value.toString().split(':');
        l.kind = LevelKind(kLevelNames.indexOf(parts.value(0)));
        l.id = parts.value(1);
        return l;
    }
    const QJsonObject o = value.toObject();
    l.kind = LevelKind(kLevelNames.indexOf(o.value("k").toString()));
    l.id = o.value("id").toString();
    // In the object form a missing start is 1, a missing type is JSON null and a missing open is
    // true.
    l.start = o.value("start").toInteger(1);
    l.type = o.contains("type") ? o.value("type") : QJsonValue(QJsonValue::Null);
    l.tone = o.value("tone").toString();
    l.open = o.value("open").toBool(true);
    return l;
}

BlockList blocks(const QByteArray &json)
{
    BlockList out;
    const auto parsed = velm::json::parse(json, velm::doc::kMaxJsonDepth);
    // A fixture that is not a JSON array ends the whole test program, so a typing mistake in a
    // table cannot pass for an empty list.
    if (!parsed || !parsed->isArray())
        qFatal("bad block fixture: %s", json.constData());
    for (const QJsonValue &v : parsed->toArray()) {
        const QJsonObject o = v.toObject();
        Block b;
        // A missing "k" reads as "p". An unknown name gives index -1, which qMax raises to 0, the
        // paragraph.
        b.kind = BlockKind(qMax(0, int(kBlockNames.indexOf(o.value("k").toString("p")))));
        b.level = o.value("level").toInt();
        b.anchorId = o.value("anchor").toString();
        b.collapsed = o.value("collapsed").toBool();
        b.textAlign = o.value("align").toString();
        if (o.contains("lang"))
            b.language = o.value("lang");
        for (const QJsonValue &r : o.value("runs").toArray())
            b.runs.append(run(r));
        for (const QJsonValue &l : o.value("levels").toArray())
            b.levels.append(level(l));
        b.continuation = o.value("cont").toBool();
        b.checked = o.value("checked").toBool();
        b.node = o.value("node").toObject();
        out.push_back(b);
    }
    return out;
}

QByteArray describe(const BlockList &blocks)
{
    // The kind is written for each block and levels are written as full objects, even where the
    // table used the "kind:id" form, so the output can be longer than the row it is compared with.
    QJsonArray out;
    for (const Block &b : blocks) {
        QJsonObject o{{"k", kBlockNames.value(int(b.kind))}};
        QJsonArray runs;
        for (const Run &r : b.runs) {
            if (r.hardBreak) {
                runs.append(QJsonObject{{"br", true}});
                continue;
            }
            QJsonArray marks;
            for (const auto &m : r.marks)
                marks.append(m.attrs.isEmpty()
                                 ? QJsonValue(m.type)
                                 : QJsonValue(QJsonObject{{"type", m.type}, {"attrs", m.attrs}}));
            runs.append(marks.isEmpty() ? QJsonValue(r.text)
                                        : QJsonValue(QJsonObject{{"t", r.text}, {"m", marks}}));
        }
        if (!runs.isEmpty())
            o.insert("runs", runs);
        QJsonArray levels;
        for (const Level &l : b.levels)
            levels.append(QJsonObject{{"k", kLevelNames.value(int(l.kind))},
                                      {"id", l.id},
                                      {"start", l.start},
                                      {"type", l.type},
                                      {"tone", l.tone},
                                      {"open", l.open}});
        if (!levels.isEmpty())
            o.insert("levels", levels);
        if (b.continuation)
            o.insert("cont", true);
        if (b.checked)
            o.insert("checked", true);
        if (b.collapsed)
            o.insert("collapsed", true);
        if (b.level)
            o.insert("level", b.level);
        if (!b.anchorId.isEmpty())
            o.insert("anchor", b.anchorId);
        if (!b.textAlign.isEmpty())
            o.insert("align", b.textAlign);
        if (!b.language.isNull())
            o.insert("lang", b.language);
        if (!b.node.isEmpty())
            o.insert("node", b.node.toObject());
        out.append(o);
    }
    return velm::json::compact(out);
}

} // namespace blockfixture
