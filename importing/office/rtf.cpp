/*
 * Reads RTF bytes in one forward pass into the office model's blocks, then into an HTML page with
 * its pictures beside it. The main loop pushes and pops a Group at braces, hands backslashes to
 * readControl() and on to applyControlWord(), and treats other bytes by the destination of the top
 * group. Text gathers as runs in paragraphRuns through appendText(), and endParagraph() turns them
 * into a block for the document or the open table cell. Fonts and colours are looked up when a
 * word uses them, so their tables must come before the text they serve.
 */
#include "importing/office/rtf.h"
#include "document/hexdigits.h"

#include "importing/office/package.h"

#include <QRegularExpression>

#include <iterator>

namespace velm::office {

namespace {

// A colour table longer than any real document's would only hold memory.
constexpr qsizetype maxColors = 32768;

// Windows-1252 differs from Latin-1 only at 0x80 to 0x9F; the other bytes are their own code
// point. Byte 0x93 becomes U+201C through the table, while 0xE9 stays U+00E9.
QChar windows1252(uchar byte)
{
    // The five bytes that Windows-1252 leaves undefined, such as 0x81, map to their own number, so
    // the table has no gaps and byte - 0x80 can index it directly.
    static const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    if (byte >= 0x80 && byte <= 0x9F)
        return QChar(high[byte - 0x80]);
    return QChar(char16_t(byte));
}

// Decides whether new text may join the run before it. Line breaks and images are not compared, so
// the caller has to rule those out first. A format field left out of this test would be lost
// whenever two runs merge.
bool sameFormat(const Run &a, const Run &b)
{
    return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.strike == b.strike &&
           a.superscript == b.superscript && a.subscript == b.subscript && a.code == b.code && a.color == b.color &&
           a.background == b.background && a.href == b.href;
}

// White space, breaks and pictures do not count, so a space that is not bold between bold words
// does not stop endParagraph() from seeing an all-bold paragraph.
bool countsAsText(const Run &run)
{
    return !run.lineBreak && run.image.isEmpty() && !run.text.trimmed().isEmpty();
}

// The ballot box characters: empty, ticked and crossed. endParagraph() takes the first as an open
// task and the other two as done.
bool isBox(QChar c)
{
    return c == QChar(0x2610) || c == QChar(0x2611) || c == QChar(0x2612);
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The bytes that end a stretch of plain text or picture data: all the main loop gives meaning to.
bool endsStretch(char c)
{
    return c == '\\' || c == '{' || c == '}' || c == '\r' || c == '\n';
}

using velm::text::hexDigitValue;

// A \u pair split by a change of formatting, or a lone half from the input, is no character: it
// becomes U+FFFD, as the document parser would have it.
void replaceLoneSurrogates(QString &text)
{
    QChar *data = text.data();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        // A proper pair is stepped over whole; otherwise its low half would be met on the next
        // turn and replaced as if it stood alone.
        if (data[i].isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (data[i].isSurrogate())
            data[i] = QChar(QChar::ReplacementCharacter);
    }
}

// Words that make a whole group unread, inner groups included. applyControlWord() compares the
// full word with case, before any other rule, so a word added here can no longer have a meaning
// further down.
const QStringList &skippedDestinations()
{
    static const QStringList words{
        QStringLiteral("stylesheet"), QStringLiteral("info"),       QStringLiteral("header"),
        QStringLiteral("footer"),     QStringLiteral("headerl"),    QStringLiteral("headerr"),
        QStringLiteral("footerl"),    QStringLiteral("footerr"),    QStringLiteral("footnote"),
        QStringLiteral("annotation"), QStringLiteral("xmlnstbl"),   QStringLiteral("listtable"),
        QStringLiteral("listoverridetable"), QStringLiteral("pntext"), QStringLiteral("pntxta"),
        QStringLiteral("pntxtb"),     QStringLiteral("rsidtbl"),    QStringLiteral("generator"),
        QStringLiteral("themedata"),  QStringLiteral("colorschememapping"), QStringLiteral("latentstyles"),
        QStringLiteral("datastore"),  QStringLiteral("object"),     QStringLiteral("objdata"),
        QStringLiteral("bkmkstart"),  QStringLiteral("bkmkend"),    QStringLiteral("template")};
    return words;
}

} // namespace

// The reader keeps a reference to the input and not a copy, so the bytes must outlive it.
RtfReader::RtfReader(const QByteArray &input, bool textRuns) : textRuns(textRuns), input(input)
{
    // A base group that no brace opened: top() needs at least one entry, and text outside all
    // braces still has a format and a destination.
    groups.append(Group());
}

// Tested between steps of the main loop, not within them. Reaching a cap is no failure: reading
// stops and what was gathered so far is returned.
bool RtfReader::full() const
{
    return blocksMade >= maxBlocks || characters >= maxCharacters;
}

QList<Block> RtfReader::read()
{
    const qsizetype size = input.size();
    const char *bytes = input.constData();
    while (position < size && !full()) {
        const char byte = bytes[position];
        // Bare line ends only wrap the source in RTF and are no text; paragraphs come from control
        // words.
        if (byte == '\r' || byte == '\n') {
            ++position;
        } else if (byte == '\\') {
            readControl();
        } else if (byte == '{') {
            ++position;
            // The new group starts as a copy of the one around it, so format, link, destination
            // and the ignored mark carry inwards, and the closing brace undoes inner changes by
            // dropping the copy.
            groups.append(groups.last());
            if (groups.size() > maxRtfGroups)
                break;
        } else if (byte == '}') {
            ++position;
            // A closing brace too many is passed over, which keeps the base group in place.
            if (groups.size() < 2)
                continue;
            // The group is taken off first, so top() below is the group around it. What a finished
            // destination yields is handed to that outer group.
            const Group popped = groups.takeLast();
            switch (popped.destination) {
            case fieldInstruction: {
                // The target is the text between the first two quotes: HYPERLINK "a.htm" gives
                // a.htm. Without a second quote the target stays empty. The instruction is not
                // cleared here, so when it sits in a nested group, the outer closing brace finds
                // the same target again and passes it one level further out.
                const QString trimmed = instruction.trimmed();
                QString target;
                if (trimmed.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive)) {
                    const qsizetype first = trimmed.indexOf(QLatin1Char('"'));
                    const qsizetype second = first < 0 ? -1 : trimmed.indexOf(QLatin1Char('"'), first + 1);
                    if (second > first)
                        target = trimmed.mid(first + 1, second - first - 1);
                }
                // The link lands on the field's own group, from which the result group that opens
                // next copies it.
                top().link = target;
                break;
            }
            case picture:
                endPicture(popped);
                break;
            case fieldResult:
                // The field is over, so text after its result must not go on carrying the link.
                top().link.clear();
                break;
            case fontTable:
                // Only the brace that leaves the table itself ends a font here, for a last entry
                // without a semicolon. If the semicolon was there, fontNumber is already -1 and
                // the call adds nothing.
                if (top().destination != fontTable)
                    endFont();
                break;
            default:
                break;
            }
        } else if (textRuns && readStretch()) {
            continue;
        } else {
            ++position;
            // Unsigned, since a plain char above 0x7F may be negative and would miss the ranges in
            // windows1252().
            const uchar value = uchar(byte);
            switch (top().destination) {
            case picture:
                pictureHex.append(byte);
                break;
            case colorTable:
                if (byte == ';')
                    endColor();
                break;
            case fontTable:
                if (byte == ';')
                    endFont();
                else if (fontName.size() < 200)
                    fontName.append(windows1252(value));
                break;
            default:
                textByte(value);
                break;
            }
        }
    }
    // A last paragraph without a closing word is still kept, while an empty one is not made up.
    endParagraph(false);
    return documentBlocks;
}

bool RtfReader::readStretch()
{
    const qint32 destination = top().destination;
    // Colour and font tables must see each semicolon, and list text checks its length before each
    // append, so a whole stretch at once would end at a different place than single bytes do.
    if (destination == colorTable || destination == fontTable || destination == listTextDestination)
        return false;
    const qsizetype size = input.size();
    const char *bytes = input.constData();
    qsizetype end = position;
    while (end < size && !endsStretch(bytes[end]))
        ++end;
    // Line ends in the hex data are dropped by the main loop, so the stretches join up without
    // them.
    if (destination == picture) {
        pictureHex.append(bytes + position, end - position);
        position = end;
        return true;
    }
    // Fallback bytes after a "u" word go first; text stops where the character cap would, so that
    // reading ends at the same byte as it does one byte at a time.
    const qsizetype skipped = std::min<qsizetype>(pendingSkip, end - position);
    pendingSkip -= qint32(skipped);
    position += skipped;
    // The main loop has checked full(), so at least one character of room is left and the reader
    // moves forward on each call. Text for other destinations is not counted, and so is not cut.
    if (destination == body || destination == fieldResult)
        end = std::min<qsizetype>(end, position + qsizetype(maxCharacters - characters));
    if (end > position) {
        QString text(end - position, Qt::Uninitialized);
        QChar *out = text.data();
        for (qsizetype i = position; i < end; ++i)
            *out++ = windows1252(uchar(bytes[i]));
        position = end;
        appendText(text);
    }
    return true;
}

// Reads one control from its backslash on: a word of letters with an optional number, or a single
// symbol. A backslash as the last byte is dropped.
void RtfReader::readControl()
{
    const qsizetype size = input.size();
    const char *bytes = input.constData();
    ++position; // the backslash
    if (position >= size)
        return;
    const char first = bytes[position];
    if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) {
        const qsizetype start = position;
        while (position < size && ((bytes[position] >= 'a' && bytes[position] <= 'z') ||
                                   (bytes[position] >= 'A' && bytes[position] <= 'Z')))
            ++position;
        const QByteArrayView word(bytes + start, position - start);
        bool hasParameter = false;
        qint32 parameter = 0;
        if (position < size && (bytes[position] == '-' || (bytes[position] >= '0' && bytes[position] <= '9'))) {
            const qsizetype numberStart = position;
            ++position;
            // At most ten bytes, sign included, belong to the number; further digits are left as
            // text. A number too large for 32 bits, such as 9999999999, or a lone minus is
            // consumed, but the word then counts as having no parameter.
            while (position < size && position - numberStart < 10 && bytes[position] >= '0' && bytes[position] <= '9')
                ++position;
            bool ok = false;
            const qint32 value = QByteArrayView(bytes + numberStart, position - numberStart).toInt(&ok);
            if (ok) {
                hasParameter = true;
                parameter = value;
            }
        }
        // One space after a word is its delimiter and not text; a second space is text.
        if (position < size && bytes[position] == ' ')
            ++position;
        applyControlWord(word, hasParameter, parameter);
        return;
    }
    ++position;
    switch (first) {
    case '\n':
    case '\r':
        endParagraph(true);
        break;
    case '\'':
        if (size - position < 2)
            break;
        if (isHex(bytes[position]) && isHex(bytes[position + 1]))
            textByte(uchar(hexDigitValue(bytes[position]) * 16 + hexDigitValue(bytes[position + 1])));
        position += 2;
        break;
    case '*':
        // Marks a destination that readers may not know. The text is dropped unless a known word
        // follows and sets the destination again, as in {\*\fldinst ...}.
        top().destination = skip;
        break;
    case '\\':
    case '{':
    case '}':
        textByte(uchar(first));
        break;
    case '_':
        appendText(QStringLiteral("-"));
        break;
    case '~':
        appendText(QString(QChar(0x00A0)));
        break;
    default:
        break;
    }
}

// The order of the tests is the logic here: unread parts first, then words that open a
// destination, then the few words each special destination understands, and last the formatting of
// ordinary text. A word handled too early or too late would act inside tables, pictures or skipped
// groups.
void RtfReader::applyControlWord(QByteArrayView word, bool hasParameter, qint32 parameter)
{
    Group &group = top();
    const auto is = [&](const char *name) { return word == QByteArrayView(name); };

    if (skippedDestinations().contains(QLatin1String(word.data(), word.size()))) {
        group.destination = skip;
        // Unlike the destination, which a later word can replace, this mark holds until the group
        // closes.
        group.ignored = true;
        return;
    }
    if (group.ignored) {
        // Raw bytes stay raw wherever they are.
        if (is("bin") && hasParameter)
            position = std::min<qint64>(position + std::max<qint64>(parameter, 0), input.size());
        return;
    }
    if (is("fonttbl")) {
        group.destination = fontTable;
        return;
    }
    if (is("listtext")) {
        group.destination = listTextDestination;
        listText.clear();
        return;
    }
    if (group.destination == fontTable) {
        if (is("f") && hasParameter)
            fontNumber = parameter;
        else if (is("fmodern"))
            fontModern = true;
        return;
    }
    if (group.destination == listTextDestination) {
        if (is("u") && hasParameter) {
            // RTF writes code units above 32767 as negative numbers: -10179 and -8704 become
            // 0xD83D and 0xDE00, the two halves of U+1F600. The mask brings both forms to 16 bits.
            appendText(QString(QChar(char16_t(quint32(parameter) & 0xFFFF))));
            pendingSkip = group.uc;
        }
        return;
    }
    if (is("colortbl")) {
        group.destination = colorTable;
        // The list starts with one empty entry for documents without a table; a real table
        // replaces it, so that index 0 is the table's own first entry.
        colors.clear();
        return;
    }
    if (is("bin") && hasParameter) {
        position = std::min<qint64>(position + std::max<qint64>(parameter, 0), input.size());
        return;
    }
    if (group.destination == colorTable) {
        if (is("red") || is("green") || is("blue")) {
            (is("red") ? red : is("green") ? green : blue) = hasParameter ? parameter : 0;
            colorSet = true;
        }
        return;
    }
    if (is("fldinst")) {
        group.destination = fieldInstruction;
        instruction.clear();
        return;
    }
    if (is("fldrslt")) {
        group.destination = fieldResult;
        return;
    }
    if (is("pict")) {
        group.destination = picture;
        // The format may have been copied from an outer group; an unknown picture type must not
        // pass under it.
        group.pictureFormat.clear();
        pictureHex.clear();
        return;
    }
    if (group.destination == picture) {
        if (is("pngblip"))
            group.pictureFormat = QStringLiteral("png");
        else if (is("jpegblip"))
            group.pictureFormat = QStringLiteral("jpeg");
        return;
    }
    // Reached after the destination words above, so a picture inside {\*\shppict{\pict ...}} is
    // read although the group around it is skipped.
    if (group.destination == skip)
        return;

    Run &format = group.format;
    // A bare word switches a format on and a zero switches it off: \b on, \b0 off.
    const bool toggle = !hasParameter || parameter != 0;
    if (is("par")) {
        endParagraph(true);
    } else if (is("line")) {
        Run lineBreak;
        lineBreak.lineBreak = true;
        paragraphRuns.append(lineBreak);
    } else if (is("tab")) {
        appendText(QStringLiteral("\t"));
    } else if (is("pard")) {
        // Paragraph settings last from one paragraph to the next until this word resets them.
        // Character formatting lives in the group and is left alone.
        outlineLevel = -1;
        listLevel = -1;
        inTable = leftBorder = bottomBorder = false;
        align.clear();
    } else if (is("qc")) {
        align = QStringLiteral("center");
    } else if (is("qr")) {
        align = QStringLiteral("right");
    } else if (is("qj")) {
        align = QStringLiteral("justify");
    } else if (is("ql")) {
        align.clear();
    } else if (is("brdrl")) {
        leftBorder = true;
    } else if (is("brdrb")) {
        bottomBorder = true;
    } else if (is("intbl")) {
        inTable = true;
    } else if (is("cell")) {
        // The last paragraph of a cell usually has no \par of its own, so it is closed here, while
        // inTable still sends it to the cell. An empty cell adds no paragraph but counts as a
        // block, which keeps rows of empty cells under the cap.
        endParagraph(false);
        ++blocksMade;
        rowCells.append(Cell{std::move(cellBlocks), 1});
        cellBlocks.clear();
    } else if (is("row")) {
        // The first row places the table in the document; later rows go to the same one until a
        // paragraph outside a cell resets currentTable. Two tables with text between them
        // therefore stay apart.
        if (!currentTable) {
            currentTable = std::make_shared<Table>();
            documentBlocks.append(tableBlock(currentTable));
            ++blocksMade;
        }
        currentTable->rows.append(std::move(rowCells));
        rowCells.clear();
        inTable = false;
    } else if (is("outlinelevel")) {
        if (hasParameter)
            outlineLevel = parameter;
    } else if (is("ls")) {
        // Only gives a level where none is set, so \ilvl2\ls1 stays at level 2.
        if (hasParameter && listLevel < 0)
            listLevel = 0;
    } else if (is("ilvl")) {
        if (hasParameter)
            listLevel = std::clamp(parameter, 0, 8);
    } else if (is("plain")) {
        // The link is held by the group and not by the format, so a reset inside a field result
        // keeps it.
        format = Run();
    } else if (is("b")) {
        format.bold = toggle;
    } else if (is("i")) {
        format.italic = toggle;
    } else if (is("ul")) {
        format.underline = toggle;
    } else if (is("ulnone")) {
        format.underline = false;
    } else if (is("strike") || is("striked")) {
        format.strike = toggle;
    } else if (is("super")) {
        format.superscript = true;
        format.subscript = false;
    } else if (is("sub")) {
        format.subscript = true;
        format.superscript = false;
    } else if (is("nosupersub")) {
        format.superscript = format.subscript = false;
    } else if (is("cf")) {
        if (hasParameter)
            format.color = parameter >= 0 && parameter < colors.size() ? colors.at(parameter) : QString();
    } else if (is("highlight") || is("cb") || is("chcbpat")) {
        // Index 0 means no background here, whereas \cf may use entry 0. An index outside the
        // table clears the colour.
        if (hasParameter)
            format.background = parameter >= 1 && parameter < colors.size() ? colors.at(parameter) : QString();
    } else if (is("f")) {
        if (hasParameter)
            format.code = monospaceFonts.contains(parameter);
    } else if (is("uc")) {
        if (hasParameter)
            group.uc = std::clamp(parameter, 0, 8);
    } else if (is("u")) {
        if (hasParameter) {
            appendText(QString(QChar(char16_t(quint32(parameter) & 0xFFFF))));
            pendingSkip = group.uc;
        }
    } else if (is("emdash")) {
        appendText(QString(QChar(0x2014)));
    } else if (is("endash")) {
        appendText(QString(QChar(0x2013)));
    } else if (is("bullet")) {
        appendText(QString(QChar(0x2022)));
    } else if (is("lquote")) {
        appendText(QString(QChar(0x2018)));
    } else if (is("rquote")) {
        appendText(QString(QChar(0x2019)));
    } else if (is("ldblquote")) {
        appendText(QString(QChar(0x201C)));
    } else if (is("rdblquote")) {
        appendText(QString(QChar(0x201D)));
    }
}

void RtfReader::textByte(uchar byte)
{
    if (pendingSkip > 0) {
        --pendingSkip;
        return;
    }
    appendText(QString(windows1252(byte)));
}

// All text ends up here, and the destination decides whether it is kept as instruction, list
// marker or runs, or dropped.
void RtfReader::appendText(const QString &text)
{
    const Group &group = top();
    switch (group.destination) {
    case fieldInstruction:
        instruction += text;
        return;
    case listTextDestination:
        if (listText.size() < 50)
            listText += text;
        return;
    case body:
    case fieldResult:
        break;
    default:
        return;
    }
    // "\u0", "\'00" or a raw zero byte: a note never holds NUL, whatever the document says.
    if (text.contains(QChar(0))) {
        QString kept = text;
        kept.remove(QChar(0));
        // The remaining text holds no NUL, so this call goes one level deep at most.
        if (!kept.isEmpty())
            appendText(kept);
        return;
    }
    Run run = group.format;
    run.href = group.link;
    // Underline and the two usual link blues only show that the text is a link, which href already
    // says. Other colours are kept.
    if (!run.href.isEmpty()) {
        run.underline = false;
        if (run.color == QLatin1String("#0563C1") || run.color == QLatin1String("#0000FF"))
            run.color.clear();
    }
    characters += text.size();
    if (!paragraphRuns.isEmpty()) {
        Run &last = paragraphRuns.last();
        // Joining equal neighbours gives the same runs whether the text came byte by byte or in
        // stretches.
        if (!last.lineBreak && last.image.isEmpty() && sameFormat(last, run)) {
            last.text += text;
            return;
        }
    }
    run.text = text;
    paragraphRuns.append(std::move(run));
}

// Closes the current paragraph and picks its kind. A forced call keeps empty paragraphs, as for
// blank lines; an unforced one returns early and leaves a waiting list marker for the next
// paragraph.
void RtfReader::endParagraph(bool forced)
{
    if (!forced && paragraphRuns.isEmpty())
        return;
    Paragraph paragraph;
    // The runs move out into a list of their own size; the reader's list keeps its room for the
    // next paragraph, so a long paragraph's list is not grown again run by run each time.
    paragraph.runs.reserve(paragraphRuns.size());
    std::move(paragraphRuns.begin(), paragraphRuns.end(), std::back_inserter(paragraph.runs));
    paragraphRuns.clear();
    paragraph.align = align;
    const QString marker = listText.trimmed();
    listText.clear();

    bool hasText = false;
    bool allBold = true;
    bool allCode = true;
    for (const Run &run : std::as_const(paragraph.runs)) {
        if (!countsAsText(run))
            continue;
        hasText = true;
        allBold = allBold && run.bold;
        allCode = allCode && run.code;
    }
    // Gathers the first two characters even when they lie in separate runs, and stops at a break
    // or picture, which cannot be part of a check box marker.
    QString lead;
    for (const Run &run : std::as_const(paragraph.runs)) {
        if (run.lineBreak || !run.image.isEmpty() || lead.size() >= 2)
            break;
        lead += run.text;
    }
    const bool checkbox = lead.size() >= 2 && isBox(lead.at(0)) && lead.at(1) == QLatin1Char('\t');

    // Outline levels 0 to 5 become headings 1 to 6. Higher levels fall through to the other kinds,
    // and a heading takes precedence over a check box or list.
    if (outlineLevel >= 0 && outlineLevel <= 5) {
        paragraph.kind = ParagraphKind::heading;
        paragraph.headingLevel = outlineLevel + 1;
        // Bold over the whole heading is dropped as part of its look; bold on some words only is
        // emphasis and stays.
        if (hasText && allBold) {
            for (Run &run : paragraph.runs)
                run.bold = false;
        }
    } else if (checkbox) {
        paragraph.task = true;
        paragraph.checked = lead.at(0) != QChar(0x2610);
        paragraph.listLevel = std::max(listLevel, 0);
        // Removes the box and the tab, across runs if need be: with one in each run, the first
        // gives up one character and the second the other.
        int remove = 2;
        for (Run &run : paragraph.runs) {
            if (remove == 0)
                break;
            const int cut = int(std::min<qsizetype>(remove, run.text.size()));
            run.text.remove(0, cut);
            remove -= cut;
        }
    } else if (listLevel < 0) {
        if (hasText && allCode)
            paragraph.kind = ParagraphKind::code;
        else if (leftBorder && !inTable)
            paragraph.kind = ParagraphKind::quote;
        else if (bottomBorder && !hasText && !inTable)
            paragraph.kind = ParagraphKind::rule;
    } else {
        paragraph.listLevel = listLevel;
        // "3." gives an ordered item starting at 3; "b)" is ordered too, but is no number and
        // leaves start untouched. A bullet does not match. Nine digits cannot overflow the
        // conversion.
        static const QRegularExpression numbered(QStringLiteral("^([0-9]{1,9}|[A-Za-z]{1,4})[.)]$"));
        const QRegularExpressionMatch match = numbered.match(marker);
        if (match.hasMatch()) {
            paragraph.ordered = true;
            bool ok = false;
            const qint64 start = match.captured(1).toLongLong(&ok);
            if (ok)
                paragraph.start = start;
        }
    }
    ++blocksMade;
    if (inTable) {
        cellBlocks.append(paragraphBlock(std::move(paragraph)));
    } else {
        documentBlocks.append(paragraphBlock(std::move(paragraph)));
        // Text outside a table ends it: the next row starts a new one.
        currentTable.reset();
    }
}

// Called at each semicolon. With no component word before it, the entry is the automatic colour
// and stays empty. Otherwise 5, 99 and 193 give "#0563C1", in upper case to match the comparison
// in appendText().
void RtfReader::endColor()
{
    QString entry;
    if (colorSet) {
        const auto component = [](qint64 value) {
            return QString::number(value, 16).rightJustified(2, QLatin1Char('0'));
        };
        entry = (QLatin1Char('#') + component(red) + component(green) + component(blue)).toUpper();
    }
    // Past the cap, entries are dropped at the end only, so the indexes of those already stored
    // hold.
    if (colors.size() < maxColors)
        colors.append(entry);
    red = green = blue = 0;
    colorSet = false;
}

// Remembers the number of a monospace font, told by the modern family word or by part of its name,
// so that \f can mark code. The state is reset for the next entry even when nothing is stored.
void RtfReader::endFont()
{
    if (fontNumber >= 0 && monospaceFonts.size() < 1000) {
        const QString name = fontName.trimmed().toLower();
        const bool monospace = fontModern || name.contains(QLatin1String("consolas")) ||
                               name.contains(QLatin1String("courier")) || name.contains(QLatin1String("mono")) ||
                               name.contains(QLatin1String("menlo")) || name.contains(QLatin1String("lucida console"));
        if (monospace)
            monospaceFonts.insert(fontNumber);
    }
    fontNumber = -1;
    fontModern = false;
    fontName.clear();
}

// Turns the collected hex into bytes and puts an image run into the current paragraph. Pictures
// with no PNG or JPEG word are dropped.
void RtfReader::endPicture(const Group &group)
{
    if (group.pictureFormat.isEmpty() || pictures.size() >= maxRtfPictures) {
        pictureHex.clear();
        return;
    }
    // Half the collected length is the most that pairs of digits can fill. Other characters are
    // skipped and an odd last digit is dropped, so the array is cut to what was written.
    QByteArray data(pictureHex.size() / 2, Qt::Uninitialized);
    char *out = data.data();
    int high = -1;
    for (const char c : std::as_const(pictureHex)) {
        if (!isHex(c))
            continue;
        if (high < 0) {
            high = hexDigitValue(c);
        } else {
            *out++ = char(high * 16 + hexDigitValue(c));
            high = -1;
        }
    }
    data.truncate(out - data.constData());
    pictureHex.clear();
    if (data.isEmpty() || data.size() > maxPictureBytes)
        return;
    // Numbered by pictures kept, so a dropped one leaves no gap. The run and the picture list
    // share the name, which ties them together.
    const QString name = QStringLiteral("rtf/picture%1.%2").arg(pictures.size() + 1).arg(group.pictureFormat);
    pictures.append(Picture{name, data});
    Run image;
    image.image = name;
    paragraphRuns.append(image);
}

Converted rtfToHtml(const QByteArray &bytes)
{
    if (!isRtf(bytes) || bytes.size() > maxRtfBytes)
        return {};
    RtfReader reader(bytes);
    const QList<Block> blocks = reader.read();
    Converted converted;
    converted.html = pageHtml(QString(), blocks);
    // Done on the finished page, where the halves of a character have met if they were going to:
    // neighbours of one format are a single run by now.
    replaceLoneSurrogates(converted.html);
    converted.pictures = std::move(reader.pictures);
    converted.ok = true;
    return converted;
}

} // namespace velm::office
