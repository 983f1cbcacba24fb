/*
 * Turns plain text, Markdown, HTML and the page texts of a PDF into a title and a list of blocks,
 * and resolves the references such files make to others. Markdown and HTML go through their own
 * importers, after which a leading top-level heading may be taken out of the blocks to serve as
 * the title. PDF text has only line breaks, so paragraphs are rebuilt page by page from line
 * lengths, closing punctuation and hyphens. Titles fall back to the one the caller gives, except
 * for PDF text, where the given title is used as it is.
 */
#include "importing/files/textfiles.h"
#include "document/hexdigits.h"

#include "document/blockconversion.h"
#include "document/text.h"
#include "importing/html/importer.h"
#include "importing/html/tokenizer.h"
#include "importing/markdown/reader.h"
#include "importing/textdecoding.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace velm::importing {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::BlockList;

namespace {

// One level deeper than a note keeps, because fromMarkdown may raise each heading by one once the
// title is taken out: level 5 then becomes 4.
constexpr int deepestMarkdownHeading = 5;
constexpr int deepestNoteHeading = 4;
// Counted in grapheme clusters of the raw title, before white space is collapsed. A longer title
// is dropped, not cut.
constexpr qsizetype longestTitle = 4000;

bool isTopLevelHeading(const BlockList &blocks)
{
    return !blocks.empty() && blocks.front().kind == BlockKind::heading && blocks.front().level == 1 &&
           blocks.front().levels.isEmpty();
}

QStringList graphemes(const QString &text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        clusters.append(text.mid(start, end - start));
        start = end;
    }
    return clusters;
}

QString collapseWhiteSpace(const QString &text)
{
    QStringList words;
    QString word;
    for (const QString &cluster : graphemes(text)) {
        // The first code unit decides for the whole cluster, so a "\r\n" pair counts as one blank.
        if (cluster.at(0).isSpace()) {
            if (!word.isEmpty())
                words.append(word);
            word.clear();
        } else {
            word += cluster;
        }
    }
    if (!word.isEmpty())
        words.append(word);
    return words.join(QLatin1Char(' '));
}

using velm::text::hexDigitValue;

} // namespace

Block paragraphBlock(const QString &text)
{
    Block block;
    // Empty text leaves the block without runs, which is how fromPlainText recognises blank lines
    // at the end.
    if (!text.isEmpty())
        block.runs.append(velm::blocks::Run{text, {}, false});
    return block;
}

ImportedText fromPlainText(const QString &text, const QString &fallbackTitle)
{
    QString normalized = text;
    // Pairs go first; otherwise the next replacement would turn each "\r\n" into two line breaks
    // and add an empty paragraph.
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    ImportedText result{fallbackTitle, {}};
    for (const QString &line : normalized.split(QLatin1Char('\n')))
        result.blocks.push_back(paragraphBlock(line));
    // Blank lines at the end go while inner ones stay: "a\n\nb\n\n" gives "a", an empty paragraph
    // and "b". One block is always left, even for empty text.
    while (result.blocks.size() > 1 && result.blocks.back().runs.isEmpty())
        result.blocks.pop_back();
    return result;
}

ImportedText fromMarkdown(const QString &text, const QString &fallbackTitle,
                          const std::function<std::optional<QJsonObject>(const QString &, const QString &)> &imageLookup)
{
    BlockList blocks = velm::markdown::importText(text, deepestMarkdownHeading, {}, imageLookup);
    // Text that isn't blank but yields no blocks is kept as plain text, so its content isn't lost.
    if (blocks.empty() && !text.trimmed().isEmpty())
        return fromPlainText(text, fallbackTitle);

    ImportedText result{fallbackTitle, {}};
    int shift = 0;
    if (isTopLevelHeading(blocks)) {
        result.title = blocks.front().plainText();
        blocks.erase(blocks.begin());
        // Checked after the title is erased, so only the remaining headings count. With "# A", "##
        // B", "### C", A becomes the title and B and C move up to levels 1 and 2. A second "# D"
        // would leave no room above it, so nothing shifts.
        const bool otherTopHeading = std::any_of(blocks.begin(), blocks.end(), [](const Block &block) {
            return block.kind == BlockKind::heading && block.level == 1;
        });
        shift = otherTopHeading ? 0 : 1;
    }
    for (Block &block : blocks) {
        // The clamp also covers the unshifted case, where level 5 becomes 4.
        if (block.kind == BlockKind::heading)
            block.level = std::clamp(block.level - shift, 1, deepestNoteHeading);
    }
    result.blocks = velm::blocks::normalize(std::move(blocks));
    if (result.blocks.empty())
        result.blocks.push_back(paragraphBlock({}));
    return result;
}

ImportedText fromHtml(const QString &html, const QString &fallbackTitle,
                      const std::function<std::optional<QJsonObject>(const QString &)> &imageLookup,
                      const std::function<std::optional<QString>(const QString &)> &linkLookup)
{
    BlockList blocks = velm::html::importDocument(html, imageLookup, linkLookup);
    const std::optional<QString> pageTitle = htmlTitle(html);
    std::optional<QString> headingTitle;
    if (isTopLevelHeading(blocks)) {
        const QString heading = blocks.front().plainText();
        // The heading is removed only if it repeats the page title or has to stand in for it. With
        // the page title "Trip", a heading "Trip" goes but "Day 1" stays in the text.
        if (!pageTitle || heading == *pageTitle) {
            headingTitle = heading;
            blocks.erase(blocks.begin());
        }
    }
    if (blocks.empty())
        blocks.push_back(paragraphBlock({}));
    return ImportedText{pageTitle.value_or(headingTitle.value_or(fallbackTitle)), std::move(blocks)};
}

std::optional<QString> htmlTitle(const QString &html)
{
    const qsizetype open = html.indexOf(QLatin1String("<title"), 0, Qt::CaseInsensitive);
    if (open < 0)
        return std::nullopt;
    const qsizetype contentStart = html.indexOf(QLatin1Char('>'), open);
    if (contentStart < 0)
        return std::nullopt;
    const qsizetype close = html.indexOf(QLatin1String("</title"), contentStart + 1, Qt::CaseInsensitive);
    if (close < 0)
        return std::nullopt;
    // A cluster takes at least one code unit, so a title within the limit in code units is also
    // within it in clusters.
    QString raw = html.mid(contentStart + 1, close - contentStart - 1);
    // Counting clusters is costly, so only a title long in code units is counted at all.
    if (raw.size() > longestTitle && graphemes(raw).size() > longestTitle)
        return std::nullopt;
    // Tags inside a title are text to a browser, so they stay literal here too.
    raw.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    // Only "<" is escaped. Ampersands stay as they are, so that character references in the title
    // are still decoded.
    const BlockList blocks =
        velm::html::importFragment(QLatin1String("<p>") + raw + QLatin1String("</p>"), {});
    const QString title = collapseWhiteSpace(blocks.empty() ? QString() : blocks.front().plainText());
    if (title.isEmpty())
        return std::nullopt;
    return title;
}

// Sources come in document order, with duplicates kept and empty ones left out.
QStringList htmlImageSources(const QString &html)
{
    QStringList sources;
    velm::html::Tokenizer tokenizer;
    tokenizer.setInput(html);
    while (const std::optional<velm::html::Token> token = tokenizer.next()) {
        if (token->kind != velm::html::Token::Kind::startTag || token->name != QLatin1String("img"))
            continue;
        const QString source = token->attributes.value(QStringLiteral("src"));
        if (!source.isEmpty())
            sources.append(source);
    }
    return sources;
}

std::optional<QString> percentDecode(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // Bytes are gathered first and decoded together, since one character may span several escapes:
    // "%C3%A9" is the single letter "é". A cut-off or non-hexadecimal escape, or bytes that aren't
    // valid UTF-8, fail the whole text.
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8.at(i) != '%') {
            bytes.append(utf8.at(i));
            continue;
        }
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = hexDigitValue(utf8.at(i + 1));
        const int low = hexDigitValue(utf8.at(i + 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    const auto [decoded, replacements] = decodeUtf8(bytes);
    if (replacements > 0)
        return std::nullopt;
    return decoded;
}

std::optional<QString> localReference(const QString &reference)
{
    QString text = reference.trimmed();
    // The query and fragment are cut before decoding, so an escaped "%23" stays part of the name:
    // "a%23b.png#top" gives "a#b.png".
    const qsizetype cut = text.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        text.truncate(cut);
    // The colon rules out URLs with a scheme as well as drive letters. A reference that is only a
    // fragment, such as "#top", is empty by now and refused too.
    const auto refused = [](const QString &path) {
        return path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
               path.contains(QLatin1Char(':'));
    };
    if (refused(text))
        return std::nullopt;
    // A name that can't be decoded, such as "100%.png", is taken literally. The test is repeated
    // below because decoding can bring out a leading slash or a colon, as in "%2Fa" or "C%3Aa".
    QString path = percentDecode(text).value_or(text);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (refused(path))
        return std::nullopt;
    return path;
}

} // namespace velm::importing

namespace velm::importing {

namespace {

bool isPdfLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

bool isLineEdgeBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

bool endsSentence(const QString &cluster)
{
    // A mark that carries a combining character is longer than one code unit and doesn't count.
    if (cluster.size() != 1)
        return false;
    switch (cluster.at(0).unicode()) {
    case '.': case '!': case '?': case ':': case ';': case '"': case 0x201D: case ')':
        return true;
    default:
        return false;
    }
}

bool isLowerCase(const QString &cluster)
{
    const QList<uint> codePoints = cluster.toUcs4();
    if (codePoints.size() == 1 && QChar::category(char32_t(codePoints.front())) == QChar::Letter_Lowercase)
        return true;
    // For clusters of several code points, such as "e" with a combining accent. Requiring that
    // upper case differs keeps out digits and punctuation, which have no case.
    return cluster == cluster.toLower() && cluster != cluster.toUpper();
}

// The line text that is "typical" for a page: the upper quartile of the line lengths, so that
// short lines stand out against the page's full ones.
qint64 typicalLength(const QStringList &lines)
{
    std::vector<qint64> lengths;
    for (const QString &line : lines) {
        if (!line.isEmpty())
            lengths.push_back(velm::text::graphemeCount(line));
    }
    if (lengths.empty())
        return 0;
    std::sort(lengths.begin(), lengths.end());
    const std::size_t n = lengths.size();
    // With sorted lengths 20, 40, 70, 72 and 80 the index is 15 / 4 = 3, so the result is 72.
    return lengths[std::min(3 * n / 4, n - 1)];
}

void pageParagraphs(const QString &page, QStringList &paragraphs)
{
    QStringList lines;
    qsizetype start = 0;
    // The loop runs one step past the last character so that a final line without a break is taken
    // too.
    for (qsizetype i = 0; i <= page.size(); ++i) {
        if (i == page.size() || isPdfLineBreak(page.at(i))) {
            lines.append(trimLine(page.mid(start, i - start)));
            start = i + 1;
        }
    }
    // For a typical length of 72 the limit is 57.6 clusters: a line of 57 is short, one of 58 is
    // not.
    const double shortLine = 0.8 * double(typicalLength(lines));

    QString paragraph;
    const auto endParagraph = [&] {
        const QString kept = trimLine(paragraph);
        if (!kept.isEmpty())
            paragraphs.append(kept);
        paragraph.clear();
    };
    for (const QString &line : std::as_const(lines)) {
        if (line.isEmpty()) {
            endParagraph();
            continue;
        }
        const QStringList clusters = velm::text::graphemes(line);
        if (paragraph.isEmpty()) {
            // A word split at the line end is rejoined: "exam-" and "ple" give "example". Before
            // an upper-case letter or a digit the hyphen stays and a space follows. The last eight
            // code units are enough to check that the hyphen is a cluster of its own, without
            // splitting the whole paragraph for each line.
            paragraph = line;
        } else if (paragraph.endsWith(QLatin1Char('-')) &&
                   velm::text::graphemes(paragraph.right(8)).constLast() == QLatin1String("-") &&
                   isLowerCase(clusters.constFirst())) {
            paragraph.chop(1);
            paragraph += line;
        } else {
            paragraph += QLatin1Char(' ');
            paragraph += line;
        }
        // Both signs are needed: a full-length line may end a sentence in mid-paragraph, and a
        // short line without closing punctuation may simply have been broken early.
        if (endsSentence(clusters.constLast()) && double(clusters.size()) < shortLine)
            endParagraph();
    }
    endParagraph();
}

} // namespace

QString trimLine(const QString &line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isLineEdgeBlank(line.at(begin)))
        ++begin;
    while (end > begin && isLineEdgeBlank(line.at(end - 1)))
        --end;
    // A line of blanks alone makes both ends meet and gives an empty string, which pageParagraphs
    // treats as a paragraph break.
    return begin == 0 && end == line.size() ? line : line.mid(begin, end - begin);
}

QStringList pdfParagraphs(const QStringList &pageTexts)
{
    QStringList paragraphs;
    // Each page is measured by its own typical line length, and no paragraph runs on from one page
    // to the next.
    for (const QString &page : pageTexts)
        pageParagraphs(page, paragraphs);
    return paragraphs;
}

ImportedText fromPdfText(const QStringList &pageTexts, const QString &title)
{
    ImportedText imported;
    imported.title = title;
    // Pages without any text leave the block list empty; unlike the other importers here, no empty
    // paragraph is added.
    for (const QString &paragraph : pdfParagraphs(pageTexts))
        imported.blocks.push_back(paragraphBlock(paragraph));
    return imported;
}

} // namespace velm::importing
