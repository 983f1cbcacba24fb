#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

// Markdown notes like people write them, for the import benchmarks: a title, a few sections of
// paragraphs, lists, a table, links and code; one in five hundred is long (about 200 KB).
namespace velm::bench {

QByteArray markdownNote(QRandomGenerator &random, int index);

// Writes 2 x perFolder notes into the folders "Work" and "Home" under parent, numbered from 0,
// from the seed 97: the same files every time.
void writeMarkdownCorpus(const QString &parent, int perFolder);

} // namespace velm::bench
