#pragma once

#include "importing/office/model.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The Word 97-2003 (.doc) reader: paragraphs, line breaks and hyperlinks of the main document,
// read from the compound file's WordDocument and table streams.
namespace velm::office {

// An OLE compound file over borrowed bytes.
class CompoundFile {
public:
    struct Entry {
        QString name;
        quint8 type = 0; // 1 storage, 2 stream, 5 root storage
        quint32 left = 0xFFFFFFFF;
        quint32 right = 0xFFFFFFFF;
        quint32 child = 0xFFFFFFFF;
        quint32 startSector = 0;
        quint64 size = 0;
    };

    explicit CompoundFile(const QByteArray &bytes) : bytes(bytes) {}

    // Reads and checks the header, the allocation table and the directory.
    bool open();
    // A stream directly under the root storage, its name compared in any case.
    std::optional<QByteArray> readStream(const QString &name);

    quint16 majorVersion = 3;
    quint32 sectorSize = 512;
    quint32 sectorCount = 0;
    QList<quint32> fat;
    QList<quint32> miniFat;
    std::optional<QByteArray> miniStream;
    bool miniStreamTried = false;
    QList<Entry> entries;

private:
    std::optional<QByteArray> readChain(quint32 start, quint64 size, bool mini);
    bool loadMiniStream();

    const QByteArray &bytes;
    quint32 firstMiniFatSector = 0;
    quint32 miniFatSectors = 0;
};

struct WordRun {
    QString text;
    QString href;
    bool isBreak = false;
};
using WordParagraph = QList<WordRun>;

std::optional<QByteArray> readCompoundStream(const QByteArray &bytes, const QString &name);
std::optional<QString> wordDocumentText(const QByteArray &bytes);
std::optional<QList<WordParagraph>> wordDocParagraphs(const QByteArray &bytes);
QString wordDocLinkTarget(const QString &instruction);
QString wordDocFieldToken(const QString &text, qsizetype &position);
Converted wordDocToHtml(const QByteArray &bytes);

} // namespace velm::office
