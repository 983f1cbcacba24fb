#include "officefixtures.h"

#include "importing/html/tokenizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <zlib.h>

namespace officetest {

namespace {

void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QByteArray zipBytes(const Entries &entries)
{
    QByteArray out;
    QByteArray directory;
    for (const auto &[name, data] : entries) {
        const QByteArray encoded = name.toUtf8();
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0x0800);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, quint32(data.size()));
        put32(out, quint32(data.size()));
        put16(out, quint16(encoded.size()));
        put16(out, 0);
        out += encoded;
        out += data;
        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0x0800);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, quint32(data.size()));
        put32(directory, quint32(data.size()));
        put16(directory, quint16(encoded.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += encoded;
    }
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint16(entries.size()));
    put16(out, quint16(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

QString writeFile(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return path;
}

QByteArray wordDocument(const QByteArray &bodyContent)
{
    return QByteArray(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
               "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
               "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
               "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
               "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
               "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
               "xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:body>") +
           bodyContent + QByteArray("</w:body></w:document>");
}

QByteArray docxPackage(const QByteArray &bodyContent, const Entries &parts)
{
    Entries entries{{QStringLiteral("word/document.xml"), wordDocument(bodyContent)}};
    entries += parts;
    return zipBytes(entries);
}

QString bodyOf(const QString &page)
{
    const qsizetype start = page.indexOf(QLatin1String("<body>"));
    const qsizetype end = page.lastIndexOf(QLatin1String("</body>"));
    if (start < 0 || end < start)
        return QStringLiteral("(no body in %1)").arg(page.left(200));
    return page.mid(start + 6, end - start - 6);
}

QString fixturePath(const QString &name)
{
    return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + QStringLiteral("/fixtures/") + name;
}

QStringList wordsOf(const QString &text)
{
    static const QRegularExpression marker(QStringLiteral(
        "^(?:[-=~|+*\\x{2022}\\x{25E6}\\x{25AA}]+|\\d+[.)]|[a-z][.)])$"));
    QStringList words;
    for (QString word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (marker.match(word).hasMatch())
            continue;
        // pandoc's plain text marks struck-out text with tildes around it.
        if (word.startsWith(QLatin1String("~~")))
            word = word.mid(2);
        if (word.contains(QLatin1String("~~")))
            word.remove(QLatin1String("~~"));
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

QStringList htmlWords(const QString &html)
{
    velm::html::Tokenizer tokenizer;
    tokenizer.setInput(html);
    QString text;
    bool inTitle = false;
    while (const std::optional<velm::html::Token> token = tokenizer.next()) {
        if (token->kind == velm::html::Token::Kind::text) {
            if (!inTitle)
                text += token->data;
            continue;
        }
        if (token->name == QLatin1String("title"))
            inTitle = token->kind == velm::html::Token::Kind::startTag;
        // Block and cell boundaries and line breaks separate words the way the tools' lines do.
        static const QStringList separating{QStringLiteral("p"),  QStringLiteral("br"), QStringLiteral("td"),
                                            QStringLiteral("li"), QStringLiteral("h1"), QStringLiteral("h2"),
                                            QStringLiteral("h3"), QStringLiteral("h4"), QStringLiteral("h5"),
                                            QStringLiteral("h6"), QStringLiteral("tr")};
        if (separating.contains(token->name))
            text += QLatin1Char('\n');
    }
    return wordsOf(text);
}

bool runPython(const QString &script, const QStringList &arguments)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    if (!python.waitForFinished(600000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning("python3 failed: %s", python.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace officetest
