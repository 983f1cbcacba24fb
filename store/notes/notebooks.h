#pragma once

// Records of the library's organisation: notebooks, the stacks that gather them and the tag
// forest, with the rules tag names and colours follow wherever a tag is made or received.

#include <QString>

namespace velm::store {

class Library;

struct Notebook {
    QString id;
    QString name;
    QString stackId; // empty when the notebook is in no stack
    bool isDefault = false;
    QString createdAt;
    QString updatedAt;
    friend bool operator==(const Notebook &, const Notebook &) = default;
};

struct Stack {
    QString id;
    QString name;
    QString createdAt;
    QString updatedAt;
    friend bool operator==(const Stack &, const Stack &) = default;
};

struct Tag {
    QString id;
    QString name;
    QString parentId; // empty for a top-level tag
    QString color;    // empty, or "#" and six upper-case hexadecimal digits
    friend bool operator==(const Tag &, const Tag &) = default;
};

// Tags nest at most this deep; a top-level tag has depth 1.
inline constexpr int maxTagDepth = 16;

// The trimmed name when it is a usable tag name (1 to 100 code points, no comma, no double
// quote); StoreError invalidInput otherwise.
QString checkTagName(const QString &name);

// Two names with the same key name the same tag: trimmed, NFKC, full lower case, NFC.
QString tagNameKey(const QString &name);

// "#" and six upper-case digits for a colour written with six or three hexadecimal digits (one
// leading "#" allowed); empty for anything else.
QString normalizeTagColor(const QString &color);

// 0 for an empty id, 1 at the top level (and for an id without a row). The walk stops at a
// cycle in stored data or after 17 steps, so a broken forest never loops.
int tagDepth(const Library &library, const QString &tagId);

} // namespace velm::store
