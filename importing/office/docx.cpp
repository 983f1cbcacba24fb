/*
 * Converts a Word package to HTML: the relationship, numbering and style parts are loaded into
 * lookup tables, then the body is pulled through one forward-only XML stream into blocks,
 * paragraphs, runs and tables. The lookup tables have to be filled first, because paragraphs
 * resolve links, list formats and styles as they are met. The nested readers start on an element's
 * start tag and normally consume it up to its end tag, so that the caller can go on from there.
 * Field state and the caps live in the reader, since both reach across runs and paragraphs.
 */
#include "importing/office/docx.h"

namespace velm::office {

namespace {

const QString wordNamespace = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString relationshipsNamespace =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString compatibilityNamespace =
    QStringLiteral("http://schemas.openxmlformats.org/markup-compatibility/2006");
const QString documentPart = QStringLiteral("word/document.xml");

// Compares the namespace URI and not the prefix, because a document is free to bind another prefix
// to it.
bool isWord(const QXmlStreamReader &xml)
{
    return xml.namespaceUri() == wordNamespace;
}

bool isWord(const QXmlStreamReader &xml, QLatin1String name)
{
    return xml.name() == name && xml.namespaceUri() == wordNamespace;
}

// Absent, malformed and overflowing numbers read as 0, so a lvl element without a usable ilvl
// counts as level 0.
qint32 decimal(QStringView text)
{
    bool ok = false;
    const qint32 value = text.toInt(&ok);
    return ok ? value : 0;
}

// Reads up to the end element of the given local name, handing every start element on the way
// to the visitor; the visitor may skip the element it is given.
template<typename Visit>
void readUntilEnd(QXmlStreamReader &xml, QLatin1String name, Visit visit)
{
    // The first end element with this local name stops the loop, without counting depth. When the
    // visitor skips an element, its end tag is consumed too and does not show up here.
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == name)
            return;
        if (token == QXmlStreamReader::StartElement)
            visit();
    }
}

// A part read for the reader's side tables: missing, oversized and damaged parts count as empty.
std::optional<QByteArray> sidePart(const Package &package, const QString &name)
{
    std::optional<QByteArray> bytes = package.read(name, maxPartBytes);
    // A refused side part costs the document its links, numbering or styles, but the body is still
    // converted. The main part gets the same test in readBody, where a refusal fails the
    // conversion.
    if (!bytes || declaresEntities(*bytes))
        return std::nullopt;
    return bytes;
}

} // namespace

// Anything but the listed words is on, which covers a bare b element without a value and underline
// styles such as single or double. The word none is in the list because u uses it for no
// underline.
bool onOff(QStringView value)
{
    return !(value == QLatin1String("0") || value == QLatin1String("false") || value == QLatin1String("off") ||
             value == QLatin1String("none"));
}

QString fieldHyperlink(const QString &instruction)
{
    const QString trimmed = instruction.trimmed();
    if (!trimmed.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive))
        return {};
    // For HYPERLINK "a.html" the quotes stand at 10 and 17, so mid(11, 6) gives a.html. Switches
    // after the second quote are ignored, and an instruction lacking a pair of quotes gives an
    // empty link.
    const qsizetype first = trimmed.indexOf(QLatin1Char('"'));
    if (first < 0)
        return {};
    const qsizetype second = trimmed.indexOf(QLatin1Char('"'), first + 1);
    if (second < 0)
        return {};
    return trimmed.mid(first + 1, second - first - 1);
}

// The reader keeps references to both arguments, so the package and the pictures must outlive it.
DocxReader::DocxReader(const Package &package, Pictures &pictures) : package(package), pictures(pictures) {}

// The view belongs to the reader's current token, so a value that is kept must be copied to a
// QString before the reader moves on. An absent attribute gives an empty view.
QStringView DocxReader::wordValue(const QXmlStreamReader &xml)
{
    return xml.attributes().value(wordNamespace, QLatin1String("val"));
}




void DocxReader::readRelationships()
{
    const std::optional<QByteArray> bytes = sidePart(package, QStringLiteral("word/_rels/document.xml.rels"));
    if (!bytes)
        return;
    QXmlStreamReader xml(*bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("Relationship"))
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        // The external flag decides how an entry may be used: external targets become link
        // addresses in readParagraph, the others are package parts that readDrawing takes pictures
        // from. A missing TargetMode counts as internal, and a repeated Id replaces the earlier
        // entry.
        relationships.insert(attributes.value(QString(), QLatin1String("Id")).toString(),
                             Relationship{attributes.value(QString(), QLatin1String("Target")).toString(),
                                          attributes.value(QString(), QLatin1String("TargetMode")) ==
                                              QLatin1String("External")});
    }
}

// Word numbers lists through two steps: a paragraph names a num, and that num names an abstractNum
// which holds the format of each level. A num 3 pointing at abstractNum 0, whose level 0 is
// bullet, is stored as numbering["3"] = "0" and levelFormats["0"][0] = "bullet". The scan is flat,
// so the ids last seen tell which definition an element belongs to.
void DocxReader::readNumbering()
{
    const std::optional<QByteArray> bytes = sidePart(package, QStringLiteral("word/numbering.xml"));
    if (!bytes)
        return;
    QXmlStreamReader xml(*bytes);
    QString abstractId;
    QString instanceId;
    qint32 level = -1;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || !isWord(xml))
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("abstractNum")) {
            abstractId = xml.attributes().value(wordNamespace, QLatin1String("abstractNumId")).toString();
        } else if (name == QLatin1String("lvl")) {
            level = decimal(xml.attributes().value(wordNamespace, QLatin1String("ilvl")));
        } else if (name == QLatin1String("numFmt")) {
            if (!abstractId.isEmpty() && level >= 0)
                levelFormats[abstractId].insert(level, wordValue(xml).toString());
        } else if (name == QLatin1String("num")) {
            instanceId = xml.attributes().value(wordNamespace, QLatin1String("numId")).toString();
            // Leaving the abstract definitions behind matters here: a num can override levels with
            // numFmt elements of its own, and those would otherwise be written into the
            // abstractNum read last.
            abstractId.clear();
        } else if (name == QLatin1String("abstractNumId")) {
            if (!instanceId.isEmpty())
                numbering.insert(instanceId, wordValue(xml).toString());
        }
    }
}

// Scans the part flat: the style last opened owns what follows, at whatever depth, so outlineLvl
// and numId are found inside the style's pPr without tracking it.
void DocxReader::readStyles()
{
    const std::optional<QByteArray> bytes = sidePart(package, QStringLiteral("word/styles.xml"));
    if (!bytes)
        return;
    QXmlStreamReader xml(*bytes);
    QString current;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || !isWord(xml))
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("style")) {
            current = xml.attributes().value(wordNamespace, QLatin1String("styleId")).toString();
            styles.insert(current, DocxStyle());
            continue;
        }
        // Defaults and other elements ahead of the first style belong to none and are passed over,
        // as are the contents of a style without a styleId.
        if (current.isEmpty())
            continue;
        DocxStyle &style = styles[current];
        if (name == QLatin1String("name"))
            style.name = wordValue(xml).toString().toLower();
        else if (name == QLatin1String("basedOn"))
            style.basedOn = wordValue(xml).toString();
        else if (name == QLatin1String("outlineLvl"))
            style.outlineLevel = decimal(wordValue(xml));
        else if (name == QLatin1String("numId"))
            style.numId = wordValue(xml).toString();
        else if (name == QLatin1String("ilvl"))
            style.ilvl = decimal(wordValue(xml));
    }
}

// Walks from the paragraph's style towards its bases until one decides the kind: heading, title,
// quote or outline level. On the way the nearest style with numbering fills numId and level, which
// are in and out parameters. If no style decides, the paragraph keeps its kind and may still
// become a list item through that numbering.
void DocxReader::applyParagraphStyle(const QString &styleId, Paragraph &paragraph, QString &numId, qint32 &level,
                                     qint32 depth)
{
    // A basedOn chain is followed at most nine styles deep, which also ends a cycle.
    for (QString id = styleId; depth <= 8; ++depth) {
        const auto found = styles.constFind(id);
        // An unknown style id ends the walk and keeps what was found so far.
        if (found == styles.constEnd())
            return;
        const DocxStyle &style = *found;
        // The name is tested and not the id, because Word translates the ids of its built-in
        // styles but keeps their names in English. readStyles has lower-cased it already.
        if (style.name.startsWith(QLatin1String("heading "))) {
            bool ok = false;
            // The prefix is 8 characters long, so "heading 2" leaves "2" and gives level 2. A name
            // such as "heading 2 char" does not parse and goes on to the tests below. Levels above
            // 6 are kept here and clamped when the HTML is written.
            const qint32 headingLevel = QStringView(style.name).mid(8).toInt(&ok);
            if (ok) {
                paragraph.kind = ParagraphKind::heading;
                paragraph.headingLevel = headingLevel;
                return;
            }
        }
        if (style.name == QLatin1String("title")) {
            paragraph.kind = ParagraphKind::heading;
            paragraph.headingLevel = 1;
            return;
        }
        if (style.name == QLatin1String("quote") || style.name == QLatin1String("intense quote") ||
            style.name == QLatin1String("block text")) {
            paragraph.kind = ParagraphKind::quote;
            return;
        }
        // Outline levels count from 0, so 0 to 5 become headings 1 to 6. The default of -1 means
        // that the style sets none.
        if (style.outlineLevel >= 0 && style.outlineLevel <= 5) {
            paragraph.kind = ParagraphKind::heading;
            paragraph.headingLevel = style.outlineLevel + 1;
            return;
        }
        // The paragraph's own numbering wins over the style's, and a nearer style wins over its
        // base. A direct numId of 0 is not empty either, so it keeps the style's list from coming
        // back.
        if (numId.isEmpty() && !style.numId.isEmpty()) {
            numId = style.numId;
            level = style.ilvl;
        }
        if (style.basedOn.isEmpty())
            return;
        id = style.basedOn;
    }
}

// Looks up num, then abstractNum, then level. Where a step finds nothing the format stays decimal,
// so a list with missing definitions is numbered. Only bullet and none are unordered; upperRoman,
// for one, counts as ordered.
bool DocxReader::isOrderedList(const QString &numId, qint32 level) const
{
    const QString abstractId = numbering.value(numId);
    const auto formats = levelFormats.constFind(abstractId);
    QString format = QStringLiteral("decimal");
    if (formats != levelFormats.constEnd() && formats->contains(level))
        format = formats->value(level);
    return format != QLatin1String("bullet") && format != QLatin1String("none");
}

std::optional<QList<Block>> DocxReader::readBody()
{
    const std::optional<QByteArray> bytes = package.read(documentPart, maxPartBytes);
    // Without a readable main part there is nothing to convert, so this ends in failure, unlike a
    // missing side part.
    if (!bytes || declaresEntities(*bytes))
        return std::nullopt;
    // These fill the lookup tables that readBlocks relies on, so they have to run before the body
    // is read.
    readRelationships();
    readNumbering();
    readStyles();

    QXmlStreamReader xml(*bytes);
    QList<Block> blocks;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && isWord(xml, QLatin1String("body"))) {
            blocks = readBlocks(xml);
            break;
        }
    }
    // A damaged document keeps the blocks read before the error and fails only if there are none.
    // A body that is empty but well formed is a success with an empty list.
    if (xml.hasError() && blocks.isEmpty())
        return std::nullopt;
    return blocks;
}

QList<Block> DocxReader::readBlocks(QXmlStreamReader &xml)
{
    QList<Block> blocks;
    while (!caps.full() && !xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // Children are consumed up to their own end tags below, so an end element seen here closes
        // the container this call was made for.
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (!isWord(xml)) {
            xml.skipCurrentElement();
            continue;
        }
        const QStringView name = xml.name();
        if (name == QLatin1String("p")) {
            // The block is counted before it is read. Stopping in mid-element is fine once the
            // caps are full, because the calls further up test full() and stop as well.
            if (!caps.addBlock())
                break;
                        blocks.append(paragraphBlock(readParagraph(xml)));
        } else if (name == QLatin1String("tbl")) {
            if (!caps.addBlock())
                break;
            // enter() has already skipped a table that lies too deep, so the loop just goes on.
            // leave() is owed only after a successful enter().
            if (!caps.enter(xml))
                continue;
                        blocks.append(tableBlock(readTable(xml)));
            caps.leave();
        } else if (name == QLatin1String("sdt") || name == QLatin1String("sdtContent") ||
                   name == QLatin1String("customXml") || name == QLatin1String("ins")) {
            // Content controls, custom XML and tracked insertions are transparent: their blocks
            // join the surrounding list. They still count as nesting, since a chain of such
            // wrappers recurses once for each.
            if (!caps.enter(xml))
                continue;
            blocks.append(readBlocks(xml));
            caps.leave();
        } else {
            // Other Word elements, such as the section properties or the sdtPr of a content
            // control, hold no body blocks and are dropped whole.
            xml.skipCurrentElement();
        }
    }
    return blocks;
}

// Reads properties, links and runs in one pass, then settles the kind and list state after the end
// tag, when direct properties and style id are both known. Elements without a branch are entered
// rather than skipped, so runs inside ins or smartTag are found as well.
Paragraph DocxReader::readParagraph(QXmlStreamReader &xml)
{
    Paragraph paragraph;
    QString styleId;
    QString numId;
    qint32 level = 0;
    // Each entry holds the innermost non-empty link at its depth, so a run finds its link at once
    // however deep links nest.
    QStringList links;
    // A link without a target inside a link to A pushes A again. Its end tag then pops that copy,
    // and the runs that follow still find A.
    const auto pushLink = [&](const QString &link) {
        links.append(link.isEmpty() && !links.isEmpty() ? links.last() : link);
    };
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (!isWord(xml))
                continue;
            const QStringView name = xml.name();
            if (name == QLatin1String("p"))
                break;
            // The start of a hyperlink or fldSimple pushes an entry even when it has no target, so
            // that this pop stays matched to it.
            if ((name == QLatin1String("hyperlink") || name == QLatin1String("fldSimple")) && !links.isEmpty())
                links.removeLast();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        // Markup compatibility offers the same content twice, as Choice and as Fallback. Entering
        // the first and skipping the second keeps a picture or text from appearing two times.
        if (xml.namespaceUri() == compatibilityNamespace) {
            if (xml.name() == QLatin1String("Fallback"))
                xml.skipCurrentElement();
            continue;
        }
        if (!isWord(xml))
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("pPr")) {
            readUntilEnd(xml, QLatin1String("pPr"), [&] {
                const QStringView property = xml.name();
                if (property == QLatin1String("pStyle")) {
                    styleId = wordValue(xml).toString();
                } else if (property == QLatin1String("numId")) {
                    numId = wordValue(xml).toString();
                } else if (property == QLatin1String("ilvl")) {
                    level = decimal(wordValue(xml));
                } else if (property == QLatin1String("outlineLvl")) {
                    const qint32 outline = decimal(wordValue(xml));
                    // Outline 2 makes heading 3. Levels from 6 up, among them 9, which is Word's
                    // body text, leave the kind as it was.
                    if (outline < 6) {
                        paragraph.kind = ParagraphKind::heading;
                        paragraph.headingLevel = outline + 1;
                    }
                } else if (property == QLatin1String("rPr")) {
                    // The rPr inside pPr formats the paragraph mark and not the text, so it is
                    // passed over whole.
                    xml.skipCurrentElement();
                }
            });
        } else if (name == QLatin1String("hyperlink")) {
            const QString id = xml.attributes().value(relationshipsNamespace, QLatin1String("id")).toString();
            const auto found = relationships.constFind(id);
            // A link to a place inside the document has no external relationship. It pushes an
            // empty entry, and its runs come out as plain text unless an outer link or a field
            // supplies one.
            pushLink(found != relationships.constEnd() && found->external ? found->target : QString());
        } else if (name == QLatin1String("fldSimple")) {
            pushLink(fieldHyperlink(xml.attributes().value(wordNamespace, QLatin1String("instr")).toString()));
        } else if (name == QLatin1String("r")) {
            // An enclosing hyperlink or simple field goes before the link of a complex field,
            // which an earlier run may have left in fieldLink.
            readRun(xml, paragraph.runs, links.isEmpty() || links.last().isEmpty() ? fieldLink : links.last());
        } else if (name == QLatin1String("del") || name == QLatin1String("moveFrom") ||
                   name == QLatin1String("commentReference") || name == QLatin1String("footnoteReference")) {
            // Deleted text and the old place of moved text are no longer part of the document, so
            // their runs must not be read.
            xml.skipCurrentElement();
        }
    }
    // Direct formatting wins: a heading set by outlineLvl keeps the style from being asked at all.
    if (paragraph.kind == ParagraphKind::paragraph && !styleId.isEmpty())
        applyParagraphStyle(styleId, paragraph, numId, level, 0);
    // Word writes numId 0 to take a paragraph out of its style's list. Headings and quotes stay
    // what they are even when they carry numbering.
    if (!numId.isEmpty() && numId != QLatin1String("0") && paragraph.kind == ParagraphKind::paragraph) {
        // Word has nine list levels, 0 to 8, which matches the nine nested lists that the HTML
        // writer allows.
        paragraph.listLevel = std::clamp(level, 0, 8);
        paragraph.ordered = isOrderedList(numId, level);
    }
    return paragraph;
}

// Builds a template from the run's link and properties, and copies it for each piece of text. Word
// puts rPr first in a run, so the template is complete when the first text arrives.
void DocxReader::readRun(QXmlStreamReader &xml, QList<Run> &runs, const QString &link)
{
    Run templateRun;
    templateRun.href = link;
    const auto lineBreak = [&] {
        Run run;
        run.lineBreak = true;
        runs.append(run);
    };
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("r") && isWord(xml))
                return;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.namespaceUri() == compatibilityNamespace) {
            if (xml.name() == QLatin1String("Fallback"))
                xml.skipCurrentElement();
            continue;
        }
        if (!isWord(xml))
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("rPr")) {
            readUntilEnd(xml, QLatin1String("rPr"), [&] {
                const QStringView property = xml.name();
                const QStringView value = wordValue(xml);
                if (property == QLatin1String("b")) {
                    templateRun.bold = onOff(value);
                } else if (property == QLatin1String("i")) {
                    templateRun.italic = onOff(value);
                } else if (property == QLatin1String("u")) {
                    templateRun.underline = onOff(value);
                } else if (property == QLatin1String("strike") || property == QLatin1String("dstrike")) {
                    templateRun.strike = onOff(value);
                } else if (property == QLatin1String("vertAlign")) {
                    // Both flags are set from the one value, so baseline clears them and the two
                    // cannot be on together.
                    templateRun.superscript = value == QLatin1String("superscript");
                    templateRun.subscript = value == QLatin1String("subscript");
                } else if (property == QLatin1String("color")) {
                    // The value auto is not six hex digits and gives no colour. Explicit black is
                    // dropped too, which leaves such text in the default colour of the page.
                    const std::optional<QString> color = hexColor(value);
                    templateRun.color = color && *color != QLatin1String("#000000") ? *color : QString();
                }
            });
        } else if (name == QLatin1String("t")) {
            // The text is read out before the test so that the element is consumed either way.
            // Between a field's begin and separate marks it belongs to the instruction and is not
            // shown.
            const QString text = xml.readElementText();
            if (!inFieldInstruction)
                caps.addText(runs, templateRun, text);
        } else if (name == QLatin1String("tab") || name == QLatin1String("ptab")) {
            caps.addText(runs, templateRun, QStringLiteral("\t"));
        } else if (name == QLatin1String("br")) {
            // A page break adds nothing to the page. A missing type is an ordinary line break, and
            // a column break is treated like one.
            if (xml.attributes().value(wordNamespace, QLatin1String("type")) != QLatin1String("page"))
                lineBreak();
        } else if (name == QLatin1String("cr")) {
            lineBreak();
        } else if (name == QLatin1String("noBreakHyphen")) {
            caps.addText(runs, templateRun, QStringLiteral("-"));
        } else if (name == QLatin1String("sym")) {
            bool ok = false;
            // The char attribute is hexadecimal: 2022 gives the character U+2022, while F0B7 lies
            // above the limit and is dropped, as is a value that does not parse.
            const uint code = xml.attributes().value(wordNamespace, QLatin1String("char")).toUInt(&ok, 16);
            if (ok && code >= 0x20 && code <= 0xEFFF)
                caps.addText(runs, templateRun, QString(QChar(char16_t(code))));
        } else if (name == QLatin1String("fldChar")) {
            // A complex field runs begin, instrText, separate, result, end, usually spread over
            // several runs, which is why its state is kept in the reader. For a HYPERLINK field,
            // separate turns the collected instruction into a link for the result text, and end
            // drops it again.
            const QStringView type = xml.attributes().value(wordNamespace, QLatin1String("fldCharType"));
            if (type == QLatin1String("begin")) {
                inFieldInstruction = true;
                fieldInstruction.clear();
            } else if (type == QLatin1String("separate")) {
                inFieldInstruction = false;
                // fieldLink serves the runs that follow, while the href set next serves the rest
                // of this run, whose template was made before the link was known.
                fieldLink = fieldHyperlink(fieldInstruction);
                if (!fieldLink.isEmpty())
                    templateRun.href = fieldLink;
            } else if (type == QLatin1String("end")) {
                // A field without a result has no separate mark, so the end mark has to leave the
                // instruction state as well.
                inFieldInstruction = false;
                fieldLink.clear();
            }
        } else if (name == QLatin1String("instrText")) {
            const QString text = xml.readElementText();
            // An instruction longer than any part is hostile; its link would never be kept.
            if (fieldInstruction.size() < maxCharacters)
                fieldInstruction += text;
        } else if (name == QLatin1String("delText") || name == QLatin1String("footnoteReference") ||
                   name == QLatin1String("endnoteReference")) {
            xml.skipCurrentElement();
        } else if (name == QLatin1String("drawing") || name == QLatin1String("pict") ||
                   name == QLatin1String("object")) {
            readDrawing(xml, runs);
        }
    }
}

// Searches a drawing of either kind for pictures and appends one run for each that can be loaded.
// Other content, such as the text of a text box, is passed over.
void DocxReader::readDrawing(QXmlStreamReader &xml, QList<Run> &runs)
{
    // Copied, because name() is a view that changes as soon as the reader moves on.
    const QString container = xml.name().toString();
    QString alt;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == container && isWord(xml))
                return;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        QString id;
        if (name == QLatin1String("docPr")) {
            // The description comes ahead of the picture data in a drawing, so it is known by the
            // time the blip arrives. The title stands in when the description is empty.
            alt = xml.attributes().value(QString(), QLatin1String("descr")).toString();
            if (alt.isEmpty())
                alt = xml.attributes().value(QString(), QLatin1String("title")).toString();
        } else if (name == QLatin1String("blip")) {
            // DrawingML names the picture's relationship in embed, the older VML imagedata in id.
            // Both lead to the same lookup below.
            id = xml.attributes().value(relationshipsNamespace, QLatin1String("embed")).toString();
        } else if (name == QLatin1String("imagedata")) {
            id = xml.attributes().value(relationshipsNamespace, QLatin1String("id")).toString();
        }
        if (id.isEmpty())
            continue;
        const auto found = relationships.constFind(id);
        // Linked pictures outside the package are left out; nothing is fetched from elsewhere.
        if (found == relationships.constEnd() || found->external)
            continue;
        // Relationship targets are relative to the main part, so they are resolved against it
        // first. An empty name from add() drops this picture, and the rest of the drawing is still
        // read.
        const QString picture = pictures.add(resolvePartPath(documentPart, found->target));
        if (picture.isEmpty())
            continue;
        Run run;
        run.image = picture;
        // Alternative text does not pass through addText and its character cap, so it gets a limit
        // of its own.
        run.alt = alt.left(500);
        runs.append(run);
    }
}

// Rows and cells are taken in document order, and elements without a branch are entered, so rows
// wrapped in a content control are found too.
std::shared_ptr<Table> DocxReader::readTable(QXmlStreamReader &xml)
{
    auto table = std::make_shared<Table>();
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            // Nested tables are consumed within readCell, so the first tbl end tag seen here is
            // this table's own.
            if (xml.name() == QLatin1String("tbl"))
                break;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        // Once the caps are full, the remaining rows are skipped but the loop runs on to the end
        // tag, so the caller's stream position stays right.
        if (caps.full()) {
            xml.skipCurrentElement();
            continue;
        }
        const QStringView name = xml.name();
        if (name == QLatin1String("tr")) {
            table->rows.append(QList<Cell>());
        } else if (name == QLatin1String("tc")) {
            // A cell outside a row gets a row made for it, since last() must not be called on an
            // empty list.
            if (table->rows.isEmpty())
                table->rows.append(QList<Cell>());
            table->rows.last().append(readCell(xml));
        } else if (name == QLatin1String("tblPr") || name == QLatin1String("tblGrid") ||
                   name == QLatin1String("trPr")) {
            xml.skipCurrentElement();
        }
    }
    return table;
}

Cell DocxReader::readCell(QXmlStreamReader &xml)
{
    Cell cell;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("tc"))
                break;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("tcPr")) {
            readUntilEnd(xml, QLatin1String("tcPr"), [&] {
                if (xml.name() != QLatin1String("gridSpan"))
                    return;
                bool ok = false;
                const qint64 span = wordValue(xml).toLongLong(&ok);
                // The limit is applied to the 64-bit value before narrowing, so 5000000000 becomes
                // 64 instead of wrapping. A span that is missing, malformed or below 1 gives 1.
                cell.colspan = !ok || span < 1 ? 1 : qint32(std::min<qint64>(span, 64));
            });
        } else if (name == QLatin1String("p")) {
            // Unlike readBlocks, a refused paragraph is skipped and the loop goes on, because the
            // cell still has to reach its own end tag.
            if (!caps.addBlock()) {
                xml.skipCurrentElement();
                continue;
            }
                        cell.blocks.append(paragraphBlock(readParagraph(xml)));
        } else if (name == QLatin1String("tbl")) {
            if (!caps.addBlock()) {
                xml.skipCurrentElement();
                continue;
            }
            if (!caps.enter(xml))
                continue;
                        cell.blocks.append(tableBlock(readTable(xml)));
            caps.leave();
        } else if (name != QLatin1String("sdt") && name != QLatin1String("sdtContent")) {
            // Content controls are stepped into, so the paragraphs inside them are met by this
            // same loop. Other elements are dropped whole.
            xml.skipCurrentElement();
        }
    }
    return cell;
}

Converted docxToHtml(const QString &path)
{
    // The try block spans the whole conversion, so a ZipError from opening the package or from a
    // later read gives the same empty result.
    try {
        const Package package = openPackage(path);
        if (!package.has(documentPart))
            return {};
        Pictures pictures(package);
        DocxReader reader(package, pictures);
        const std::optional<QList<Block>> blocks = reader.readBody();
        if (!blocks)
            return {};
        // The title is optional: without core properties the page has an empty title, and the
        // conversion still succeeds.
        const std::optional<QByteArray> core = package.read(QStringLiteral("docProps/core.xml"), maxPartBytes);
        const QString title = core ? coreTitle(*core) : QString();
        Converted converted;
        converted.html = pageHtml(title, *blocks);
        // Pictures are collected while the body is read, so they can be moved out only after
        // readBody() has returned.
        converted.pictures = std::move(pictures.pictures);
        converted.ok = true;
        return converted;
    } catch (const zip::ZipError &) {
        return {};
    }
}

} // namespace velm::office
