/*
 * Turns a stream of start and end tags into document blocks by keeping two stacks: the open
 * elements, and the containers (lists, quotes, toggles, callouts) that new blocks are placed in.
 * openElement records each accepted tag and lets openBlockElement act on it, and closeTag and
 * finish pop elements and have closeElement undo what the opening did. The closesBlock flag links
 * the two halves: it is cleared wherever opening left nothing to undo. Text gathered so far is
 * flushed before a container, cell or pending block kind changes, so that it keeps its old place.
 * Word list paragraphs bypass the container stack and rebuild their nesting from the mso-list
 * style and the marker text.
 */
#include "importing/html/converter.h"

#include "document/text.h"

namespace velm::html {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::Level;
using velm::blocks::LevelKind;

namespace {

// While this many elements are open, openElement ignores further start tags: they are neither
// pushed nor counted.
constexpr std::size_t maxOpenElements = 512;
// Limit on container nesting, checked in pushContainer. A caller that is refused clears
// closesBlock, so that the end tag does not pop a container belonging to another element.
constexpr std::size_t maxContainers = 32;

// Only the exact lower-case value "true" counts; a missing attribute reads as an empty string and
// so is false.
bool isTrue(const Attributes &attributes, const char *name)
{
    return attributes.value(QLatin1String(name)) == QLatin1String("true");
}

// Whether two container paths name the same containers.
bool sameIds(const QList<Level> &a, const QList<Level> &b)
{
    // Given both ends, std::equal also compares the lengths, so a path differs from its own
    // prefix. Only ids are compared because a level's kind can still turn into a task after a
    // block has copied it.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const Level &x, const Level &y) { return x.id == y.id; });
}

} // namespace

// The element is pushed only after openBlockElement has run, so during that call the stack holds
// just its ancestors. openCounts must match the stack at all times, since closeTag relies on it to
// know that a match exists.
void Importer::openElement(const QString &name, const Attributes &attributes)
{
    if (elements.size() >= maxOpenElements)
        return;
    const QHash<QString, QString> css = parseStyle(attributes.value(QStringLiteral("style")));
    Element element;
    element.name = name;
    element.style = styleOf(name, attributes, css);
    // A hidden element gets no block handling but is still pushed and counted, so its end tag
    // finds it and not an outer element of the same name.
    if (!element.style.hidden && !element.style.visibilityHidden) {
        element.closesBlock = true;
        openBlockElement(name, attributes, css, element.style, element);
    }
    elements.push_back(std::move(element));
    ++openCounts[name];
}

// Picks the first branch that fits, so order matters: ENEX elements come before plain ones, code
// lines before ordinary div and p, and process diagram steps before list items. closesBlock is
// true on entry, and each branch that needs no closing work clears it.
void Importer::openBlockElement(const QString &name, const Attributes &attributes,
                                const QHash<QString, QString> &css, const Style &style, Element &element)
{
    if (name == QLatin1String("img") && openImage(attributes, style)) {
        element.closesBlock = false;
        return;
    }
    if (hooks && enexElement(name, attributes, css, element))
        return;
    // Only the outermost table builds rows and cells. Inside a nested table this is false, so its
    // tr and td tags leave the outer row and cell open.
    const bool tableStructure = inTable && nestedTableDepth == 0;
    if (codeDivDepth > 0 && (name == QLatin1String("div") || name == QLatin1String("p"))) {
        openCodeLine(element);
    } else if (const auto heading = headingLevels().constFind(name); heading != headingLevels().constEnd()) {
        // Flushing first keeps earlier text out of the heading; the pending block then sets the
        // kind for the text that follows.
        flushParagraph();
        pendingBlock = PendingBlock{BlockKind::heading, *heading, std::nullopt};
        paragraphAlign = style.align;
    } else if (name == QLatin1String("pre")) {
        flushParagraph();
        ++preDepth;
        pendingBlock = PendingBlock{BlockKind::codeBlock, 0, codeLanguage(attributes)};
    } else if (name == QLatin1String("code") && preDepth > 0) {
        // A language already found on the pre wins; the inner code element only fills the gap.
        if (pendingBlock && pendingBlock->kind == BlockKind::codeBlock && !pendingBlock->language)
            pendingBlock->language = codeLanguage(attributes);
        element.closesBlock = false;
    } else if (name == QLatin1String("ol") && !processDiagram && !inTable &&
               attributes.value(QStringLiteral("data-type")) == QLatin1String("process-diagram")) {
        openProcessDiagram(attributes);
    } else if (name == QLatin1String("li") && processDiagram) {
        // Ends the previous step even when its li was never closed.
        finishStep();
        processDiagram->currentStep = processStepOf(attributes);
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        openList(name, attributes, css, element);
    } else if (name == QLatin1String("blockquote") || name == QLatin1String("details") ||
               (name == QLatin1String("aside") &&
                attributes.value(QStringLiteral("data-type")) == QLatin1String("callout"))) {
        flushParagraph();
        Level level;
        if (name == QLatin1String("blockquote")) {
            level = newLevel(LevelKind::quote, options.idGenerator);
        } else if (name == QLatin1String("details")) {
            level = newLevel(LevelKind::toggle, options.idGenerator);
            level.open = attributes.contains(QStringLiteral("open"));
        } else {
            level = newLevel(LevelKind::callout, options.idGenerator);
            static const QSet<QString> tones{"info", "note", "success", "warning", "danger"};
            const QString tone = attributes.value(QStringLiteral("data-tone"));
            if (tones.contains(tone))
                level.tone = tone;
        }
        // At the container limit the content stays in the enclosing container. An aside needs the
        // openedCallout flag because closeElement cannot tell a callout from a plain aside by its
        // name.
        if (!pushContainer(std::move(level)))
            element.closesBlock = false;
        else
            element.openedCallout = name == QLatin1String("aside");
    } else if (name == QLatin1String("li")) {
        openListItem(attributes, css, element);
    } else if (name == QLatin1String("input")) {
        if (attributes.value(QStringLiteral("type")).toLower() == QLatin1String("checkbox") &&
            innermostIsList() && containers.back().itemOpen) {
            // The kind belongs to the whole list level, so one checkbox makes the list a task list
            // from here on, while checked belongs to the current item.
            containers.back().level.kind = LevelKind::task;
            containers.back().checked = attributes.contains(QStringLiteral("checked"));
        }
        element.closesBlock = false;
    } else if (name == QLatin1String("br")) {
        // Inside a code div, a break at the start of a line is dropped because the line's own div
        // already separates it. Later breaks are only counted, so that openCodeLine can discard
        // those left at the end of a line.
        if (codeDivDepth == 0)
            addHardBreak();
        else if (!codeLineStart)
            ++pendingNewlines;
        element.closesBlock = false;
    } else if (name == QLatin1String("table")) {
        flushParagraph();
        if (inTable)
            ++nestedTableDepth;
        else
            openTable();
    } else if (name == QLatin1String("tr") && tableStructure) {
        // Closing the open cell and row here handles tables that omit their end tags. finishCell
        // is also reached when the cell is already closed, as on a normal tr end tag, so it must
        // accept having nothing to do.
        flushParagraph();
        finishCell();
        finishRow();
        openRow();
    } else if ((name == QLatin1String("td") || name == QLatin1String("th")) && tableStructure) {
        flushParagraph();
        finishCell();
        openCell(name, attributes);
    } else if (name == QLatin1String("hr")) {
        flushParagraph();
        addHorizontalRule();
    } else if (name == QLatin1String("figcaption") && !inTable && !processDiagram &&
               openCounts.value(QStringLiteral("figure")) > 0) {
        flushParagraph();
        // A caption must directly follow an image in the same containers; otherwise the text
        // becomes an ordinary paragraph. The check comes after the flush because the flush can add
        // a block behind the image.
        if (!blocks.empty() && blocks.back().kind == BlockKind::node &&
            blocks.back().objectType() == QLatin1String("image") &&
            sameIds(blocks.back().levels, containerPath()))
            pendingBlock = PendingBlock{BlockKind::caption, 0, std::nullopt};
    } else if (blockElementNames().contains(name)) {
        flushParagraph();
        if (name == QLatin1String("p") && css.contains(QStringLiteral("mso-list"))) {
            // A value without a list and level, such as "Ignore", yields nothing, and the
            // paragraph stays an ordinary one. Clearing the marker text keeps the previous item's
            // marker out of this one.
            if (std::optional<MsoList> list = parseMsoList(css.value(QStringLiteral("mso-list")))) {
                msoList = std::move(list);
                msoMarkerText.clear();
            }
        }
    } else {
        element.closesBlock = false;
    }
}

// A line of an ENEX code block: lines after the first start with a line feed.
void Importer::openCodeLine(Element &element)
{
    // No line feed is added while the block is still empty. After text, an empty line does add
    // one, so the lines "a", "" and "b" become "a\n\nb".
    if (!codeLineStart || currentRun || !runs.isEmpty())
        appendRun(QStringLiteral("\n"), {});
    codeLineStart = true;
    inCodeLine = true;
    pendingNewlines = 0;
    element.codeLine = true;
    element.closesBlock = false;
}

// Returns true when the tag is fully handled, and false to let openBlockElement treat it as plain
// HTML. The caller has already checked that hooks is set, but the individual callbacks may be
// empty and are tested before use.
bool Importer::enexElement(const QString &name, const Attributes &attributes, const QHash<QString, QString> &css,
                           Element &element)
{
    if (mediaOnly && name != QLatin1String("en-media"))
        return false;
    if (name == QLatin1String("en-media")) {
        flushParagraph();
        if (hooks->media)
            if (const std::optional<QJsonObject> node = hooks->media(attributes))
                if (const std::optional<QJsonObject> valid = validNode(*node))
                    appendEnexNode(*valid);
        element.closesBlock = false;
        return true;
    }
    if (name == QLatin1String("en-todo")) {
        const bool checked = attributes.value(QStringLiteral("checked")).toLower() == QLatin1String("true");
        element.closesBlock = false;
        const bool anyRun = currentRun || !runs.isEmpty();
        // At the very start of a list item the checkbox belongs to the item itself, so the list
        // becomes a task list. Once the item has text or an earlier block, the checkbox starts a
        // to-do paragraph instead.
        if (innermostIsList() && containers.back().itemOpen && !containers.back().itemContinued && !anyRun) {
            containers.back().level.kind = LevelKind::task;
            containers.back().checked = checked;
            return true;
        }
        // Two checkboxes in one line become two paragraphs: the text after the first is flushed
        // before the second one's state replaces it.
        if (todoPending && anyRun)
            flushParagraph();
        todoChecked = checked;
        todoPending = true;
        todoDepth = elements.size();
        return true;
    }
    if (name == QLatin1String("en-crypt")) {
        flushParagraph();
        QString notice = QStringLiteral("Encrypted text from Evernote (decrypt it in Evernote to read it)");
        const QString hint = attributes.value(QStringLiteral("hint"));
        if (!hint.isEmpty())
            notice += QLatin1String(". Hint: ") + hint;
        Marks italic;
        italic.bits = 2;
        Block block;
        block.runs = {velm::blocks::Run{notice, markList(italic), false}};
        appendPlacedBlock(std::move(block));
        // The notice is already placed as its own block; the element's content follows as a code
        // block. closesBlock stays true so that closeElement lowers preDepth again.
        ++preDepth;
        pendingBlock = PendingBlock{BlockKind::codeBlock, 0, std::nullopt};
        return true;
    }
    if (name != QLatin1String("div"))
        return false;
    // The property occurs with one or two leading dashes; the two-dash form wins when both are
    // present.
    const QString codeBlock = css.contains(QStringLiteral("--en-codeblock"))
                                  ? css.value(QStringLiteral("--en-codeblock"))
                                  : css.value(QStringLiteral("-en-codeblock"));
    if (codeBlock == QLatin1String("true")) {
        flushParagraph();
        ++preDepth;
        ++codeDivDepth;
        // Marks the block as standing at a line start, so the first inner div adds no line feed.
        // The codeDiv flag is needed because the end tag is just a div.
        codeLineStart = true;
        pendingBlock = PendingBlock{BlockKind::codeBlock, 0, std::nullopt};
        element.codeDiv = true;
        return true;
    }
    if (css.value(QStringLiteral("--en-task-group")) == QLatin1String("true") &&
        css.contains(QStringLiteral("--en-id"))) {
        flushParagraph();
        if (hooks->tasks) {
            const QList<QJsonObject> nodes = hooks->tasks(css.value(QStringLiteral("--en-id")));
            for (const QJsonObject &node : nodes)
                if (const std::optional<QJsonObject> valid = validNode(node))
                    appendEnexNode(*valid);
        }
        element.closesBlock = false;
        return true;
    }
    return false;
}

// ENEX blocks go straight to the output, also inside a table, where they come before it.
void Importer::appendEnexNode(const QJsonObject &node)
{
    Block block;
    block.kind = BlockKind::node;
    block.node = node;
    appendPlacedBlock(std::move(block));
}

void Importer::openList(const QString &name, const Attributes &attributes, const QHash<QString, QString> &css,
                        Element &element)
{
    flushParagraph();
    Level level;
    if (name == QLatin1String("ol")) {
        level = newLevel(LevelKind::ordered, options.idGenerator);
        if (attributes.contains(QStringLiteral("start"))) {
            // Unreadable numbers leave the start unset, and readable ones are clamped: "-5"
            // becomes 0.
            if (const auto start =
                    velm::text::parseInt64(velm::text::trimBlank(attributes.value(QStringLiteral("start")))))
                level.start = std::clamp<qint64>(*start, 0, 999999999);
        }
        static const QSet<QString> types{"a", "A", "i", "I", "1"};
        const QString type = attributes.value(QStringLiteral("type"));
        if (types.contains(type))
            level.type = type;
    } else {
        const bool task = attributes.value(QStringLiteral("data-type")) == QLatin1String("taskList") ||
                          attributes.value(QStringLiteral("class")).contains(QLatin1String("task-list")) ||
                          css.value(QStringLiteral("--en-todo")) == QLatin1String("true");
        level = newLevel(task ? LevelKind::task : LevelKind::bullet, options.idGenerator);
    }
    if (!pushContainer(std::move(level)))
        element.closesBlock = false;
}

void Importer::openListItem(const Attributes &attributes, const QHash<QString, QString> &css,
                            Element &element)
{
    flushParagraph();
    // An li outside a list opens a bullet list of its own. openedList records that, so closing the
    // li also removes the list.
    if (!innermostIsList()) {
        if (!pushContainer(newLevel(LevelKind::bullet, options.idGenerator))) {
            element.closesBlock = false;
            return;
        }
        element.openedList = true;
    }
    Container &list = containers.back();
    // Resetting this state starts a new item even if the previous li was never closed, as in
    // "<ul><li>a<li>b</ul>".
    list.itemOpen = true;
    list.itemContinued = false;
    list.checked = isTrue(attributes, "data-checked") || isTrue(attributes, "aria-checked") ||
                   css.value(QStringLiteral("--en-checked")) == QLatin1String("true");
    if (attributes.value(QStringLiteral("data-type")) == QLatin1String("taskItem") ||
        attributes.value(QStringLiteral("role")) == QLatin1String("checkbox") ||
        attributes.value(QStringLiteral("class")).contains(QLatin1String("task-list-item")))
        list.level.kind = LevelKind::task;
}

bool Importer::pushContainer(Level level)
{
    if (containers.size() >= maxContainers)
        return false;
    containers.push_back(Container{std::move(level), false, false, false});
    return true;
}

bool Importer::innermostIsList() const
{
    return !containers.empty() && velm::blocks::isListKind(containers.back().level.kind);
}

void Importer::closeTag(const QString &name)
{
    // A positive count guarantees that the loop finds its match, and everything opened inside is
    // closed on the way, innermost first. An unmatched end tag closes no element; for p and br it
    // still ends the paragraph.
    if (openCounts.value(name) > 0) {
        while (!elements.empty()) {
            const Element element = std::move(elements.back());
            elements.pop_back();
            closeElement(element);
            if (element.name == name)
                break;
        }
        return;
    }
    if (name == QLatin1String("p") || name == QLatin1String("br"))
        flushParagraph();
}

// Undoes the opening of an element that has already been popped, so the stack again holds only its
// ancestors.
void Importer::closeElement(const Element &element)
{
    --openCounts[element.name];
    // Must come before the early return, because code lines have closesBlock cleared.
    if (element.codeLine)
        inCodeLine = false;
    if (!element.closesBlock)
        return;
    const QString &name = element.name;
    const bool tableStructure = inTable && nestedTableDepth == 0;
    if (name == QLatin1String("blockquote") || name == QLatin1String("details") || element.openedCallout) {
        flushParagraph();
        if (!containers.empty() && !innermostIsList())
            containers.pop_back();
    } else if (name == QLatin1String("table")) {
        flushParagraph();
        if (nestedTableDepth > 0)
            --nestedTableDepth;
        else
            closeTable();
    } else if ((name == QLatin1String("td") || name == QLatin1String("th")) && tableStructure) {
        flushParagraph();
        finishCell();
    } else if (name == QLatin1String("tr") && tableStructure) {
        flushParagraph();
        finishCell();
        finishRow();
    } else if (name == QLatin1String("pre") || element.codeDiv || name == QLatin1String("en-crypt")) {
        flushParagraph();
        preDepth = std::max(0, preDepth - 1);
        if (element.codeDiv)
            codeDivDepth = std::max(0, codeDivDepth - 1);
    } else if (name == QLatin1String("li") && processDiagram) {
        finishStep();
    } else if (name == QLatin1String("ol") && processDiagram) {
        finishStep();
        finishProcessDiagram();
    } else if (name == QLatin1String("li")) {
        flushParagraph();
        if (!containers.empty())
            containers.back().itemOpen = false;
        if (element.openedList && !containers.empty())
            containers.pop_back();
    } else if (name == QLatin1String("ul") || name == QLatin1String("ol")) {
        flushParagraph();
        if (innermostIsList())
            containers.pop_back();
    } else if (headingLevels().contains(name) || blockElementNames().contains(name)) {
        flushParagraph();
    }
}

// Called at the end of input. Elements left open are closed as if their end tags had come, and the
// calls after the loop run even when no step, diagram or table is open.
void Importer::finish()
{
    while (!elements.empty()) {
        const Element element = std::move(elements.back());
        elements.pop_back();
        closeElement(element);
    }
    finishStep();
    finishProcessDiagram();
    flushParagraph();
    closeTable();
}

QList<Level> Importer::containerPath() const
{
    QList<Level> path;
    path.reserve(qsizetype(containers.size()));
    for (const Container &container : containers)
        path.append(container.level);
    return path;
}

// Gives the next block its container path and says whether it begins a list item or continues one.
// Calling it changes state, so it must be called once per placed block: in
// "<li><p>a</p><p>b</p></li>", a begins the item and carries its checked state, and b is a
// continuation.
Importer::Placement Importer::blockContainers()
{
    Placement placement;
    if (containers.empty())
        return placement;
    placement.levels = containerPath();
    const Container innermost = containers.back();
    const bool isList = velm::blocks::isListKind(innermost.level.kind);
    const bool fresh = isList && innermost.itemOpen && !innermost.itemContinued;
    // Outer items are marked too: text that follows a nested list continues the outer item even if
    // that item had no text of its own before.
    for (Container &container : containers) {
        if (container.itemOpen)
            container.itemContinued = true;
    }
    if (isList && !fresh) {
        placement.continuation = true;
    } else {
        placement.checked = fresh && innermost.checked;
    }
    return placement;
}

// "l0 level2 lfo1" gives the key "l0-lfo1" and level 2. Without a list part or a readable level
// there is no result; a missing lfo part merely leaves the key ending in a dash.
std::optional<MsoList> parseMsoList(const QString &value)
{
    const QStringList parts = value.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::optional<QString> listPart;
    std::optional<qint64> level;
    QString lfoPart;
    bool lfoSeen = false;
    for (const QString &part : parts) {
        // The number test is needed because "level2" and "lfo1" also begin with l.
        if (!listPart && part.startsWith(QLatin1Char('l')) &&
            velm::text::parseInt64(QStringView(part).sliced(1)))
            listPart = part;
        if (!level && part.startsWith(QLatin1String("level")))
            level = velm::text::parseInt64(QStringView(part).sliced(5));
        if (!lfoSeen && part.startsWith(QLatin1String("lfo"))) {
            lfoPart = part;
            lfoSeen = true;
        }
    }
    if (!listPart || !level)
        return std::nullopt;
    // The lower bound of 1 ensures that msoListContainers always builds a path with at least one
    // level.
    return MsoList{*listPart + QLatin1Char('-') + lfoPart, int(std::clamp<qint64>(*level, 1, 32))};
}

// Accepts digits, one letter or Roman numerals followed by "." or ")": "12.", "b)" and "iv." pass,
// while "ab." and a lone bullet sign do not. Counting graphemes makes a letter with combining
// marks one character.
bool isOrderedMarker(const QString &marker)
{
    const QStringList clusters = velm::text::graphemes(marker);
    if (clusters.size() < 2 || clusters.size() > 10)
        return false;
    if (clusters.last() != QLatin1String(".") && clusters.last() != QLatin1String(")"))
        return false;
    const QStringList body = clusters.first(clusters.size() - 1);
    const auto firstIs = [](const QString &cluster, bool (*test)(char32_t)) {
        return test(velm::text::firstCodePoint(cluster));
    };
    if (std::all_of(body.cbegin(), body.cend(), [&](const QString &c) {
            return firstIs(c, [](char32_t u) { return QChar::isNumber(u); });
        }))
        return true;
    if (body.size() == 1 && firstIs(body.first(), [](char32_t u) { return QChar::isLetter(u); }))
        return true;
    const QString roman = body.join(QString()).toLower();
    return std::all_of(roman.cbegin(), roman.cend(),
                       [](QChar c) { return QStringLiteral("ivxlcdm").contains(c); });
}

// Paragraphs with the same key share stored levels, and so ids, which makes them items of one
// list. After level 1, a paragraph at level 3 gets a bullet level for the skipped level 2 and its
// own kind at level 3.
QList<Level> Importer::msoListContainers()
{
    const QString marker = msoMarkerText.trimmed();
    const bool numbers = isOrderedMarker(marker);
    const LevelKind kind = numbers ? LevelKind::ordered : LevelKind::bullet;
    const int depth = msoList->level;
    QList<Level> path = msoListPaths.value(msoList->key);
    // Going back up forgets the deeper levels, so a later deeper paragraph starts a new list
    // there.
    if (path.size() > depth)
        path.resize(depth);
    while (path.size() < depth) {
        const bool own = path.size() == depth - 1;
        Level level = newLevel(own ? kind : LevelKind::bullet, options.idGenerator);
        if (own && numbers) {
            // Only a newly added level takes its start from the marker: "3." starts the list at 3.
            if (const auto start = velm::text::parseInt64(velm::text::leadingDigits(marker)))
                level.start = *start;
        }
        path.append(std::move(level));
    }
    // A change between numbers and bullets at the same depth starts a new list with its own id;
    // the levels above it stay.
    if (path.last().kind != kind)
        path.last() = newLevel(kind, options.idGenerator);
    msoListPaths.insert(msoList->key, path);
    return path;
}

} // namespace velm::html
