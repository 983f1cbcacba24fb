/*
 * Fills clipboard data with forms other programs can read. A text selection is offered as HTML,
 * RTF and plain text, the costlier forms being left out as it grows. A single stored file is
 * offered as a file URL, with its decoded picture and its text where they can be had. The block
 * for a stored file is built here too, with the resourceId attribute that the file path later
 * looks it up by.
 */
#include "editor/core/text/selectionformats.h"

#include "editor/core/noteeditor.h"
#include "editor/core/atoms/resourceprovider.h"
#include "exporting/htmlpage.h"
#include "exporting/plaintext.h"
#include "exporting/rtfwriter.h"

#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

namespace velm::editor {

namespace {

// Both limits are inclusive and are compared with the length the caller passes, not with the size
// of the output.
constexpr qsizetype kHtmlLimit = 2'000'000;
constexpr qsizetype kRtfLimit = 300'000;
// Bounds on the memory of decoding a picture for the clipboard.
constexpr qint64 kImageBytesLimit = 33'554'432;
// 8000 by 8000 pixels is exactly the limit and is still decoded.
constexpr qint64 kImagePixelsLimit = 64'000'000;

} // namespace

velm::blocks::Block resourceBlock(const ResourceInfo &info)
{
    velm::blocks::Block block;
    block.kind = velm::blocks::BlockKind::node;
    if (info.kind == QLatin1String("image")) {
        block.node = QJsonObject{
            {QStringLiteral("type"), QStringLiteral("image")},
            {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), info.id},
                                                  {QStringLiteral("alt"), QJsonValue::Null},
                                                  {QStringLiteral("displayWidth"), QJsonValue::Null},
                                                  {QStringLiteral("alignment"), QJsonValue::Null},
                                                  {QStringLiteral("wrap"), QJsonValue::Null}}}};
    } else {
        block.node =
            QJsonObject{{QStringLiteral("type"), QStringLiteral("attachment")},
                        {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), info.id},
                                                              {QStringLiteral("filename"), info.fileName}}}};
    }
    return block;
}

void addSelectionFormats(QMimeData *data, const velm::blocks::BlockList &blocks, bool endsWithBreak,
                         qsizetype length, const std::function<std::optional<QString>(const QString &)> &pictureUrl)
{
    // The limits are tested separately: 500,000 characters give HTML and plain text but no RTF,
    // and 3,000,000 give plain text alone.
    if (length <= kHtmlLimit)
        data->setHtml(pictureUrl ? velm::html::clipboardFragment(blocks, {}, pictureUrl)
                                 : velm::html::clipboardFragment(blocks, {}));
    if (length <= kRtfLimit) {
        // Windows programs read Qt's name for the Windows format; everything else asks for text/rtf.
        const QByteArray rtf = velm::rtf::fromBlocks(blocks, endsWithBreak, {});
        data->setData(velm::rtf::windowsMimeType(), rtf);
        data->setData(QStringLiteral("text/rtf"), rtf);
    }
    const QString text = velm::exporting::plainText(blocks, endsWithBreak);
    if (!text.isEmpty())
        data->setText(text);
}

bool addResourceFormats(QMimeData *data, const velm::blocks::Block &block, ResourceProvider *provider,
                        NoteEditor *editor)
{
    const QJsonValue id =
        block.node.value(QLatin1String("attrs")).toObject().value(QLatin1String("resourceId"));
    if (!provider || !id.isString() || id.toString().isEmpty())
        return false;
    const std::optional<ResourceInfo> info = provider->resource(id.toString());
    const std::optional<QString> path = provider->exportCopy(id.toString(), editor);
    // Both lookups are settled before anything is set, so a false result leaves the data as it
    // was.
    if (!info || !path)
        return false;
    data->setUrls({QUrl::fromLocalFile(*path)});
    // The recorded sizes decide before the file is opened. The product is taken in 64 bits because
    // 50,000 by 50,000 is 2,500,000,000, more than a 32-bit int holds.
    if (info->kind == QLatin1String("image") && info->byteSize <= kImageBytesLimit &&
        qint64(info->pixelWidth) * qint64(info->pixelHeight) <= kImagePixelsLimit) {
        QImageReader reader(*path);
        // Turns the picture the way its orientation metadata says.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        // A picture that can't be decoded is left out, while the URL stays and the result is still
        // true.
        if (!image.isNull())
            data->setImageData(image);
    }
    const QString text = block.plainText();
    if (!text.isEmpty())
        data->setText(text);
    return true;
}

} // namespace velm::editor
