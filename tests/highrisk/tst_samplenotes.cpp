// The ordinary sample notes that the High-Risk set-up offers: the fixed list, its texts, and one
// list object that is complete for every thread that asks first.
#include "highrisk/samplenotes.h"
#include "tests/testmain.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace tst_samplenotes {

using velm::app::highrisk::sampleNotes;

class TestSampleNotes : public QObject {
    Q_OBJECT

private slots:
    // Run first in its own process: two threads meet the list before anyone else has built it.
    void twoThreadsAskingFirstGetTheSameCompleteList()
    {
        std::atomic<bool> go{false};
        const std::vector<std::pair<QString, QString>> *seen[2] = {nullptr, nullptr};
        std::size_t sizes[2] = {0, 0};
        QString lastTitles[2];
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                while (!go.load())
                    std::this_thread::yield();
                const auto &list = sampleNotes();
                seen[i] = &list;
                sizes[i] = list.size();
                lastTitles[i] = list.back().first;
            });
        }
        go.store(true);
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(seen[0], seen[1]);
        QCOMPARE(seen[0], &sampleNotes());
        QCOMPARE(sizes[0], std::size_t(20));
        QCOMPARE(sizes[1], std::size_t(20));
        QCOMPARE(lastTitles[0], QStringLiteral("Holiday ideas"));
        QCOMPARE(lastTitles[1], QStringLiteral("Holiday ideas"));
    }

    void titlesInOrder()
    {
        const QStringList expected = {
            "Groceries",     "Weekend",        "Books to read", "Training",     "Packing list",
            "Gift ideas",    "Car",            "Recipes to try", "Garden",      "Films",
            "Flat",          "Podcasts",       "Birthdays",     "Spanish words", "To do",
            "Meeting notes", "Quotes",         "House plants",  "Running routes", "Holiday ideas",
        };
        QStringList titles;
        for (const auto &[title, body] : sampleNotes())
            titles.append(title);
        QCOMPARE(titles, expected);
    }

    // The screenshots take entries 1 and 5 by position, with their bodies as the set-up shows them.
    void entriesTheScreenshotsTake()
    {
        const auto &notes = sampleNotes();
        QCOMPARE(notes.at(0).second, QStringLiteral("Milk\nEggs\nCoffee beans\nApples\nBread"));
        QCOMPARE(notes.at(4).first, QStringLiteral("Packing list"));
        QCOMPARE(notes.at(4).second, QStringLiteral("Passport\nChargers\nRain jacket\nWalking shoes\nToothbrush"));
        QCOMPARE(notes.at(5).second.section(QLatin1Char('\n'), 0, 0), QStringLiteral("Dad: a good thermos"));
        QVERIFY(notes.at(5).second.section(QLatin1Char('\n'), 1, 1).endsWith(QStringLiteral(": pottery class")));
        QVERIFY(notes.at(12).second.section(QLatin1Char('\n'), 2, 2).endsWith(QStringLiteral(": 19 September")));
    }

    void everyBodyHasTwoToFiveNonEmptyLines()
    {
        for (const auto &[title, body] : sampleNotes()) {
            QVERIFY2(!title.trimmed().isEmpty(), qPrintable(body));
            QVERIFY2(!body.endsWith(QLatin1Char('\n')), qPrintable(title));
            const QStringList lines = body.split(QLatin1Char('\n'));
            QVERIFY2(lines.size() >= 2 && lines.size() <= 5, qPrintable(title));
            for (const QString &line : lines)
                QVERIFY2(!line.trimmed().isEmpty() && line == line.trimmed(), qPrintable(title));
        }
    }

    // The texts are UTF-8 in the program: exactly one line carries "é", as one character.
    void oneAccentedLine()
    {
        int lines = 0;
        for (const auto &[title, body] : sampleNotes()) {
            for (const QString &line : body.split(QLatin1Char('\n'))) {
                if (line.contains(QChar(0x00E9)))
                    ++lines;
            }
            QVERIFY2(!body.contains(QStringLiteral("\xc3")), qPrintable(title));
        }
        QCOMPARE(lines, 1);
        QCOMPARE(sampleNotes().at(13).second.split(QLatin1Char('\n')).at(1), QStringLiteral("el and\u00e9n: platform"));
    }
};

VELM_TEST_MAIN(TestSampleNotes)

#include "tst_samplenotes.moc"

} // namespace tst_samplenotes
