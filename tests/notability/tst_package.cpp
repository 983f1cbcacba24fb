// The .note package read in place: the zip Python's zipfile wrote, the package folder, entries by
// relative path under caps, metadata.plist and the PDFs and recordings.
#include "notability/package.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_package {

namespace notability = velm::notability;
using namespace velm::testing::plist;

namespace {

// Limits the small fixtures fit into. A test that wants a cap to bite copies these and lowers one
// field.
const notability::PackageLimits kLimits{10000, 268435456, 16777216, 262144000};

// Runs the call and returns the failure's text, or a fixed text when nothing was thrown, so that
// both outcomes can be compared as strings. Exceptions other than Failure pass through to the
// test.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const notability::Failure &failure) {
        return QString::fromUtf8(failure.what());
    }
    return QStringLiteral("(no failure)");
}

// Builds a keyed archive whose object table the rows refer to by index: uid(1) is the root, uid(2)
// "Physics", uid(3) "unsortedNotesKey", uid(4) the time 0 as a real and uid(5) the time 100 as an
// integer. Changing the order of the array changes what the rows mean. topKey is the name under
// which the archive points to the root.
QByteArray metadataBytes(const QJsonValue &root, const QString &topKey = QStringLiteral("root"))
{
    return keyedArchive(QJsonArray{str("$null"), root, str("Physics"), str("unsortedNotesKey"),
                                   dict({{"NS.time", real(0)}}), dict({{"NS.time", integer(100)}})},
                        {{topKey, uid(1)}});
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Gives each zip its own name, p1.note, p2.note and so on, so a later one does not overwrite a
    // file another test still reads.
    int made = 0;

    // Writes the entries to a new file in the shared folder and returns its path. The file lasts
    // as long as the test object. Pass stored as true when the test must find an entry's bytes
    // unchanged in the file.
    QString zipOf(const QJsonArray &entries, bool stored = false)
    {
        const QString path = dir.filePath(QStringLiteral("p%1.note").arg(++made));
        writeZip(path, entries, stored);
        return path;
    }

private slots:
    void theSessionPlistChoosesTheFolder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("folder"); // or the failure
        QTest::newRow("top level") << QStringList{"Session.plist"} << "";
        QTest::newRow("one folder") << QStringList{"N/x", "N/Session.plist"} << "N/";
        // The session file may lie at the top or one folder down; at two folders it no longer
        // counts.
        QTest::newRow("two folders deep") << QStringList{"Notes/My Note/Session.plist"} << "no Session.plist";
        QTest::newRow("lower case") << QStringList{"N/session.plist"} << "no Session.plist";
        // A name ending in a slash is a folder entry, so it does not stand for the session file.
        QTest::newRow("only a folder") << QStringList{"N/Session.plist/"} << "no Session.plist";
        // The shorter path wins although it is listed second, so length comes before order.
        QTest::newRow("shorter wins") << QStringList{"Folder/Session.plist", "Session.plist"} << "";
        // Both paths are 16 characters long, so the one listed first decides.
        QTest::newRow("first of equal length") << QStringList{"AB/Session.plist", "CD/Session.plist"} << "AB/";
        QTest::newRow("no entries") << QStringList{} << "no Session.plist";
    }

    void theSessionPlistChoosesTheFolder()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, folder);
        QJsonArray entries;
        for (const QString &name : names)
            entries.append(zipEntry(name));
        const QString path = zipOf(entries);
        QString found;
        const QString failure = failureOf([&] { found = notability::ZipPackage::open(path, kLimits).folder; });
        // One column holds either the folder or the failure text, so the failure is compared
        // whenever there was one.
        QCOMPARE(failure == u"(no failure)" ? found : failure, folder);
    }

    void zipsTheReaderRefuses()
    {
        QFile text(dir.filePath(QStringLiteral("text.note")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // A hundred bytes is more than the 22 an empty zip needs, so the file is not merely too
        // short to be one.
        text.write(QByteArray(100, 'x'));
        text.close();
        QCOMPARE(failureOf([&] { notability::ZipPackage::open(text.fileName(), kLimits); }),
                 QStringLiteral("not a zip this importer can read: not a zip"));
        const QString two = zipOf({zipEntry("Session.plist"), zipEntry("a")});
        notability::PackageLimits one = kLimits;
        // Two entries against a cap of one: the refusal comes from open itself, before any entry
        // is asked for.
        one.maxEntries = 1;
        QCOMPARE(failureOf([&] { notability::ZipPackage::open(two, one); }),
                 QStringLiteral("not a zip this importer can read: too many entries"));
    }

    void find_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("entry"); // empty: nothing
        QTest::newRow("plain") << "Images/a.png"
                               << "N/Images/a.png";
        QTest::newRow("backslash") << "Images\\a.png"
                                   << "N/Images/a.png";
        // A leading backslash is accepted, unlike the leading slash further down, which finds
        // nothing.
        QTest::newRow("leading backslash") << "\\Images\\a.png"
                                           << "N/Images/a.png";
        QTest::newRow("doubled slash") << "Images//a.png"
                                       << "N/Images/a.png";
        QTest::newRow("hidden folder") << ".hidden/x"
                                       << "N/.hidden/x";
        // The zip does hold an "x" at its top level, next to the folder N/. Finding nothing shows
        // that a path cannot climb out of the package folder.
        QTest::newRow("dot dot") << "../x"
                                 << "";
        QTest::newRow("dot") << "a/./x"
                             << "";
        // This would resolve to an entry that exists, yet a dot dot anywhere makes the path find
        // nothing.
        QTest::newRow("dot dot inside") << "Images/../Images/a.png"
                                        << "";
        QTest::newRow("leading slash") << "/Images/a.png"
                                       << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only slashes") << "//"
                                      << "";
        QTest::newRow("other case") << "images/a.png"
                                    << "";
        // The zip has an "N/Images/" entry, but find answers with files, not folders.
        QTest::newRow("a folder") << "Images"
                                  << "";
    }

    void find()
    {
        QFETCH(QString, path);
        QFETCH(QString, entry);
        // Built for the first row and shared by the later ones. This works because the temporary
        // folder belongs to the test object, which outlives all the rows.
        static QString zip;
        if (zip.isEmpty())
            zip = zipOf({zipEntry("N/Session.plist"), zipEntry("N/Images/"), zipEntry("N/Images/a.png"),
                         zipEntry("N/.hidden/x"), zipEntry("x")});
        const notability::ZipPackage package = notability::ZipPackage::open(zip, kLimits);
        const std::optional<velm::zip::Entry> found = package.find(path);
        QCOMPARE(found ? found->name : QString(), entry);
    }

    void readHoldsTheCap()
    {
        const QByteArray bytes(300, 'b');
        const QString path = zipOf({zipEntry("Session.plist"), zipEntry("Images/a.png", bytes)});
        const notability::ZipPackage package = notability::ZipPackage::open(path, kLimits);
        // The cap is inclusive: the 300-byte entry is refused at 299 and read at 300.
        QCOMPARE(failureOf([&] { package.read(QStringLiteral("Images/a.png"), 299); }),
                 QStringLiteral("Images/a.png is too large"));
        QCOMPARE(package.read(QStringLiteral("Images/a.png"), 300), bytes);
        // A missing entry is not a failure: read returns an empty optional and throws nothing.
        QCOMPARE(failureOf([&] { QVERIFY(!package.read(QStringLiteral("Images/b.png"), 300)); }),
                 QStringLiteral("(no failure)"));
    }

    void aDamagedEntrySaysSo()
    {
        const QByteArray bytes("a picture that is not one");
        // Stored without compression, so the entry's bytes can be searched for in the file.
        const QString path = zipOf({zipEntry("Session.plist"), zipEntry("Images/a.png", bytes)}, true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray all = file.readAll();
        const qsizetype at = all.indexOf(bytes);
        QVERIFY(at > 0);
        // One letter changes and the length stays, so the zip's offsets and sizes still hold and
        // the checksum alone disagrees.
        all[at] = 'A';
        // readAll left the position at the end; without the seek the write would append a second
        // copy instead of replacing the first.
        file.seek(0);
        file.write(all);
        file.close();
        // Opening still succeeds, since the damage shows up only when the entry is read.
        const notability::ZipPackage package = notability::ZipPackage::open(path, kLimits);
        QCOMPARE(failureOf([&] { package.read(QStringLiteral("Images/a.png"), 1000); }),
                 QStringLiteral("Images/a.png is damaged: checksum"));
    }

    void metadata_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: no metadata.plist
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<double>("created"); // NaN: absent
        QTest::addColumn<double>("modified");
        // NaN marks an absent date because 0.0 is a date the rows really use.
        const double none = std::numeric_limits<double>::quiet_NaN();
        const QJsonValue full = dict({{"noteName", uid(2)},
                                      {"noteSubject", uid(3)},
                                      {"noteCreationDateKey", uid(4)},
                                      {"noteModifiedDateKey", uid(5)}});
        QTest::newRow("none") << QByteArray() << false << "" << "" << none << none;
        QTest::newRow("full") << metadataBytes(full) << true << "Physics" << "unsortedNotesKey" << 0.0 << 100.0;
        // The name "$0" is accepted for the root when the archive has no "root".
        QTest::newRow("only $0") << metadataBytes(full, "$0") << true << "Physics" << "unsortedNotesKey" << 0.0 << 100.0;
        // The name points to a date and the date to a string. Each value of the wrong kind is left
        // out, while the metadata as a whole is still present.
        QTest::newRow("other kinds") << metadataBytes(dict({{"noteName", uid(4)}, {"noteCreationDateKey", uid(2)}}))
                                     << true << "" << "" << none << none;
        QTest::newRow("root not a dictionary") << metadataBytes(str("root")) << true << "" << "" << none << none;
        // A readable archive without either root name counts as no metadata, just like bytes that
        // cannot be parsed. Neither case throws.
        QTest::newRow("no root") << metadataBytes(full, "other") << false << "" << "" << none << none;
        QTest::newRow("not a keyed archive") << QByteArray("not a list") << false << "" << "" << none << none;
    }

    void metadata()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, present);
        QFETCH(QString, name);
        QFETCH(QString, subject);
        QFETCH(double, created);
        QFETCH(double, modified);
        QJsonArray entries{QJsonValue(zipEntry("N/Session.plist"))};
        // Empty bytes mean that no metadata.plist is written at all, not that an empty one is.
        if (!bytes.isEmpty())
            entries.append(zipEntry("N/metadata.plist", bytes));
        const notability::ZipPackage package = notability::ZipPackage::open(zipOf(entries), kLimits);
        const std::optional<notability::Metadata> metadata = package.metadata();
        QCOMPARE(bool(metadata), present);
        if (!metadata)
            return;
        // An absent string and an empty one compare the same here, so the rows do not tell them
        // apart.
        QCOMPARE(metadata->name.value_or(QString()), name);
        QCOMPARE(metadata->subject.value_or(QString()), subject);
        QCOMPARE(metadata->created.value_or(none()), created);
        QCOMPARE(metadata->modified.value_or(none()), modified);
    }

    void metadataTooLargeIsAbsent()
    {
        QJsonValue full = dict({{"noteName", uid(2)}});
        notability::PackageLimits small = kLimits;
        // The archive is longer than 10 bytes, so its metadata is absent, not a failure. Reading
        // the same file under the usual limits shows that the cap makes the difference.
        small.maxMetadataBytes = 10;
        const QString path = zipOf({zipEntry("Session.plist"), zipEntry("metadata.plist", metadataBytes(full))});
        QVERIFY(!notability::ZipPackage::open(path, small).metadata());
        QVERIFY(notability::ZipPackage::open(path, kLimits).metadata());
    }

    void mediaPaths()
    {
        // Two of the eight entries are media. The session, library.plist, the hidden file, the
        // image, the PDF outside N/ and the bare folder entry are left out. The paths that remain
        // are relative to the package folder.
        const QString path = zipOf({zipEntry("N/Session.plist"), zipEntry("N/PDFs/a.pdf"),
                                    zipEntry("N/Recordings/library.plist"), zipEntry("N/Recordings/r1.m4a"),
                                    zipEntry("N/PDFs/.hidden"), zipEntry("N/Images/i.png"), zipEntry("Other/PDFs/b.pdf"),
                                    zipEntry("N/PDFs/")});
        QCOMPARE(notability::ZipPackage::open(path, kLimits).mediaPaths(),
                 (QStringList{"PDFs/a.pdf", "Recordings/r1.m4a"}));
    }

    void theSessionMustBeThere()
    {
        QJsonArray entries;
        entries.append(zipEntry("Session.plist"));
        // open refuses a zip without a session, so the entries are cleared after opening to reach
        // the check that session makes for itself.
        notability::ZipPackage package = notability::ZipPackage::open(zipOf(entries), kLimits);
        package.entries.clear();
        QCOMPARE(failureOf([&] { package.session({1, 1, 1, 1}); }), QStringLiteral("no Session.plist"));
    }

private:
    // Takes the place of an empty optional, to match the NaN in the rows; QCOMPARE treats two NaNs
    // as equal.
    static double none() { return std::numeric_limits<double>::quiet_NaN(); }
};

VELM_TEST_GUILESS_MAIN(TestPackage)

#include "tst_package.moc"

} // namespace tst_package
