/*
 * Keeps one document node either as a JSON object or as a shared tree, and lets callers read both
 * alike. While m_tree is set it alone decides the content and m_json is not read. Reading type or
 * attrs goes straight to the tree, any other key makes the whole JSON, and insert is the step that
 * leaves the tree form.
 */
#include "document/blocks.h"

#include "document/json.h"

#include <mutex>

namespace velm::blocks {

struct BlockNode::Tree {
    velm::doc::Node node;
    bool read = false;
    // The JSON form is made on first use; copies of a block share it with the tree.
    mutable std::once_flag made;
    mutable QJsonObject json;

    const QJsonObject &toObject() const
    {
        // The JSON is made from node a single time, even when copies are read on several threads,
        // so node must not change after this.
        std::call_once(made, [this] { json = node.toJson(); });
        return json;
    }
};

BlockNode::BlockNode(QJsonObject json) : m_json(std::move(json)) {}

BlockNode BlockNode::fromReadTree(velm::doc::Node node)
{
    BlockNode out;
    auto tree = std::make_shared<Tree>();
    tree->node = std::move(node);
    tree->read = true;
    out.m_tree = std::move(tree);
    return out;
}

BlockNode BlockNode::fromTree(velm::doc::Node node)
{
    BlockNode out;
    auto tree = std::make_shared<Tree>();
    tree->node = std::move(node);
    out.m_tree = std::move(tree);
    return out;
}

QJsonObject BlockNode::toObject() const
{
    return m_tree ? m_tree->toObject() : m_json;
}

QJsonValue BlockNode::value(QLatin1String key) const
{
    if (!m_tree)
        return m_json.value(key);
    if (key == QLatin1String("type"))
        return m_tree->node.type;
    // A tree without attrs gives Undefined, which is also what QJsonObject gives for a missing
    // key.
    if (key == QLatin1String("attrs"))
        return m_tree->node.attrs ? QJsonValue(*m_tree->node.attrs) : QJsonValue(QJsonValue::Undefined);
    return m_tree->toObject().value(key);
}

QJsonValue BlockNode::value(const QString &key) const
{
    if (!m_tree)
        return m_json.value(key);
    if (key == QLatin1String("type") || key == QLatin1String("attrs"))
        return value(QLatin1String(key == QLatin1String("type") ? "type" : "attrs"));
    return m_tree->toObject().value(key);
}

bool BlockNode::isEmpty() const
{
    // A tree's JSON always has its "type".
    return !m_tree && m_json.isEmpty();
}

void BlockNode::insert(const QString &key, const QJsonValue &member)
{
    if (m_tree) {
        // The JSON is taken before the reset, which may free the tree. Other copies keep the tree
        // and do not see the new member.
        m_json = m_tree->toObject();
        m_tree.reset();
    }
    m_json.insert(key, member);
}

const velm::doc::Node *BlockNode::tree() const
{
    return m_tree ? &m_tree->node : nullptr;
}

bool BlockNode::isReadTree() const
{
    return m_tree && m_tree->read;
}

bool operator==(const BlockNode &a, const BlockNode &b)
{
    // Copies of one tree are equal without making its JSON.
    if (a.m_tree && a.m_tree == b.m_tree)
        return true;
    return velm::json::equal(a.toObject(), b.toObject());
}

} // namespace velm::blocks
