#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

// Packages written in the tests: stored entries, CRCs from zlib, nothing else of a zip writer.
namespace officetest {

using Entries = QList<std::pair<QString, QByteArray>>;

QByteArray zipBytes(const Entries &entries);
// Writes the bytes to folder/name and returns the path.
QString writeFile(const QString &folder, const QString &name, const QByteArray &bytes);

// word/document.xml around the given body content, with the w:, r:, mc:, wp: and a: prefixes.
QByteArray wordDocument(const QByteArray &bodyContent);
// A package with the document and the extra parts (styles, numbering, relationships...).
QByteArray docxPackage(const QByteArray &bodyContent, const Entries &parts = {});

// The body of a page the office writer made, without the page around it.
QString bodyOf(const QString &page);

// The file kept beside make_fixtures.py.
QString fixturePath(const QString &name);

// The words a reader sees in a text: list markers, table rules and emphasis marks that the
// outside tools draw are left out, so only the document's own words are compared.
QStringList wordsOf(const QString &text);
// The words of an HTML page's text (the title left out), through the program's tokenizer.
QStringList htmlWords(const QString &html);

// What LibreOffice's HTML and the program's page show of a document's shape: heading levels,
// the list depth of every item, and every table's rows of colspans.
struct Structure {
    QList<int> headings;
    QList<int> items;
    QList<QList<QList<int>>> tables;
};
Structure htmlStructure(const QString &html);
Structure readingStructure(const char *json);

// Writes the hostile packages into the folder given as its argument.
extern const char *const hostilePackagesScript;

// Runs /usr/bin/python3 with the script and its arguments; the test fails on a non-zero exit.
bool runPython(const QString &script, const QStringList &arguments);

} // namespace officetest
