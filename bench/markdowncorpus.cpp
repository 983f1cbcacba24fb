/*
 * Builds pseudo-random Markdown notes in memory and writes them to disk as benchmark input. One
 * generator is passed by reference through the corpus loop, the note builder and the sentence
 * builder, so a draw in one place shifts the text made later. Adding, removing or reordering a
 * draw therefore changes the notes that follow.
 */
#include "bench/markdowncorpus.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <iterator>

namespace velm::bench {

namespace {

const char *const words[] = {"meeting", "budget", "the", "quarterly", "review", "and", "draft", "notes",
                             "plan", "of", "customer", "report", "with", "a", "library", "follow-up"};

QString sentence(QRandomGenerator &random, int count)
{
    QStringList picked;
    for (int i = 0; i < count; ++i)
        picked.append(QString::fromLatin1(words[random.bounded(int(std::size(words)))]));
    return picked.join(QLatin1Char(' '));
}

} // namespace

QByteArray markdownNote(QRandomGenerator &random, int index)
{
    QString text = QStringLiteral("# Note %1 %2\n\n").arg(index).arg(sentence(random, 3));
    // Index 0 is already a long note, then 500, 1000 and so on. The long branch draws nothing from
    // the generator; the other gives 1 to 5 sections, since bounded(5) yields 0 to 4.
    const int sections = index % 500 == 0 ? 260 : 1 + random.bounded(5);
    for (int s = 0; s < sections; ++s) {
        text += QStringLiteral("## %1\n\n").arg(sentence(random, 4));
        text += sentence(random, 40) + QStringLiteral(" [link](https://example.com/%1) **bold** _it_.\n\n").arg(s);
        for (int i = 0; i < 4; ++i)
            text += QStringLiteral("- %1\n").arg(sentence(random, 6));
        text += QStringLiteral("\n- [ ] %1\n- [x] %2\n\n").arg(sentence(random, 4), sentence(random, 4));
        if (random.bounded(3) == 0)
            text += QStringLiteral("| a | b | c |\n|---|---|---|\n| %1 | 2 | 3 |\n| x | y | z |\n\n")
                        .arg(sentence(random, 2));
        if (random.bounded(4) == 0)
            text += QStringLiteral("```js\nconst x = %1;\nconsole.log(x);\n```\n\n").arg(s);
        text += QStringLiteral("> %1\n\n").arg(sentence(random, 12));
    }
    return text.toUtf8();
}

void writeMarkdownCorpus(const QString &parent, int perFolder)
{
    QRandomGenerator random(97);
    int index = 0;
    for (const char *name : {"Work", "Home"}) {
        QDir(parent).mkpath(QString::fromLatin1(name));
        // The index runs on across both folders: with perFolder 3, Work gets notes 0 to 2 and Home
        // gets 3 to 5.
        for (int i = 0; i < perFolder; ++i, ++index) {
            QFile file(QStringLiteral("%1/%2/note-%3.md").arg(parent, QString::fromLatin1(name)).arg(index));
            if (file.open(QIODevice::WriteOnly))
                file.write(markdownNote(random, index));
        }
    }
}

} // namespace velm::bench
