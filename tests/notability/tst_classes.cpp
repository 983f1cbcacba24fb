// The class table and archives whose objects name Notability's classes, checked by make_note.py's
// reading of the archive's rules.
#include "notability/classes.h"
#include "notability/plist/archivebuilder.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_classes {

namespace notability = velm::notability;
namespace plist = velm::plist;
using namespace velm::testing::plist;

namespace {

// Runs the archive through the Python check and returns its "errors" array as strings. A reply
// without that key also yields an empty list, so callers that expect a fault must test the count
// as well as the text.
QStringList errorsOf(const QByteArray &bytes)
{
    QStringList errors;
    for (const QJsonValue &error : checkArchive(bytes).value(QStringLiteral("errors")).toArray())
        errors << error.toString();
    return errors;
}

} // namespace

class TestClasses : public QObject {
    Q_OBJECT

private slots:
    void lookups_data()
    {
        // The chain lists the class itself first and then its ancestors up to NSObject. hasChain
        // is a column of its own because an empty chain column can't tell a missing chain from an
        // empty one.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("chain");
        QTest::addColumn<bool>("hasChain");
        QTest::newRow("NSMutableArray") << "NSMutableArray" << QStringList{"NSMutableArray", "NSArray", "NSObject"} << true;
        // The lookup takes the name with its module prefix, but the chain starts with the bare
        // name. The bare name finds nothing, as a later row shows.
        QTest::newRow("prefixed layout model") << "Notability.NoteDocumentPaperLayoutModel"
                                               << QStringList{"NoteDocumentPaperLayoutModel", "NSObject"} << true;
        QTest::newRow("InkedSpatialHash") << "InkedSpatialHash" << QStringList{} << false;
        QTest::newRow("not in the table") << "NSSet" << QStringList{} << false;
        QTest::newRow("without the prefix") << "NoteDocumentPaperLayoutModel" << QStringList{} << false;
        QTest::newRow("other case") << "nsmutablearray" << QStringList{} << false;
    }

    void lookups()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, chain);
        QFETCH(bool, hasChain);
        const notability::ClassChain found = notability::classChain(name);
        QCOMPARE(found.has_value(), hasChain);
        if (found)
            QCOMPARE(QStringList(found->begin(), found->end()), chain);
    }

    // One object of every class, nested the way the session writer nests them, passes the check;
    // the check's own table is written from Notability's archives, not from ours.
    void everyClassPassesTheCheck()
    {
        // The count is fixed here and again for "top" below, so a class added to or taken from the
        // table has to be entered in both places.
        QCOMPARE(notability::knownClasses().size(), 21);
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        plist::Entries top;
        QStringList names = notability::knownClasses().keys();
        // Sorting fixes the order in which objects enter the archive, whatever order the table
        // hands out its keys.
        names.sort();
        for (const QString &name : names) {
            // The members are made inside the callback because the check reports a member made
            // before its object. Each object also asks for its own integer, since one integer used
            // by two members is an error too.
            top.emplace_back(name, builder.object(name, notability::classChain(name), [&] {
                return plist::Entries{{QStringLiteral("name"), builder.stringRef(name)},
                                      {QStringLiteral("count"), builder.integerRef(1)}};
            }));
        }
        const QJsonObject checked = checkArchive(plist::archive(builder, top));
        QCOMPARE(checked.value(QStringLiteral("errors")).toArray(), QJsonArray());
        // An empty error list alone could also come from a reply without content. Finding all 21
        // objects under "top" shows that the archive was really read.
        QCOMPARE(checked.value(QStringLiteral("top")).toObject().size(), 21);
    }

    // The check finds each fault it looks for.
    void checkFindsFaults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("chain") << 0 << "class 'NSDate'";
        QTest::newRow("$class not last") << 1 << "$class is not the last member";
        QTest::newRow("string twice") << 2 << "string 'twice'";
        QTest::newRow("member made before") << 3 << "refers back";
        QTest::newRow("integer shared") << 4 << "used 2 times";
        QTest::newRow("class before members") << 5 << "before the members";
        QTest::newRow("class not right after") << 6 << "not right after";
    }

    void checkFindsFaults()
    {
        // The number picks the case below, and the text is only a part of the message expected.
        // Each case must cause exactly one error, so a fault has to be built without setting off
        // another check.
        QFETCH(int, fault);
        QFETCH(QString, error);
        plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
        const QString date = QStringLiteral("NSDate");
        plist::Element root;
        switch (fault) {
        case 0:
            root = builder.object(date, std::vector<QString>{date}, [] { return plist::Entries{}; });
            break;
        case 1:
            root = builder.object(date, notability::classChain(date), [] { return plist::Entries{}; });
            // In a fresh builder the first object made sits at index 1. Its $class entry is
            // already in place when object() returns, so the appended "late" entry comes after it.
            builder.objects[1].dictionary.emplace_back(QStringLiteral("late"), plist::integer(1));
            break;
        case 2:
            root = builder.stringRef(QStringLiteral("twice"));
            // add() puts in a second copy of a string that stringRef() has already stored.
            builder.add(plist::string(QStringLiteral("twice")));
            break;
        case 3: {
            // The integer is made first and so gets a lower index than the object that holds it,
            // which makes the member's reference point backwards.
            const plist::Element number = builder.integerRef(1);
            root = builder.object(date, notability::classChain(date), [&] {
                return plist::Entries{{QStringLiteral("n"), number}};
            });
            break;
        }
        case 4:
            root = builder.object(date, notability::classChain(date), [&] {
                const plist::Element number = builder.integerRef(1);
                return plist::Entries{{QStringLiteral("a"), number}, {QStringLiteral("b"), number}};
            });
            break;
        case 5: {
            // Asking for the class first stores it ahead of the object and its integer, so $class
            // points to an entry before the members.
            builder.classRef(date, notability::classChain(date));
            root = builder.object(date, notability::classChain(date), [&] {
                return plist::Entries{{QStringLiteral("n"), builder.integerRef(1)}};
            });
            break;
        }
        case 6:
            root = builder.object(date, notability::classChain(date), [&] {
                return plist::Entries{{QStringLiteral("n"), builder.integerRef(1)}};
            });
            // Before the insertion the object is at 1, its integer at 2 and its class at 3. The
            // extra integer takes index 2 and moves the class to 4, so $class, the last entry, is
            // set to 4. The member still refers to 2, which leaves index 3 between it and the
            // class.
            builder.objects.insert(builder.objects.begin() + 2, plist::integer(5));
            builder.objects[1].dictionary.back().second = plist::uid(4);
            break;
        }
        const QStringList errors = errorsOf(plist::archive(builder, {{QStringLiteral("root"), root}}));
        QVERIFY2(errors.size() == 1 && errors.at(0).contains(error), qPrintable(errors.join(u'\n')));
    }
};

VELM_TEST_APPLESS_MAIN(TestClasses)

#include "tst_classes.moc"

} // namespace tst_classes
