#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <vector>

#include <memory>

class QRecursiveMutex;

// The helper program's hold on one PDF file: loading it from memory with an optional password,
// its page sizes, a page drawn at an exact pixel size, and a page's text, whole and as lines.
// Qt Pdf (PDFium) loads, measures and draws; poppler reads the text, so that a page's whole text
// and its lines come from one reading and agree. Nothing here throws for a bad file or argument.
namespace velm::pdf {

enum class LoadError : int { none = 0, unreadable = 1, password = 2, security = 3, tooLarge = 4 };

// The largest file that is read; one byte more is tooLarge.
inline constexpr qint64 largestFile = Q_INT64_C(262144000);
// The largest side of a drawn page, in pixels.
inline constexpr int largestSide = 8192;

struct TextLine {
    QString text; // trimmed, never empty
    QRectF rect;  // whole points from the page's top-left corner, y downwards
};

// The lock every call into the PDF libraries holds, created (once per process) by its first caller.
QRecursiveMutex *initLibrary();

class Document {
public:
    // The document in bytes, or nothing with the reason in error (which may be null).
    static std::unique_ptr<Document> load(const QByteArray &bytes, const QByteArray &password, LoadError *error);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    void close();
    int pageCount() const;
    // Points; -1 by -1 for an index out of range or a size that is not usable.
    QSizeF pageSize(int index) const;
    // Exactly size, opaque, on white; null for a bad index or size, or when memory runs out.
    QImage render(int index, const QSize &size) const;
    // The page's lines of text in reading order, one per line of textLines, separated by "\n".
    QString text(int index) const;
    QList<TextLine> textLines(int index) const;

private:
    struct Parts;
    Document();
    struct Chain {
        QString text;
        QRectF box;
    };
    bool ensureTextReader() const;
    // The page's lines of words in reading order, each with the union of its words' boxes.
    const std::vector<Chain> &chains(int index) const;
    std::vector<Chain> readChains(int index) const;
    QStringList chainTexts(int index) const;
    std::unique_ptr<Parts> m_parts;
};

// Reads the file (refusing one over largestFile before reading it) and loads it.
std::unique_ptr<Document> readPdfFile(const QString &path, const QByteArray &password, LoadError *error);

// The name the protocol gives a load error: "unreadable", "password", "security", "tooLarge".
QString loadErrorName(LoadError error);

// A page Qt Pdf drew on transparent, laid over white in its own buffer; as QPainter lays it over
// a white picture, without Qt's drawing threads (which hang when no thread can be started, as
// under the helper's memory cap).
QImage onWhite(QImage page);

} // namespace velm::pdf
