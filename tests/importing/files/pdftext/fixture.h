// Written by make_fixture.py: the page texts pdftotext reads from a PDF LibreOffice made,
// and the paragraphs those pages hold. Do not edit by hand.
#pragma once

#include <QStringList>

namespace pdftext {

inline QStringList pageTexts()
{
    return {
        QString::fromUtf16(u"The committee met on Tuesday to discuss the pro-\u000aposal for a new library building, and the meet-\u000aing ran long into the evening before anyone went\u000ahome again.\u000aMembers from the Anglo-\u000aSaxon chapter and from pages 10-\u000a20 of the report were read aloud for the minutes.\u000aAll agreed.\u000aA long line that ends a sentence keeps its para-\u000agraph going when the sentence ends at full width.\u000aThe next line simply continues the same paragraph\u000auntil a short one closes it.\u000a"),
        QString::fromUtf16(u"A second page begins here with a paragraph that\u000amust never join the one before it, and it stops\u000aat the end of the page in the middle of a con-\u000a"),
        QString::fromUtf16(u"tinued word, which stays apart on the third page\u000abecause a page always ends its last paragraph.\u000a"),
    };
}

inline QStringList paragraphs()
{
    return {
        QString::fromUtf16(u"The committee met on Tuesday to discuss the proposal for a new library building, and the meeting ran long into the evening before anyone went home again."),
        QString::fromUtf16(u"Members from the Anglo- Saxon chapter and from pages 10- 20 of the report were read aloud for the minutes. All agreed."),
        QString::fromUtf16(u"A long line that ends a sentence keeps its paragraph going when the sentence ends at full width. The next line simply continues the same paragraph until a short one closes it."),
        QString::fromUtf16(u"A second page begins here with a paragraph that must never join the one before it, and it stops at the end of the page in the middle of a con-"),
        QString::fromUtf16(u"tinued word, which stays apart on the third page because a page always ends its last paragraph."),
    };
}

} // namespace pdftext
