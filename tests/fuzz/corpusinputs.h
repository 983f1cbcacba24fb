#pragma once

// A fuzz target's corpus and inputs made from it by cutting, repeating, nesting and flipping bytes,
// for the unit tests that run the target's check under the sanitizers of every test run.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>

namespace velm::testing {

struct CorpusMutations {
    int count = 3000;
    int maxRepeats = 40;  // copies of a whole seed, from 2 to below this
    int maxBrackets = 200; // opening brackets put before a seed, from 1 to below this
    int maxFlips = 4;      // random bytes overwritten, from 0 to below this
};

// The files of the folder, sorted by name, then the inputs made from them; seeds is set to the
// number of files. A file that cannot be read leaves seeds at -1 and nothing is returned.
inline QList<QByteArray> corpusInputs(const QString &folder, quint32 seed, const CorpusMutations &how, qsizetype &seeds)
{
    QList<QByteArray> inputs;
    const QDir corpus(folder);
    for (const QString &name : corpus.entryList(QDir::Files)) {
        QFile file(corpus.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            seeds = -1;
            return {};
        }
        inputs.append(file.readAll());
    }
    seeds = inputs.size();
    if (inputs.isEmpty())
        return inputs;
    QRandomGenerator random(seed);
    for (int k = 0; k < how.count; ++k) {
        QByteArray bytes = inputs.at(qsizetype(random.bounded(int(seeds))));
        switch (random.bounded(4)) {
        case 0:
            bytes.truncate(random.bounded(int(bytes.size()) + 1));
            break;
        case 1:
            bytes = bytes.repeated(int(random.bounded(2, how.maxRepeats)));
            break;
        case 2:
            bytes = QByteArray(int(random.bounded(1, how.maxBrackets)), '[') + bytes;
            break;
        default:
            break;
        }
        for (int flips = int(random.bounded(how.maxFlips)); flips > 0 && !bytes.isEmpty(); --flips)
            bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
        inputs.append(bytes);
    }
    return inputs;
}

} // namespace velm::testing
