#pragma once

#include "document/blocks.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// A web clip as the browser extension sends it: read, checked and cleaned the same way by the
// clipper host and by the inbox of the main program. Nothing here touches files or the network.
namespace velm::webclip {

// The largest clip text read at all, and the caps a clip is held to.
inline constexpr qsizetype maxClipBytes = 67108864;
inline constexpr qsizetype maxHtmlUnits = 16777216;
inline constexpr int maxImages = 200;
inline constexpr qint64 maxImageBytes = 20971520;
inline constexpr qint64 maxAllImageBytes = 50331648;

enum class Mode { article = 0, simplified = 1, fullPage = 2, selection = 3, screenshot = 4, bookmark = 5 };

struct ClipImage {
    QString hash;
    QString mimeType;
    QByteArray data;
};

// Given an image's hash and, for images met in the HTML, its element's attributes: the node to put
// in the note for it, or nothing to leave it out.
using ImageResolver = std::function<std::optional<QJsonObject>(const QString &hash, const QMap<QString, QString> &attributes)>;

struct Clip {
    qint32 version = 0;
    QString noteID;
    Mode mode = Mode::article;
    QString url;
    QString title;
    std::optional<QString> siteName;
    std::optional<QString> byline;
    std::optional<QString> excerpt;
    std::optional<QString> html;
    std::vector<ClipImage> images;
    std::optional<QString> notebookID;
    QStringList tags;
    qint64 capturedAt = 0;

    // The note body: the "Clipped from" header, then the content of the clip's mode. Needs the HTML
    // importer, so only the main program has it.
    std::vector<velm::blocks::Block> blocks(const ImageResolver &resolver) const;
    std::vector<velm::blocks::Block> headerBlocks() const;
    QString displayTitle() const;
    // The images the note will show; only these are worth storing.
    QSet<QString> referencedImageHashes() const;
};

enum class ClipFailure {
    tooLarge = 0,
    unreadable = 1,
    unsupportedVersion = 2,
    badNoteId = 3,
    badUrl = 4,
    htmlTooLong = 5,
    imagesTooLarge = 6,
    badImage = 7,
};

struct ParseResult {
    std::optional<Clip> clip;
    ClipFailure failure = ClipFailure::unreadable;
};

// Reads and checks clip JSON; never throws.
ParseResult parse(const QByteArray &bytes);
// The cleaned copy of a read clip, or nothing with the reason in *failure.
std::optional<Clip> validate(const Clip &clip, ClipFailure *failure);

// Control and direction characters dropped, white space runs made one space and trimmed, and at
// most maxClusters grapheme clusters kept.
QString normalizeText(const QString &text, int maxClusters);
std::optional<QString> optionalText(const std::optional<QString> &text, int maxClusters);

const QSet<QString> &clipImageTypes();
QString sha256Hex(const QByteArray &bytes);

velm::doc::Mark linkMark(const QString &href);
velm::blocks::Block bookmarkParagraph(const QString &url, const std::optional<QString> &href);
std::vector<velm::blocks::Block> cleanRuns(std::vector<velm::blocks::Block> blocks);

} // namespace velm::webclip
