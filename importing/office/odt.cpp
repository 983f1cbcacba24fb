/*
 * Reads an OpenDocument text package and turns it into page HTML plus the pictures that page
 * names. Styles are gathered first into two lookup tables, one for text styles and one for list
 * levels, because the body refers to them by name. The body is then read in one forward pass:
 * readBlocks, readInline, readFrame and readTable share a stream reader, and each is entered just
 * after its element's start tag and normally returns once that element's end tag is consumed. One
 * caps object counts for the whole document, so nested calls draw on the same limits.
 */
#include "importing/office/odt.h"

namespace velm::office {

namespace {

// Elements are matched by namespace URI rather than by prefix, since a document may bind prefixes
// of its own choice.
const QString officeNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QString textNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
const QString tableNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
const QString styleNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:style:1.0");
const QString foNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0");
const QString drawNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:drawing:1.0");
const QString svgNamespace = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0");
const QString xlinkNamespace = QStringLiteral("http://www.w3.org/1999/xlink");

bool is(const QXmlStreamReader &xml, const QString &ns, QLatin1String name)
{
    return xml.name() == name && xml.namespaceUri() == ns;
}

// An absent attribute and an empty one both come back empty; code that must tell them apart asks
// hasAttribute instead.
QStringView attribute(const QXmlStreamReader &xml, const QString &ns, QLatin1String name)
{
    return xml.attributes().value(ns, name);
}

// The whole text has to be a number: "3" gives 3, while an absent attribute, "3pt" or a value too
// large for 64 bits gives the fallback.
qint64 integer(QStringView text, qint64 fallback)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : fallback;
}

} // namespace

// Both arguments are kept as references, so the package and the pictures must outlive the reader.
OdtReader::OdtReader(const Package &package, Pictures &pictures) : package(package), pictures(pictures) {}




// Adds to styles and listStyles without clearing them, so it can run once per part. The property
// and level elements carry no style name of their own; current and currentList remember which
// style they belong to.
void OdtReader::readStyles(const QByteArray &bytes)
{
    if (declaresEntities(bytes))
        return;
    QXmlStreamReader xml(bytes);
    QString current;
    QString currentList;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            // Forgetting the name here keeps level elements found outside a list style from being
            // filed under the last one read.
            if (xml.name() == QLatin1String("list-style"))
                currentList.clear();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (is(xml, styleNamespace, QLatin1String("style"))) {
            current = attribute(xml, styleNamespace, QLatin1String("name")).toString();
            // The entry is made even when no text properties follow, because its parent and
            // display name are needed to walk the style chain.
            TextStyle &style = styles[current];
            style.parent = attribute(xml, styleNamespace, QLatin1String("parent-style-name")).toString();
            style.displayName = attribute(xml, styleNamespace, QLatin1String("display-name")).toString().toLower();
        } else if (name == QLatin1String("text-properties") && !current.isEmpty()) {
            TextStyle &style = styles[current];
            const QXmlStreamAttributes attributes = xml.attributes();
            // Each property is set just when its attribute is present. An unset optional lets the
            // parent's value show through, while an explicit false switches it off.
            if (attributes.hasAttribute(foNamespace, QLatin1String("font-weight"))) {
                const QStringView weight = attributes.value(foNamespace, QLatin1String("font-weight"));
                // "bold" and "700" count as bold; "400" does not, nor does "normal", which is no
                // number and falls back to 0.
                style.bold = weight == QLatin1String("bold") || integer(weight, 0) >= 600;
            }
            if (attributes.hasAttribute(foNamespace, QLatin1String("font-style"))) {
                const QStringView value = attributes.value(foNamespace, QLatin1String("font-style"));
                style.italic = value == QLatin1String("italic") || value == QLatin1String("oblique");
            }
            if (attributes.hasAttribute(styleNamespace, QLatin1String("text-underline-style")))
                style.underline =
                    attributes.value(styleNamespace, QLatin1String("text-underline-style")) != QLatin1String("none");
            if (attributes.hasAttribute(styleNamespace, QLatin1String("text-line-through-style")))
                style.strike = attributes.value(styleNamespace, QLatin1String("text-line-through-style")) !=
                               QLatin1String("none");
            if (attributes.hasAttribute(styleNamespace, QLatin1String("text-position"))) {
                // The value starts with a word or a percentage: "super 58%" and "33% 58%" are
                // superscript, "sub 58%" and "-33% 58%" subscript. "0% 100%" sets both to false,
                // which overrides a raised or lowered parent.
                const QStringView value = attributes.value(styleNamespace, QLatin1String("text-position"));
                QString word = value.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
                word.remove(QLatin1Char('%'));
                bool ok = false;
                const qint64 shift = word.toLongLong(&ok);
                const bool super = value.startsWith(QLatin1String("super"));
                const bool sub = value.startsWith(QLatin1String("sub"));
                style.superscript = super || (!sub && ok && shift > 0);
                style.subscript = sub || (ok && shift < 0);
            }
            if (attributes.hasAttribute(foNamespace, QLatin1String("color"))) {
                const QStringView value = attributes.value(foNamespace, QLatin1String("color"));
                // hexColor takes the six digits without their "#". Black is not recorded, so
                // ordinary text keeps the model's empty colour.
                if (value.startsWith(QLatin1Char('#'))) {
                    const std::optional<QString> color = hexColor(value.mid(1));
                    if (color && *color != QLatin1String("#000000"))
                        style.color = *color;
                }
            }
        } else if (is(xml, textNamespace, QLatin1String("list-style"))) {
            currentList = attribute(xml, styleNamespace, QLatin1String("name")).toString();
        } else if ((name == QLatin1String("list-level-style-number") ||
                    name == QLatin1String("list-level-style-bullet")) &&
                   !currentList.isEmpty()) {
            // Levels count from 1 and true means numbered. A missing level is stored under 0,
            // which readBlocks does not look up.
            const qint32 level = qint32(integer(attribute(xml, textNamespace, QLatin1String("level")), 0));
            listStyles[currentList].insert(level, name == QLatin1String("list-level-style-number"));
        }
    }
}

// Applies the style chain from the farthest ancestor down to the named style, all on top of base.
// With a bold parent and a child that sets just italic, the result is bold and italic; fields no
// style mentions, such as href, keep the value from base.
Run OdtReader::resolveStyle(const QString &name, const Run &base, qint32 depth) const
{
    const auto found = styles.constFind(name);
    // An unknown name leaves the base as it is. The depth limit also ends the recursion when
    // styles name each other as parents.
    if (name.isEmpty() || depth > 16 || found == styles.constEnd())
        return base;
    // The parent has to be resolved first, so that the settings below can override it.
    Run run = resolveStyle(found->parent, base, depth + 1);
    if (found->bold)
        run.bold = *found->bold;
    if (found->italic)
        run.italic = *found->italic;
    if (found->underline)
        run.underline = *found->underline;
    if (found->strike)
        run.strike = *found->strike;
    if (found->superscript)
        run.superscript = *found->superscript;
    if (found->subscript)
        run.subscript = *found->subscript;
    if (!found->color.isEmpty())
        run.color = found->color;
    return run;
}

// A paragraph is a quotation if its style or an ancestor is one. The loop follows the parent names
// and stops after depth 16, so a circular chain ends too.
bool OdtReader::isQuotationStyle(const QString &name, qint32 depth) const
{
    for (QString current = name; !current.isEmpty() && depth <= 16; ++depth) {
        // Tested before the lookup, so this name counts even when the document does not define the
        // style.
        if (current == QLatin1String("Quotations"))
            return true;
        const auto found = styles.constFind(current);
        if (found == styles.constEnd())
            return false;
        if (found->displayName == QLatin1String("quotations") || found->displayName == QLatin1String("quote"))
            return true;
        current = found->parent;
    }
    return false;
}

// Gives nothing when content.xml cannot be read or declares entities, but an empty list when it
// merely has no text body; odtToHtml treats just the first as failure.
std::optional<QList<Block>> OdtReader::read()
{
    const std::optional<QByteArray> content = package.read(QStringLiteral("content.xml"), maxPartBytes);
    if (!content || declaresEntities(*content))
        return std::nullopt;
    // The common styles go in before those of content.xml, so a list level or property defined in
    // both takes the value from content.xml. A package without a readable styles.xml is still
    // converted.
    if (const std::optional<QByteArray> common = package.read(QStringLiteral("styles.xml"), maxPartBytes))
        readStyles(*common);
    readStyles(*content);

    QXmlStreamReader xml(*content);
    while (!xml.atEnd()) {
        // Depth -1 means outside a list; each enclosing list adds one.
        if (xml.readNext() == QXmlStreamReader::StartElement && is(xml, officeNamespace, QLatin1String("text")))
            return readBlocks(xml, -1, QString());
    }
    return QList<Block>();
}

// Returns a flat list: the paragraphs of nested lists and sections follow one another, and the
// nesting of lists survives as each item's listLevel.
QList<Block> OdtReader::readBlocks(QXmlStreamReader &xml, qint32 depth, const QString &listStyle)
{
    QList<Block> blocks;
    while (!caps.full() && !xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // Child elements are consumed together with their end tags, so an end tag seen here closes
        // the container this call was made for.
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const bool text = xml.namespaceUri() == textNamespace;
        const QStringView name = xml.name();
        if (text && (name == QLatin1String("p") || name == QLatin1String("h"))) {
            if (!caps.addBlock())
                break;
                        Paragraph paragraph;
            const QString styleName = attribute(xml, textNamespace, QLatin1String("style-name")).toString();
            if (name == QLatin1String("h")) {
                paragraph.kind = ParagraphKind::heading;
                // A missing outline level gives 1, and levels outside the range are pulled in, so
                // 9 becomes 6 and 0 becomes 1.
                paragraph.headingLevel =
                    qint32(std::clamp<qint64>(integer(attribute(xml, textNamespace, QLatin1String("outline-level")), 1), 1, 6));
            } else if (isQuotationStyle(styleName, 0)) {
                paragraph.kind = ParagraphKind::quote;
            }
            // Headings and quotations inside a list keep their own kind and get no list level.
            if (depth >= 0 && paragraph.kind == ParagraphKind::paragraph) {
                paragraph.listLevel = depth;
                // Depth counts from 0 and the stored levels from 1, so an item at depth 0 looks up
                // level 1. An unknown style or level gives a bullet.
                paragraph.ordered = listStyles.value(listStyle).value(depth + 1, false);
            }
            readInline(xml, paragraph.runs, resolveStyle(styleName, Run(), 0));
            blocks.append(paragraphBlock(std::move(paragraph)));
        } else if (text && name == QLatin1String("list")) {
            QString style = attribute(xml, textNamespace, QLatin1String("style-name")).toString();
            // A nested list without a style name goes on with the enclosing list's style, where
            // its greater depth selects the next level.
            if (style.isEmpty())
                style = listStyle;
            if (!caps.enter(xml))
                continue;
            blocks.append(readBlocks(xml, depth + 1, style));
            caps.leave();
        } else if (text && (name == QLatin1String("list-item") || name == QLatin1String("list-header") ||
                            name == QLatin1String("section"))) {
            // These wrappers add no list depth; their content is read as if it stood directly in
            // the parent.
            if (!caps.enter(xml))
                continue;
            blocks.append(readBlocks(xml, depth, listStyle));
            caps.leave();
        } else if (is(xml, tableNamespace, QLatin1String("table"))) {
            if (!caps.addBlock())
                break;
            if (!caps.enter(xml))
                continue;
                        blocks.append(tableBlock(readTable(xml)));
            caps.leave();
        } else {
            // Skipping the whole subtree keeps the text of unhandled elements out and leaves the
            // reader at their end tag, as the end test above relies on.
            xml.skipCurrentElement();
        }
    }
    return blocks;
}

// Appends the content of one inline element to runs, up to its end tag. Nested elements call it
// again with a changed copy of base, so formatting ends with the element that brought it.
void OdtReader::readInline(QXmlStreamReader &xml, QList<Run> &runs, const Run &base)
{
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement)
            return;
        if (token == QXmlStreamReader::Characters) {
            // A line feed in the XML is just white space; a real break comes as a line-break
            // element.
            caps.addText(runs, base, xml.text().toString().replace(QLatin1Char('\n'), QLatin1Char(' ')));
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (xml.namespaceUri() == textNamespace) {
            if (name == QLatin1String("line-break")) {
                Run lineBreak;
                lineBreak.lineBreak = true;
                runs.append(lineBreak);
                xml.skipCurrentElement();
            } else if (name == QLatin1String("tab")) {
                caps.addText(runs, base, QStringLiteral("\t"));
                xml.skipCurrentElement();
            } else if (name == QLatin1String("s")) {
                // One element stands for a run of spaces: a count of 5 gives five, a missing count
                // one. The upper bound keeps a tiny element from asking for a huge string.
                const qint64 count = std::clamp<qint64>(integer(attribute(xml, textNamespace, QLatin1String("c")), 1), 1, 1000);
                caps.addText(runs, base, QString(count, QLatin1Char(' ')));
                xml.skipCurrentElement();
            } else if (name == QLatin1String("note") || name == QLatin1String("annotation") ||
                       name == QLatin1String("tracked-changes") || name == QLatin1String("bookmark-ref")) {
                // Dropped with their content, so that a note's text does not run into the sentence
                // that refers to it.
                xml.skipCurrentElement();
            } else if (!caps.enter(xml)) {
                continue;
            } else {
                if (name == QLatin1String("span")) {
                    // Resolving on top of base lets a span inside a bold paragraph stay bold
                    // unless its own style says otherwise, and keeps the href of a surrounding
                    // link.
                    readInline(xml, runs,
                               resolveStyle(attribute(xml, textNamespace, QLatin1String("style-name")).toString(), base, 0));
                } else if (name == QLatin1String("a")) {
                    Run linked = base;
                    linked.href = attribute(xml, xlinkNamespace, QLatin1String("href")).toString();
                    readInline(xml, runs, linked);
                } else {
                    // Other text elements are transparent: their content is kept with the
                    // surrounding formatting.
                    readInline(xml, runs, base);
                }
                caps.leave();
            }
        } else if (is(xml, drawNamespace, QLatin1String("frame"))) {
            readFrame(xml, runs);
        } else {
            xml.skipCurrentElement();
        }
    }
}

// Reduces a frame to at most one picture run, taking the first image reference and the first title
// or description. Text in the frame is not kept. Depth counts the open child elements, so the end
// tag met at depth 0 is the frame's own.
void OdtReader::readFrame(QXmlStreamReader &xml, QList<Run> &runs)
{
    QString reference;
    std::optional<QString> description;
    qint32 depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (depth == 0)
                break;
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (is(xml, drawNamespace, QLatin1String("image")) && reference.isEmpty()) {
            reference = attribute(xml, xlinkNamespace, QLatin1String("href")).toString();
        } else if (!description && (is(xml, svgNamespace, QLatin1String("title")) ||
                                    is(xml, svgNamespace, QLatin1String("desc")))) {
            description = ownText(xml);
            continue; // ownText read the element's end
        }
        ++depth;
    }
    // Just references to parts of the package are followed: "Pictures/a.png" passes, while one
    // with a scheme such as "http:" or an absolute path gives no picture.
    if (reference.isEmpty() || reference.contains(QLatin1Char(':')) || reference.startsWith(QLatin1Char('/')))
        return;
    const QString name = pictures.add(resolvePartPath(QStringLiteral("content.xml"), reference));
    if (name.isEmpty())
        return;
    Run image;
    image.image = name;
    // White space is collapsed before the cut, so the 500 characters are not spent on indentation
    // or line breaks.
    image.alt = description.value_or(QString()).simplified().left(500);
    runs.append(image);
}

// Walks the table without recursing into its groupings, so rows inside a header group join the
// same list as the others. Tables nested in a cell are consumed by readBlocks, which is why the
// first table end tag seen here is this table's own.
std::shared_ptr<Table> OdtReader::readTable(QXmlStreamReader &xml)
{
    auto table = std::make_shared<Table>();
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (is(xml, tableNamespace, QLatin1String("table")))
                break;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        // Once the limits are reached the rest is skipped rather than abandoned, so the reader
        // still arrives at the table's end tag.
        if (caps.full()) {
            xml.skipCurrentElement();
            continue;
        }
        const bool inTable = xml.namespaceUri() == tableNamespace;
        const QStringView name = xml.name();
        if (inTable && name == QLatin1String("table-row")) {
            table->rows.append(QList<Cell>());
        } else if (inTable && (name == QLatin1String("table-cell") || name == QLatin1String("covered-table-cell"))) {
            // A cell may turn up before a row has started; without this, last() below would be
            // called on an empty list.
            if (table->rows.isEmpty())
                table->rows.append(QList<Cell>());
            const bool covered = name == QLatin1String("covered-table-cell");
            const qint32 span = qint32(std::clamp<qint64>(
                integer(attribute(xml, tableNamespace, QLatin1String("number-columns-spanned")), 1), 1, 64));
            if (!caps.enter(xml))
                continue;
            // Cells start afresh outside a list, even when the table itself stands in one.
            QList<Block> blocks = readBlocks(xml, -1, QString());
            caps.leave();
            // A covered cell lies beneath a spanning neighbour whose span already accounts for it.
            // Its content is read to move the stream past it, then dropped.
            if (!covered)
                table->rows.last().append(Cell{std::move(blocks), span});
        } else if (inTable && name == QLatin1String("table-column")) {
            xml.skipCurrentElement();
        }
    }
    return table;
}

Converted odtToHtml(const QString &path)
{
    try {
        const Package package = openPackage(path);
        const std::optional<QByteArray> mimetype = package.read(QStringLiteral("mimetype"), 200);
        // A missing mimetype entry is tolerated, but one that is there must begin with the text
        // document type. Comparing just the beginning lets longer types such as text-template
        // through.
        if (!package.has(QStringLiteral("content.xml")) ||
            (mimetype && !mimetype->startsWith("application/vnd.oasis.opendocument.text")))
            return {};
        Pictures pictures(package);
        OdtReader reader(package, pictures);
        const std::optional<QList<Block>> blocks = reader.read();
        if (!blocks)
            return {};
        const std::optional<QByteArray> meta = package.read(QStringLiteral("meta.xml"), maxPartBytes);
        Converted converted;
        converted.html = pageHtml(meta ? coreTitle(*meta) : QString(), *blocks);
        // The page refers to pictures by name, so their data travels beside it; the move comes
        // after reading has finished filling the list.
        converted.pictures = std::move(pictures.pictures);
        converted.ok = true;
        return converted;
    } catch (const zip::ZipError &) {
        return {};
    }
}

} // namespace velm::office
