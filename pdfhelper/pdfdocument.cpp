#include "pdfhelper/pdfdocument.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPainter>
#include <QRecursiveMutex>

#include <poppler/qt6/poppler-qt6.h>

#include <cmath>
#include <mutex>
#include <unordered_set>

namespace velm::pdf {

namespace {

// Text lines beyond these are not read: a hostile page could otherwise ask for millions.
constexpr int mostLines = 100000;
constexpr qsizetype longestLine = 100000;

bool usableSize(double width, double height)
{
    return std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0 && width < 1000000 &&
           height < 1000000;
}

} // namespace

QRecursiveMutex *initLibrary()
{
    // Never destroyed: a document closed during exit still needs it.
    static QRecursiveMutex *guard = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { guard = new QRecursiveMutex; });
    return guard;
}

struct Document::Parts {
    QByteArray bytes;
    QByteArray password;
    QBuffer buffer;
    std::unique_ptr<QPdfDocument> pdf;
    // Made at the first text question: most documents are only drawn.
    mutable std::unique_ptr<Poppler::Document> text;
    mutable bool textTried = false;
    // The last page read: a text request asks for a page's text and its lines, and the client
    // asks for both one after the other; poppler lays a page out anew for each question.
    mutable int chainsPage = -1;
    mutable std::vector<Chain> chains;
};

Document::Document() : m_parts(std::make_unique<Parts>()) {}

Document::~Document()
{
    close();
}

void Document::close()
{
    if (!m_parts)
        return;
    {
        QMutexLocker lock(initLibrary());
        m_parts->text.reset();
        m_parts->pdf.reset();
        m_parts->buffer.close();
    }
    m_parts.reset();
}

std::unique_ptr<Document> Document::load(const QByteArray &bytes, const QByteArray &password, LoadError *error)
{
    LoadError unused = LoadError::none;
    LoadError &result = error ? *error : unused;
    if (bytes.size() > largestFile) {
        result = LoadError::tooLarge;
        return nullptr;
    }
    if (bytes.isEmpty()) {
        result = LoadError::unreadable;
        return nullptr;
    }
    std::unique_ptr<Document> document(new Document);
    Parts &parts = *document->m_parts;
    parts.bytes = bytes;
    parts.password = password;
    QMutexLocker lock(initLibrary());
    parts.buffer.setBuffer(&parts.bytes);
    if (!parts.buffer.open(QIODevice::ReadOnly)) {
        result = LoadError::unreadable;
        return nullptr;
    }
    parts.pdf = std::make_unique<QPdfDocument>();
    if (!password.isEmpty())
        parts.pdf->setPassword(QString::fromUtf8(password));
    // The whole file is in the buffer, so loading ends within this call.
    parts.pdf->load(&parts.buffer);
    if (parts.pdf->status() == QPdfDocument::Status::Ready && parts.pdf->error() == QPdfDocument::Error::None) {
        result = LoadError::none;
        return document;
    }
    switch (parts.pdf->error()) {
    case QPdfDocument::Error::IncorrectPassword:
        result = LoadError::password;
        break;
    case QPdfDocument::Error::UnsupportedSecurityScheme:
        result = LoadError::security;
        break;
    default:
        result = LoadError::unreadable;
        break;
    }
    lock.unlock();
    return nullptr;
}

int Document::pageCount() const
{
    if (!m_parts)
        return 0;
    QMutexLocker lock(initLibrary());
    return std::max(0, m_parts->pdf->pageCount());
}

QSizeF Document::pageSize(int index) const
{
    QMutexLocker lock(initLibrary());
    if (index < 0 || index >= pageCount())
        return QSizeF(-1, -1);
    const QSizeF size = m_parts->pdf->pagePointSize(index);
    if (!usableSize(size.width(), size.height()))
        return QSizeF(-1, -1);
    return size;
}

QImage Document::render(int index, const QSize &size) const
{
    if (size.isEmpty() || size.width() > largestSide || size.height() > largestSide)
        return {};
    QMutexLocker lock(initLibrary());
    if (index < 0 || index >= pageCount())
        return {};
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    QImage image = m_parts->pdf->render(index, size, options);
    lock.unlock();
    if (image.isNull() || image.size() != size)
        return {};
    return onWhite(std::move(image));
}

QImage onWhite(QImage page)
{
    // In place: a single page-sized buffer, which matters at 8192 by 8192 under the memory cap.
    const bool premultiplied = page.format() == QImage::Format_ARGB32_Premultiplied;
    if (!premultiplied && page.format() != QImage::Format_ARGB32) {
        QImage white(page.size(), QImage::Format_RGB32);
        if (white.isNull())
            return {};
        white.fill(Qt::white);
        {
            QPainter painter(&white);
            painter.drawImage(0, 0, page);
        }
        return white;
    }
    for (int y = 0; y < page.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(page.scanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            const quint32 pixel = premultiplied ? line[x] : qPremultiply(line[x]);
            const quint32 uncovered = 255 - (pixel >> 24);
            // Premultiplied channels never exceed alpha, so adding the uncovered share of white
            // stays within a byte.
            line[x] = 0xFF000000u | ((((pixel >> 16) & 0xFF) + uncovered) << 16) |
                      ((((pixel >> 8) & 0xFF) + uncovered) << 8) | ((pixel & 0xFF) + uncovered);
        }
    }
    page.reinterpretAsFormat(QImage::Format_RGB32);
    return page;
}

bool Document::ensureTextReader() const
{
    if (!m_parts)
        return false;
    if (!m_parts->textTried) {
        m_parts->textTried = true;
        m_parts->text = Poppler::Document::loadFromData(m_parts->bytes, m_parts->password, m_parts->password);
        if (m_parts->text && m_parts->text->isLocked())
            m_parts->text.reset();
    }
    return m_parts->text != nullptr;
}

QString Document::text(int index) const
{
    // poppler's own whole-page text lays words out in columns padded with spaces and drops the
    // text of turned pages (it cuts by the unturned crop box); the word chains are the reading
    // order pdftotext writes, one line each, and give the same lines as textLines.
    QMutexLocker lock(initLibrary());
    QString text;
    for (const QString &line : chainTexts(index)) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += line;
    }
    return text;
}

const std::vector<Document::Chain> &Document::chains(int index) const
{
    static const std::vector<Chain> none;
    if (index < 0 || index >= pageCount() || !ensureTextReader() || index >= m_parts->text->numPages())
        return none;
    if (m_parts->chainsPage == index)
        return m_parts->chains;
    m_parts->chains = readChains(index);
    m_parts->chainsPage = index;
    return m_parts->chains;
}

std::vector<Document::Chain> Document::readChains(int index) const
{
    const std::unique_ptr<Poppler::Page> page = m_parts->text->page(index);
    if (!page)
        return {};
    const std::vector<std::unique_ptr<Poppler::TextBox>> words = page->textList();
    // A line is a chain of words, each naming the next; it starts at a word no other word names.
    std::unordered_set<const Poppler::TextBox *> followers;
    for (const auto &word : words) {
        if (word->nextWord())
            followers.insert(word->nextWord());
    }
    std::vector<Chain> chains;
    for (const auto &first : words) {
        if (chains.size() >= std::size_t(mostLines))
            break;
        if (followers.count(first.get()))
            continue;
        Chain chain;
        std::unordered_set<const Poppler::TextBox *> seen;
        for (const Poppler::TextBox *word = first.get(); word && chain.text.size() <= longestLine;
             word = word->nextWord()) {
            if (!seen.insert(word).second)
                break;
            chain.text += word->text();
            if (word->hasSpaceAfter() && word->nextWord())
                chain.text += QLatin1Char(' ');
            chain.box = chain.box.isNull() ? word->boundingBox() : chain.box.united(word->boundingBox());
        }
        if (chain.text.trimmed().isEmpty() || chain.text.size() > longestLine)
            continue;
        chains.push_back(std::move(chain));
    }
    return chains;
}

QStringList Document::chainTexts(int index) const
{
    QStringList texts;
    for (const Chain &chain : chains(index))
        texts.append(chain.text);
    return texts;
}

QList<TextLine> Document::textLines(int index) const
{
    QMutexLocker lock(initLibrary());
    if (pageSize(index).width() < 0)
        return {};
    QList<TextLine> lines;
    for (const Chain &chain : chains(index)) {
        const QRectF normal = chain.box.normalized();
        const QPointF topLeft(std::round(normal.left()), std::round(normal.top()));
        const QPointF bottomRight(std::round(normal.right()), std::round(normal.bottom()));
        lines.append(TextLine{chain.text.trimmed(), QRectF(topLeft, bottomRight)});
    }
    return lines;
}

std::unique_ptr<Document> readPdfFile(const QString &path, const QByteArray &password, LoadError *error)
{
    LoadError unused = LoadError::none;
    LoadError &result = error ? *error : unused;
    if (QFileInfo(path).size() > largestFile) {
        result = LoadError::tooLarge;
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result = LoadError::unreadable;
        return nullptr;
    }
    // One byte more than the limit tells a file that grew since it was measured.
    const QByteArray bytes = file.read(largestFile + 1);
    return Document::load(bytes, password, error);
}

QString loadErrorName(LoadError error)
{
    switch (error) {
    case LoadError::none:
        return {};
    case LoadError::password:
        return QStringLiteral("password");
    case LoadError::security:
        return QStringLiteral("security");
    case LoadError::tooLarge:
        return QStringLiteral("tooLarge");
    case LoadError::unreadable:
        break;
    }
    return QStringLiteral("unreadable");
}

} // namespace velm::pdf
