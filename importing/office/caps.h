#pragma once

#include "importing/office/model.h"

#include <QXmlStreamReader>

namespace velm::office {

// What one conversion has made against the readers' caps: hostile documents can ask for millions
// of empty blocks or characters that the HTML importer refuses anyway, or nest deep enough to
// overflow the stack of a recursive reader. Once a cap is reached the reader stops, and what was
// read makes the page; elements nested past the depth limit are skipped with their content.
class ReaderCaps {
public:
    // Counts one more block, or answers false once the caps are reached.
    bool addBlock();
    // Appends a copy of base with the text, cut at the character cap.
    void addText(QList<Run> &runs, const Run &base, const QString &text);
    // Enters the current element, or skips it whole when it lies too deep.
    bool enter(QXmlStreamReader &xml);
    void leave() { --m_nesting; }
    bool full() const { return m_full; }

private:
    qint64 m_blocks = 0;
    qint64 m_characters = 0;
    qint32 m_nesting = 0;
    bool m_full = false;
};

// The text of the current element without the text of its children; reads to its end element.
QString ownText(QXmlStreamReader &xml);

} // namespace velm::office
