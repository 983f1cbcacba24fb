#pragma once

#include "document/blocks.h"
#include "document/node.h"
#include "editor/core/text/style.h"

#include <QHash>
#include <QList>
#include <QTextCharFormat>

class QTextCursor;

namespace velm::editor {

// applyMarks remembered for one style. A long paste or note asks thousands of times for the few
// formats its runs share; building each again was a sixth of a large rich
// text paste. Handing Qt the same
// shared format also lets the document find it in its format table by identity instead of
// comparing every property. Only what applyMarks reads of the paragraph tells formats apart.
class MarkFormats {
public:
    explicit MarkFormats(const Style &style) : style(style) {}
    QTextCharFormat format(const QList<velm::doc::Mark> &marks, const velm::blocks::Block &block);
    const Style style;

    // What tells two formats apart.
    struct Key {
        int kind = 0;
        int level = 0;
        int inner = -1;
        bool finishedTask = false;
        QList<velm::doc::Mark> marks;
        friend bool operator==(const Key &a, const Key &b);
        friend size_t qHash(const Key &key, size_t seed);
    };

private:
    static Key keyOf(const QList<velm::doc::Mark> &marks, const velm::blocks::Block &block);
    QHash<Key, QTextCharFormat> known;
};

// False builds every format afresh: the plain form the tests compare remembered formats with.
inline bool rememberMarkFormats = true;

// insertBlock and insertRuns (textdocument.h) with formats remembered across their calls.
void insertBlock(QTextCursor &cursor, const velm::blocks::Block &block, MarkFormats &formats);
void insertRuns(QTextCursor &cursor, const velm::blocks::Block &block, MarkFormats &formats);

} // namespace velm::editor
