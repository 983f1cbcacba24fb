// Text inside one block merged word by word with marks per character, and the caret's place in a
// replaced text.

#include "sync/engine/mergeparts.h"
#include "tests/sync/engine/gitmerge.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

namespace tst_inlinemerge {

using namespace velm::merge;

namespace {

NodeList nodes(const QByteArray &json)
{
    const QJsonArray array = QJsonDocument::fromJson(json).array();
    return NodeList(array.begin(), array.end());
}

// One text node without marks, as JSON.
QByteArray text(const char *t)
{
    return "[{\"type\":\"text\",\"text\":\"" + QByteArray(t) + "\"}]";
}


// One text node of words, as inline content.
NodeList words(const QStringList &list)
{
    return {QJsonObject{{"type", "text"}, {"text", list.join(u' ')}}};
}

// The words of inline content: its text split at white space.
QStringList wordsOf(const NodeList &content)
{
    QString text;
    for (const QJsonValue &node : content)
        text += node.toObject().value("text").toString();
    return text.split(u' ', Qt::SkipEmptyParts);
}

// Words that stand for many: a block may well hold two of them with no one having doubled any.
bool common(const QString &word)
{
    static const QStringList list{"the", "and", "a", "note", "plan"};
    return list.contains(word);
}

// The words a side holds in another order against the others both hold: a word moved past
// another is, as far as anyone can tell, that one moved the other way, so both count.
QSet<QString> movedWords(const QStringList &base, const QStringList &side)
{
    const auto before = [](const QStringList &words, const QStringList &among, const QString &word) {
        QStringList out;
        for (const QString &w : words) {
            if (w == word)
                break;
            if (among.contains(w))
                out.append(w);
        }
        out.sort();
        return out;
    };
    QSet<QString> out;
    for (const QString &w : side)
        if (!common(w) && base.contains(w) && before(base, side, w) != before(side, base, w))
            out.insert(w);
    return out;
}

// A side's edits of a list of words, as a user makes them inside one paragraph: words typed
// (new ones, or a common word), taken out, typed over, or moved within it.
QStringList edited(QStringList words, QRandomGenerator &random, const QString &side, int &fresh)
{
    const auto typed = [&] {
        return random.bounded(4) == 0 ? QStringList{"the", "and", "a", "note", "plan"}[random.bounded(5)]
                                      : side + QString::number(fresh++);
    };
    for (int edits = random.bounded(1, 4); edits > 0; --edits) {
        const int at = words.isEmpty() ? 0 : random.bounded(int(words.size()));
        switch (words.isEmpty() ? 0 : random.bounded(4)) {
        case 0: {
            // Drawn one after the other: the order of a call's arguments is the compiler's.
            const int place = random.bounded(int(words.size()) + 1);
            words.insert(place, typed());
            break;
        }
        case 1:
            words.removeAt(at);
            break;
        case 2:
            words[at] = typed();
            break;
        default: {
            const QString word = words.takeAt(at);
            words.insert(random.bounded(int(words.size()) + 1), word);
        }
        }
    }
    return words;
}

} // namespace

class TestInlineMerge : public QObject {
    Q_OBJECT

private slots:
    void merges_data()
    {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("remote");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("overlaps");

        QTest::newRow("insertions at one place") << text("a b") << text("a X b") << text("a Y b") << text("a X b") << 1;
        QTest::newRow("same insertion") << text("a b") << text("a X b") << text("a X b") << text("a X b") << 0;
        QTest::newRow("start and end") << text("one two") << text("X one two") << text("one two Y")
                                       << text("X one two Y") << 0;
        QTest::newRow("deletion covers a change") << text("a b c d") << text("a d") << text("a b X d") << text("a d")
                                                  << 1;
        QTest::newRow("words typed over apart") << text("one two three") << text("ONE two three")
                                                << text("one two THREE") << text("ONE two THREE") << 0;
        // Letters of one word from each side would make a word nobody typed.
        QTest::newRow("one word changed on both sides") << text("cat sat") << text("cart sat") << text("cats sat")
                                                        << text("cart sat") << 1;
        QTest::newRow("both sides' changes in one block, one overlapping")
            << text("Line [B4425] end") << text("Line [L4426] end") << text("Line [R4430] [R4429] END")
            << text("Line [L4426] end") << 1;
        QTest::newRow("marks on both sides")
            << text("abcd")
            << QByteArray(R"([{"type":"text","text":"a"},{"type":"text","text":"bc","marks":[{"type":"bold"}]},)"
                          R"({"type":"text","text":"d"}])")
            << QByteArray(R"([{"type":"text","text":"ab"},{"type":"text","text":"c","marks":[{"type":"italic"}]},)"
                          R"({"type":"text","text":"d"}])")
            << QByteArray(R"([{"type":"text","text":"a"},{"type":"text","text":"bc","marks":[{"type":"bold"}]},)"
                          R"({"type":"text","text":"d"}])")
            << 1;
        QTest::newRow("marks on one side")
            << text("abcd") << text("abcd")
            << QByteArray(R"([{"type":"text","text":"a"},{"type":"text","text":"bc","marks":[{"type":"bold"}]},)"
                          R"({"type":"text","text":"dX"}])")
            << QByteArray(R"([{"type":"text","text":"a"},{"type":"text","text":"bc","marks":[{"type":"bold"}]},)"
                          R"({"type":"text","text":"dX"}])")
            << 0;
        QTest::newRow("a run of mark overlaps counts once")
            << text("abcd") << QByteArray(R"([{"type":"text","text":"abcd","marks":[{"type":"bold"}]}])")
            << QByteArray(R"([{"type":"text","text":"abcd","marks":[{"type":"italic"}]}])")
            << QByteArray(R"([{"type":"text","text":"abcd","marks":[{"type":"bold"}]}])") << 1;
        QTest::newRow("break removed here, a word changed there")
            << QByteArray(R"([{"type":"text","text":"one "},{"type":"hardBreak"},{"type":"text","text":" two three"}])")
            << text("one  two three")
            << QByteArray(R"([{"type":"text","text":"one "},{"type":"hardBreak"},{"type":"text","text":" two four"}])")
            << text("one  two four") << 0;
        QTest::newRow("break removed here, the word beside it changed there")
            << QByteArray(R"([{"type":"text","text":"ab"},{"type":"hardBreak"},{"type":"text","text":"cd"}])")
            << text("abcd")
            << QByteArray(R"([{"type":"text","text":"ab"},{"type":"hardBreak"},{"type":"text","text":"cX"}])")
            << text("abcd") << 1;
        QTest::newRow("marked node keeps its marks")
            << QByteArray(R"([{"type":"text","text":"a"},{"type":"hardBreak","marks":[{"type":"bold"}]}])")
            << QByteArray(R"([{"type":"text","text":"aZ"},{"type":"hardBreak","marks":[{"type":"bold"}]}])")
            << QByteArray(R"([{"type":"text","text":"a"},{"type":"hardBreak","marks":[{"type":"bold"}]},)"
                          R"({"type":"text","text":"Q"}])")
            << QByteArray(R"([{"type":"text","text":"aZ"},{"type":"hardBreak","marks":[{"type":"bold"}]},)"
                          R"({"type":"text","text":"Q"}])")
            << 0;
        QTest::newRow("outside the basic plane") << text("a \xF0\x9F\x98\x80 z") << text("a \xF0\x9F\x98\x80 z !")
                                                 << text("? a \xF0\x9F\x98\x80 z") << text("? a \xF0\x9F\x98\x80 z !")
                                                 << 0;
        QTest::newRow("one of two surrogate pairs changed")
            << text("\xF0\x9F\x98\x80 \xF0\x9F\x98\x81") << text("\xF0\x9F\x98\x80 \xF0\x9F\x98\x82")
            << text(". \xF0\x9F\x98\x80 \xF0\x9F\x98\x81") << text(". \xF0\x9F\x98\x80 \xF0\x9F\x98\x82") << 0;
        QTest::newRow("surrogate pairs of one word changed on both sides")
            << text("\xF0\x9F\x98\x80\xF0\x9F\x98\x81") << text("\xF0\x9F\x98\x80\xF0\x9F\x98\x82")
            << text(".\xF0\x9F\x98\x80\xF0\x9F\x98\x81") << text("\xF0\x9F\x98\x80\xF0\x9F\x98\x82") << 1;
        // The first of two equal pairs of words typed over there; here one word of the first pair
        // taken out and one put in before the last word. Met again, from either side, the merge
        // keeps the pair both sides kept: no word either kept is lost.
        QTest::newRow("the first of two equal pairs typed over there, a word out of it and one put in here")
            << text("note and note and") << text("note note l3 and") << text("r3 and note and")
            << text("r3 note l3 and") << 0;
        QTest::newRow("the merge that typed over the first of two equal pairs here, typed over there")
            << text("note and note and") << text("r3 note l3 and") << text("r3 and note and")
            << text("r3 note l3 and") << 0;
        QTest::newRow("the first of two equal pairs typed over here, the merge that typed it over there")
            << text("note and note and") << text("r3 and note and") << text("r3 note l3 and")
            << text("r3 note l3 and") << 0;
        // The first of three equal words typed over here, the two words after it typed over
        // as one there: their merge, met again from either side, is that merge. The word it put
        // in first stands before the first word the base holds three times, and the other
        // side's typed word, which it holds too, doesn't come back after it.
        QTest::newRow("the merge that typed over the first of three equal words here, two words after it there")
            << text("note b1 b2 note note b3") << text("l1 r1 note note b3") << text("note r1 note note b3")
            << text("l1 r1 note note b3") << 0;
        QTest::newRow("two words typed over as one here, the merge that typed over the first of three equal words there")
            << text("note b1 b2 note note b3") << text("note r1 note note b3") << text("l1 r1 note note b3")
            << text("l1 r1 note note b3") << 0;
        // Two words typed over there; here the same, each with a word beside it: this side's
        // text holds the other's change from the first stretch both changed on, and again
        // from there on at the second, whole words each time.
        QTest::newRow("two words typed over there, the same and a word beside each here")
            << text("b1 plan and and") << text("b1 l1 r1 and r2 l2") << text("b1 r1 and r2")
            << text("b1 l1 r1 and r2 l2") << 0;
        // Where the other side kept neither pair whole, or a word this side kept stands past the
        // first pair, this side's words stay where they pair.
        QTest::newRow("the first of two equal pairs here, a word of each changed there")
            << text("note and note and") << text("r3 note l3 and") << text("r3 and and") << text("r3 l3 and")
            << 0;
        QTest::newRow(
            "the first of two equal pairs and a word past the second here, the first typed over there")
            << text("note and y x note and") << text("r3 note l3 and x") << text("r3 and y x note and")
            << text("r3 l3 and x") << 0;
        QTest::newRow("the first of two equal runs and a word two past it here, the first word typed over there")
            << text("a b c y z x a b c") << text("a b c z") << text("r b c y z x a b c") << text("r b c z") << 0;
        // One of two equal words taken out here and the word after it typed over as there (a
        // merge met again): the space the matcher pairs between the two puts this side's word
        // where the word it took out stood, a stretch apart from the other side's. The word both
        // typed stands once, from either side.
        QTest::newRow("one of two equal words out and the next typed over here, that word typed over there")
            << text("plan plan b1 b2") << text("plan r1 b2") << text("plan plan r1 b2") << text("plan r1 b2") << 0;
        QTest::newRow("the next word typed over here, one of two equal words out and it typed over there")
            << text("plan plan b1 b2") << text("plan plan r1 b2") << text("plan r1 b2") << text("plan r1 b2") << 0;
        // Here words typed around the other side's word, which stands before the first of three
        // equal words on this side (its word between the first two there): taken from each
        // stretch alone, it stood twice.
        QTest::newRow("words typed around the other's word before one of three equal words here")
            << text("b1 a b2 a a b3") << text("b1 l1 r1 l2 a a b3") << text("b1 a r1 a a b3")
            << text("b1 l1 r1 l2 a a b3") << 0;
        QTest::newRow("a word typed over there, words typed around it before one of three equal words here")
            << text("b1 a b2 a a b3") << text("b1 a r1 a a b3") << text("b1 l1 r1 l2 a a b3")
            << text("b1 l1 r1 l2 a a b3") << 0;
        // Both words typed over here, the other side's word for the first among the words in
        // their place, its word put in after them too (a merge met again, typed on): once the
        // first stretch, changed on both sides, is settled as this side's, what follows is this
        // side's from there, each word whole.
        QTest::newRow("both words typed over here, the other side's word among them and after them")
            << text("b8 b9 b10") << text("m6 r4 l3 r5 b10") << text("r4 b9 r5 b10") << text("m6 r4 l3 r5 b10")
            << 0;
        // Of two equal words, the first typed over here and the word between them typed over there:
        // the merge holds the other side's word before the one equal word left. Met again, from
        // either side, that word is the second, with the other side's word before it as there,
        // not the first with the words after it taken out.
        const QByteArray equalAround = text("a b1 a b2 b3");
        const QByteArray typedBetween = text("a r1 a r2 b2 b3");
        const QByteArray bothTyped = text("l1 r1 a r2 b2 b3");
        QTest::newRow("of two equal words the first typed over here, the word between typed over there")
            << equalAround << text("l1 b1 a b2 b3") << typedBetween << bothTyped << 0;
        QTest::newRow("the merge that typed over the first of two equal words here, the word between there")
            << equalAround << bothTyped << typedBetween << bothTyped << 0;
        QTest::newRow("the word between two equal words typed over here, the merge that typed over the first there")
            << equalAround << typedBetween << bothTyped << bothTyped << 0;
        // The same where the second word is bold and the first plain.
        const QByteArray boldSecond =
            R"([{"type":"text","text":"the "},{"type":"text","text":"b1","marks":[{"type":"italic"}]},)"
            R"({"type":"text","text":" "},{"type":"text","text":"the","marks":[{"type":"bold"}]},)"
            R"({"type":"text","text":" b2 a"}])";
        const QByteArray boldTypedBetween =
            R"([{"type":"text","text":"the r1 "},{"type":"text","text":"the","marks":[{"type":"bold"}]},)"
            R"({"type":"text","text":" r2 a"}])";
        const QByteArray boldBothTyped =
            R"([{"type":"text","text":"l1 r1 "},{"type":"text","text":"the","marks":[{"type":"bold"}]},)"
            R"({"type":"text","text":" r2 a"}])";
        QTest::newRow("the merge that typed over the first of two equal words, the second bold, here")
            << boldSecond << boldBothTyped << boldTypedBetween << boldBothTyped << 0;
        QTest::newRow("the words around the bold one of two equal words typed over here, that merge there")
            << boldSecond << boldTypedBetween << boldBothTyped << boldBothTyped << 0;
        // The word the other side put in stands, met again, at the place the other side has it:
        // the equal word is taken for the later one only where the white space then puts the
        // other side's word there too, not against a base word the other side kept.
        const QByteArray keptBetween = text("and and the and and b1");
        const QByteArray typedOverThe = text("and and r1 and b1");
        const QByteArray mergedOverThe = text("a and r1 and b1");
        QTest::newRow("the merge that typed over the first of equal words here, the word past them there")
            << keptBetween << mergedOverThe << typedOverThe << mergedOverThe << 0;
        QTest::newRow("the word past equal words typed over here, the merge that typed over the first there")
            << keptBetween << typedOverThe << mergedOverThe << mergedOverThe << 0;
        // A common word both put in tells which of two equal words a side kept as well as a word
        // of its own would: "the and" put in after the first of two "and"s here, the first typed
        // over as "r1 the" there. The "the" both put in stands once, and so does the "and" put
        // in here, with no overlap.
        QTest::newRow("a common word and the one after put in here past the first of two, the first typed over there")
            << text("and and b1 the") << text("and the and and b1 the") << text("r1 the and b1 the")
            << text("r1 the and and b1 the") << 0;
        // A word typed over here, the same word put in just past it there (a merge met again that
        // took the word in where one side took the other out): one change met twice, the word
        // stands once. Put in past a word the base holds once and both kept, or another word put
        // in there, it is a change of its own and stands too.
        QTest::newRow("a word typed over here, the same word put in past it there")
            << text("x n y") << text("x r1 y") << text("x n r1 y") << text("x r1 y") << 0;
        QTest::newRow("a word put in past one here, the same word typed over it there")
            << text("x n y") << text("x n r1 y") << text("x r1 y") << text("x r1 y") << 0;
        QTest::newRow("a word typed over here, the same word put in past the next word there")
            << text("x n k y") << text("x r1 k y") << text("x n k r1 y") << text("x r1 k r1 y") << 0;
        QTest::newRow("a word typed over here, another word put in past it there")
            << text("x n y") << text("x r1 y") << text("x n r2 y") << text("x r1 r2 y") << 0;
        // A common word put in here past the last word, a word before it typed over there: the
        // word both kept is no word the other side put in, and this side's stands beside it.
        QTest::newRow("a common word put in past its equal here, the word before typed over there")
            << text("and b55 and") << text("and b55 and and") << text("and r56 r57 and") << text("and r56 r57 and and")
            << 0;
        QTest::newRow("a word typed over here, a common word put in past its equal there")
            << text("and b55 and") << text("and r56 r57 and") << text("and b55 and and") << text("and r56 r57 and and")
            << 0;
        QTest::newRow("adjacent equal marks join, empty text dropped")
            << QByteArray(R"([{"type":"text","text":"ab"}])")
            << QByteArray(R"([{"type":"text","text":"a"},{"type":"text","text":""},{"type":"text","text":"b"}])")
            << QByteArray(R"([{"type":"text","text":"ab"},{"type":"text","text":"c"}])") << text("abc") << 0;
    }
    void merges()
    {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, remote);
        QFETCH(QByteArray, expected);
        QFETCH(int, overlaps);
        Context context;
        const auto merged = mergeInline(nodes(base), nodes(local), nodes(remote), context);
        QVERIFY(merged);
        QCOMPARE(toArray(*merged), QJsonDocument::fromJson(expected).array());
        QCOMPARE(context.overlaps, overlaps);
    }

    // Over seeded random paragraphs edited on both sides: a merge with no overlap holds every
    // word either side typed, keeps what both kept, takes out what one took out and the other
    // kept (unless moved), doubles no word and invents none; met again, it doubles none either;
    // and where git merge-file (words as lines) merges cleanly, it gives git's words.
    // VELMORA_MERGE_ROUNDS and VELMORA_MERGE_SEED choose another run.
    void mergedWordsHoldEveryChangeOnce()
    {
        bool given = false;
        const int rounds = qEnvironmentVariable("VELMORA_MERGE_ROUNDS").toInt(&given);
        const quint32 seed = qEnvironmentVariableIsSet("VELMORA_MERGE_SEED")
                                 ? qEnvironmentVariable("VELMORA_MERGE_SEED").toUInt()
                                 : 20270101u;
        QRandomGenerator random(seed);
        int fresh = 0;
        int clean = 0;
        int compared = 0;
        const int count = given ? rounds : 1000;
        for (int round = 0; round < count; ++round) {
            QStringList base;
            for (int n = random.bounded(1, 10); n > 0; --n)
                base.append(random.bounded(3) == 0 ? QStringList{"the", "and", "a", "note", "plan"}[random.bounded(5)]
                                                   : QStringLiteral("b%1").arg(fresh++));
            const QStringList local = edited(base, random, QStringLiteral("l"), fresh);
            const QStringList remote = edited(base, random, QStringLiteral("r"), fresh);
            const QSet<QString> movedLocally = movedWords(base, local);
            const QSet<QString> movedRemotely = movedWords(base, remote);
            const auto where = [&](const QString &what, const QStringList &result) {
                const QByteArray text = QStringLiteral("round %1 (seed %2): %3\nbase   %4\nlocal  %5\nremote %6\nresult %7")
                                            .arg(round)
                                            .arg(seed)
                                            .arg(what, base.join(u' '), local.join(u' '),
                                                 remote.join(u' '), result.join(u' '))
                                            .toUtf8();
                qWarning("%s", text.constData());
                return what.toUtf8();
            };
            Context context;
            const auto first = mergeInline(words(base), words(local), words(remote), context);
            QVERIFY(first);
            if (context.overlaps > 0)
                continue;
            ++clean;
            const QStringList m = wordsOf(*first);
            // A word both sides moved, each to its own place, is put in at two places, as git
            // has it too.
            for (const QString &w : m)
                if (!common(w) && !(movedLocally.contains(w) && movedRemotely.contains(w)) &&
                    m.count(w) > std::max(local.count(w), remote.count(w)))
                    QFAIL(where(QStringLiteral("a word doubled"), m).constData());
            for (const QString &w : m)
                if (!local.contains(w) && !remote.contains(w))
                    QFAIL(where(QStringLiteral("a word invented"), m).constData());
            for (const auto &[side, other, moved] : {std::tuple{&local, &remote, &movedLocally},
                                                     std::tuple{&remote, &local, &movedRemotely}})
                for (const QString &w : *side) {
                    if (common(w))
                        continue;
                    if (!base.contains(w) && !m.contains(w))
                        QFAIL(where(QStringLiteral("a typed word lost"), m).constData());
                    if (base.contains(w) && other->contains(w) && !m.contains(w))
                        QFAIL(where(QStringLiteral("a word both kept lost"), m).constData());
                    if (base.contains(w) && !other->contains(w) && !moved->contains(w) && m.contains(w))
                        QFAIL(where(QStringLiteral("a word taken out back"), m).constData());
                }
            // Met again, from either side, it doubles no word; this device's merge met again
            // with the other side's version holds the words it held. Set against a merge met
            // from the other side, this device's version of a stretch both changed stands with
            // an overlap, the merge in the copy.
            const auto uniqueWords = [](const QStringList &list) {
                QStringList out;
                for (const QString &w : list)
                    if (!common(w))
                        out.append(w);
                out.sort();
                return out;
            };
            for (const bool mergeHere : {true, false}) {
                const NodeList x = mergeHere ? *first : words(remote);
                const NodeList y = mergeHere ? words(remote) : *first;
                Context again;
                const auto met = mergeInline(words(base), x, y, again);
                QVERIFY(met);
                const QStringList metWords = wordsOf(*met);
                for (const QString &w : metWords)
                    if (!common(w) && metWords.count(w) > std::max(m.count(w), remote.count(w)))
                        QFAIL(where(QStringLiteral("a word doubled when met again"), metWords).constData());
                if (mergeHere && uniqueWords(metWords) != uniqueWords(m))
                    QFAIL(where(QStringLiteral("met again, other words"), metWords).constData());
            }
            // One version met on both sides is that version.
            for (const QStringList *side : {&local, &remote, &m}) {
                Context alike;
                const auto met = mergeInline(words(base), words(*side), words(*side), alike);
                QVERIFY(met);
                if (wordsOf(*met) != *side || alike.overlaps != 0)
                    QFAIL(where(QStringLiteral("merge(b, x, x) is not x"), wordsOf(*met)).constData());
            }
            // Git sees a moved word as taken out and put in again, and may keep the other
            // side's change of its neighbours where this merge sees them moved; and it runs a
            // process each time: now and then only.
            if (!movedLocally.isEmpty() || !movedRemotely.isEmpty() || round % 8 != 0)
                continue;
            const velm::testing::GitMerge git = velm::testing::gitMerge(base, local, remote);
            // Where git takes a word both put in, at different places, twice, it is no
            // reference: here such a word stands once.
            if (!git.clean || std::any_of(git.lines.begin(), git.lines.end(), [&](const QString &w) {
                    return !common(w) && git.lines.count(w) > std::max(local.count(w), remote.count(w));
                }))
                continue;
            ++compared;
            if (m != git.lines)
                QFAIL(where(QStringLiteral("not as git merges it: ") + git.lines.join(u' '), m).constData());
        }
        qInfo("%d of %d merged with no overlap, %d against git", clean, count, compared);
        QVERIFY(clean > count / 3);
    }

    void units()
    {
        const std::vector<InlineUnit> units = inlineUnits(
            nodes(R"([{"type":"text","text":"a\ud83d\ude00\ud800","marks":[{"type":"bold"}]},{"type":"hardBreak"},5])"));
        QCOMPARE(units.size(), size_t(5));
        QCOMPARE(units[0].codePoint, int(u'a'));
        QCOMPARE(units[1].codePoint, 0x1F600);
        QCOMPARE(units[2].codePoint, 0xD800); // an unpaired surrogate is a unit of its own
        QCOMPARE(units[2].marks, QJsonValue(QJsonArray{QJsonObject{{"type", "bold"}}}));
        QVERIFY(!units[3].isChar);
        QCOMPARE(units[3].atom, QJsonValue(QJsonObject{{"type", "hardBreak"}}));
        QVERIFY(units[3].marks.isUndefined());
        QCOMPARE(units[4].atom, QJsonValue(QJsonObject{{"value", 5}}));
    }

    // 1,001 words are 2,001 words and spaces: a table of more than 4,000,000 cells; 999 fit.
    void tooLargeAChangeGivesNoResult()
    {
        const auto words = [](int count, const char *word) {
            QStringList list;
            for (int i = 0; i < count; ++i)
                list.append(QString::fromLatin1(word));
            return QJsonObject{{"type", "text"}, {"text", list.join(u' ')}};
        };
        Context context;
        QVERIFY(!mergeInline({words(1001, "a")}, {words(1001, "b")}, {words(1001, "c")}, context));
        QVERIFY(mergeInline({words(999, "a")}, {words(999, "b")}, {words(999, "c")}, context));
    }

    void positions_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("mapped");
        QTest::newRow("equal texts") << 3 << "abcdef" << "abcdef" << 3;
        QTest::newRow("inserted before") << 3 << "abcdef" << "XYabcdef" << 5;
        QTest::newRow("inserted after") << 3 << "abcdef" << "abcXYdef" << 3;
        QTest::newRow("deleted before") << 4 << "abcdef" << "adef" << 2;
        QTest::newRow("the character before deleted") << 3 << "abcdef" << "abdef" << 2;
        QTest::newRow("position 0") << 0 << "abc" << "Xabc" << 0;
        QTest::newRow("negative") << -4 << "abc" << "Xabc" << 0;
        QTest::newRow("beyond the end") << 99 << "abc" << "abcX" << 3;
        QTest::newRow("huge and different") << 2500 << QString(3000, u'a') << QString(2000, u'b') << 2000;
        QTest::newRow("huge, position within") << 700 << QString(3000, u'a') << QString(2000, u'b') << 700;
    }
    void positions()
    {
        QFETCH(int, position);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, mapped);
        QCOMPARE(mapPosition(position, before, after), mapped);
    }
};

VELM_TEST_GUILESS_MAIN(TestInlineMerge)

#include "tst_inlinemerge.moc"

} // namespace tst_inlinemerge
