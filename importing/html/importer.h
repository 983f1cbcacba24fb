#pragma once

#include "document/blocks.h"
#include "document/pastedimage.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <functional>
#include <limits>
#include <optional>

// HTML to the flat block list. Every road by which HTML enters a note (paste, web clips, ENEX
// notes, HTML files) goes through one converter that walks the tokenizer's stream without
// building a tree. Outside content never makes it throw: what cannot be used disappears, and
// an input that is too large gives an empty list.
namespace velm::html {

using Attributes = QMap<QString, QString>;

struct ImportOptions {
    // What becomes of an img element; empty means images give nothing.
    std::function<ImageOutcome(const PastedImage &)> imageResolver;
    // Makes container ids; velm::ids::newId when empty.
    std::function<QString()> idGenerator;
};

// The ENEX reader's say over its own elements.
struct EnexHooks {
    std::function<std::optional<QJsonObject>(const Attributes &)> media;
    std::function<QList<QJsonObject>(const QString &)> tasks;
};

// Texts longer than this many UTF-16 units are not read at all.
inline constexpr qsizetype maxHtmlLength = 16 * 1024 * 1024;
// A paste that would give more blocks than this gives none.
inline constexpr std::size_t fragmentBlockLimit = 50000;
inline constexpr std::size_t noBlockLimit = std::numeric_limits<std::size_t>::max();

// HTML from the clipboard. An empty list means nothing usable was found.
velm::blocks::BlockList importFragment(const QString &html, const ImportOptions &options);

// The article of a web clip; its en-media elements go through mediaResolver.
velm::blocks::BlockList
importClipArticle(const QString &html,
                  const std::function<std::optional<QJsonObject>(const Attributes &)> &mediaResolver);

// The content of one ENEX note.
velm::blocks::BlockList importEnexContent(const QString &html, const EnexHooks &hooks,
                                          const ImportOptions &options);

// An HTML file: localImageResolver turns an image source into a node, linkResolver a link
// target into a note link.
velm::blocks::BlockList
importDocument(const QString &html,
               const std::function<std::optional<QJsonObject>(const QString &)> &localImageResolver,
               const std::function<std::optional<QString>(const QString &)> &linkResolver);

// Drops blank paragraphs at both ends and tidies the list for a document.
velm::blocks::BlockList finishBlocks(velm::blocks::BlockList blocks,
                                     const std::function<QString()> &idGenerator);

// A paragraph outside containers with no line break whose text is only spaces and no-break spaces.
bool isBlankParagraph(const velm::blocks::Block &block);

// The node when it is one of the nodes that stand alone as a block and the document schema
// accepts it, in its normalised form.
std::optional<QJsonObject> validNode(const QJsonObject &node);

// CR LF, then lone CR, become LF.
QString normalizeNewlines(QString text);

// A style attribute as lower-cased property names and values; "!important" is cut off and a later
// declaration replaces an earlier one.
QHash<QString, QString> parseStyle(const QString &style);

// The programming language an element names through data-language, data-lang, lang or a class
// such as "language-js", lower-cased.
std::optional<QString> codeLanguage(const Attributes &attributes);

// Whether the first family of a CSS font-family value is a monospace font.
bool isMonospaceFamily(const QString &family);

// A Word list paragraph's "mso-list" value ("l0 level2 lfo1") as its list key and level 1 to 32.
struct MsoList {
    QString key;
    int level = 1;
    friend bool operator==(const MsoList &, const MsoList &) = default;
};
std::optional<MsoList> parseMsoList(const QString &value);

// Whether a Word list marker ("3.", "b)", "iv.") numbers its items.
bool isOrderedMarker(const QString &marker);

// A fresh container of that kind: new id, start 1, no type, open; callouts get the tone "info".
velm::blocks::Level newLevel(velm::blocks::LevelKind kind, const std::function<QString()> &idGenerator);

// A whole-number attribute ("colspan") in 1 .. 1000; 1 when absent or unreadable.
int intAttribute(const Attributes &attributes, const QString &name);

// Elements that never wait for an end tag.
const QSet<QString> &voidElementNames();
// Elements that start and end paragraphs.
const QSet<QString> &blockElementNames();
// "h1".."h6" to heading levels; h5 and h6 give 4.
const QHash<QString, int> &headingLevels();
// The node types that make a block of their own.
const QSet<QString> &standaloneNodeTypes();

} // namespace velm::html
