/*
 * Counts blocks, characters and nesting for one conversion; reaching the block or character cap
 * sets a flag that is not cleared again, while excess depth just skips the element.
 */
#include "importing/office/caps.h"

namespace velm::office {

bool ReaderCaps::addBlock()
{
    if (m_blocks >= maxBlocks || m_characters >= maxCharacters)
        m_full = true;
    if (m_full)
        return false;
    ++m_blocks;
    return true;
}

void ReaderCaps::addText(QList<Run> &runs, const Run &base, const QString &text)
{
    if (m_full)
        return;
    Run run = base;
    // With 10 characters left, a text of 10 or more is cut to 10 and sets the flag, so the total
    // cannot pass the cap.
    if (m_characters + text.size() >= maxCharacters) {
        run.text = text.left(maxCharacters - m_characters);
        m_full = true;
    } else {
        run.text = text;
    }
    m_characters += run.text.size();
    runs.append(std::move(run));
}

bool ReaderCaps::enter(QXmlStreamReader &xml)
{
    // A refused element is consumed and not counted, so its caller must not call leave().
    if (m_nesting >= maxNesting) {
        xml.skipCurrentElement();
        return false;
    }
    ++m_nesting;
    return true;
}

QString ownText(QXmlStreamReader &xml)
{
    QString text;
    qint32 depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 0)
                break;
            --depth;
        } else if (token == QXmlStreamReader::Characters && depth == 0) {
            text += xml.text();
        }
    }
    return text;
}

} // namespace velm::office
