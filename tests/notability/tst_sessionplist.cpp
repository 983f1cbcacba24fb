// Session.plist and metadata.plist as Python's plistlib reads them: the objects in their places,
// every member in its order, the fixed values, the paper texts and the order of the UUIDs.
#include "notability/sessionplist.h"
#include "plistfixture.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_sessionplist {

namespace notability = velm::notability;
using namespace velm::testing::plist;

namespace {

// Sixteen bytes, zero but for the last, which is n. uuidsInTheirOrder compares them with what the
// n-th call of countingUuids left in the archive, so uuidBytes(5) is the fifth UUID drawn. n has
// to fit in one byte.
QByteArray uuidBytes(int n)
{
    return QByteArray(15, '\0') + char(n);
}

notability::ExportInput inputOf()
{
    notability::ExportInput input;
    input.title = QStringLiteral("Lecture");
    // The 250 and 500 ms leave a quarter and a half second, fractions a double holds exactly, so
    // the tests can compare NS.time for equality: 1'700'000'000.25 - 978'307'200 is
    // 721'692'800.25.
    input.created = QDateTime::fromMSecsSinceEpoch(1'700'000'000'250, Qt::UTC);
    input.modified = QDateTime::fromMSecsSinceEpoch(1'700'000'360'500, Qt::UTC);
    return input;
}

// One ruled page of 612 by 792 points, an upright US Letter sheet, run through the real layoutOf
// instead of a Layout filled in by hand. sessionBeginsInItsOrder finds the results in the archive
// as "portrait", "letter" and a "Lines:" style.
notability::Layout letterLayout()
{
    velm::paper::Paper paper;
    paper.templateName = QStringLiteral("ruled");
    velm::paper::PaperPage page;
    page.size = QSizeF(612, 792);
    paper.pages.push_back(page);
    return notability::layoutOf(paper);
}

// Four points one unit apart in both directions, starting at x; a different x gives a different
// curve.
notability::Curve curveOf(double x)
{
    notability::Curve curve;
    curve.points = {{x, 1}, {x + 1, 2}, {x + 2, 3}, {x + 3, 4}};
    return curve;
}

// Pictures made here differ in x alone. They share one path, so a test that has to tell them apart
// goes by their UUIDs.
notability::Image imageAt(double x)
{
    notability::Image image;
    image.path = QStringLiteral("Images/Image 1.png");
    image.x = x;
    image.width = 10;
    image.height = 10;
    return image;
}

// plistlib's $objects, each named: a string's text, "class X" for a class dictionary, an
// archived object's class, "int n" for a number.
QStringList objectLabels(const QByteArray &bytes)
{
    // An object's index in this array is the UID by which the other objects refer to it. The
    // labels keep that index, one per object, which lets a test read labels.at(27) as object 27.
    const QJsonArray objects =
        plistlibReading(bytes).toObject().value("dict").toObject().value("$objects").toArray();
    QStringList labels;
    for (const QJsonValue &value : objects) {
        const QJsonObject o = value.toObject();
        if (o.contains("str")) {
            labels << o.value("str").toString();
        } else if (o.contains("int")) {
            labels << QStringLiteral("int ") + o.value("int").toString();
        } else if (o.contains("dict")) {
            const QJsonObject d = o.value("dict").toObject();
            // A class dictionary is the end of the chain and names itself. The other dictionaries
            // are archived objects, which carry a reference to their class and have to be followed
            // one step further.
            if (d.contains("$classname")) {
                labels << QStringLiteral("class ") + d.value("$classname").toObject().value("str").toString();
            } else {
                // "$class" is a UID into the same array: an NSDate at 2 with its class dictionary
                // at 3 has uid 3 here, and the label is the "$classname" found there.
                const int at = d.value("$class").toObject().value("uid").toInt();
                labels << objects.at(at).toObject().value("dict").toObject().value("$classname").toObject().value("str").toString();
            }
        } else {
            // An unknown kind still takes a label, or the labels after it would slip by one
            // against the UIDs.
            labels << QStringLiteral("?");
        }
    }
    return labels;
}

// The resolved form holds members as an array of [key, value] pairs. A QJsonObject sorts its keys
// and would lose the archive's order, which is what the callers compare.
QStringList memberKeys(const QJsonValue &object)
{
    QStringList keys;
    for (const QJsonValue &m : object.toObject().value("members").toArray())
        keys << m.toArray().at(0).toString();
    return keys;
}

QString className(const QJsonValue &object)
{
    return object.toObject().value("class").toString();
}

QJsonValue emptyMutableArray()
{
    // The explicit QJsonValue keeps the pair nested. Braces around a lone QJsonArray may be taken
    // as a copy of it, and the list of members would then be the pair itself, one level short.
    return QJsonObject{{"class", "NSMutableArray"}, {"members", QJsonArray{QJsonValue(QJsonArray{"NS.objects", QJsonArray{}})}}};
}

// The resolved root of an archive that keeps Notability's rules.
QJsonValue sessionRoot(const QByteArray &bytes)
{
    const QJsonObject checked = checkArchive(bytes);
    const QJsonArray errors = checked.value("errors").toArray();
    // qFail called from a helper marks the running test as failed but does not leave it. The root
    // is returned all the same, and the caller's comparisons go on and may add failures of their
    // own.
    if (!errors.isEmpty())
        QTest::qFail(QJsonDocument(errors).toJson().constData(), __FILE__, __LINE__);
    return checked.value("top").toObject().value("$0");
}

// A session without curves or pictures. Its UUID generator is an empty std::function, which throws
// when called, so the tests built on this also show that such a session draws no UUID.
QByteArray emptySession(const notability::Layout &layout, const QString &text = QString())
{
    return notability::sessionPlist(inputOf(), QStringLiteral("Lecture"), layout, {}, {}, text, {});
}

} // namespace

// Qt Test runs the private slots as tests and feeds paperTexts from paperTexts_data. Each test
// builds its own bytes, so none depends on another having run. Tests about values and member order
// read the resolved root; tests about places and sharing read the raw "$objects", since resolving
// replaces the UIDs with what they point to.
class TestSessionPlist : public QObject {
    Q_OBJECT

private slots:
    void sessionBeginsInItsOrder()
    {
        int calls = 0;
        const QByteArray bytes = notability::sessionPlist(inputOf(), QStringLiteral("Lecture"), letterLayout(),
                                                          {curveOf(1)}, {imageAt(5)}, QStringLiteral("typed"),
                                                          countingUuids(calls));
        const QStringList labels = objectLabels(bytes);
        // An object comes before the strings its members bring in, and its class dictionary after
        // them: GLModel.PaperAttributes is object 10, its five texts are 11 to 15 and its class is
        // 16. A class is written once, so the NSMutableArray at 23 has no class behind it; it uses
        // the one at 18.
        QCOMPARE(labels.mid(0, 27),
                 (QStringList{"$null", "NoteTakingSession", "unsortedNotesKey", "14.12.3", "en_US", "NBCPEventManager",
                              "class NBCPEventManager", "Lecture", "", "Notability.NoteDocumentPaperLayoutModel",
                              "GLModel.PaperAttributes", "Legacy:13", "portrait", "letter", "staticWidth",
                              "Lines:false:true:0.3333333", "class GLModel.PaperAttributes", "NSMutableArray",
                              "class NSMutableArray", "class Notability.NoteDocumentPaperLayoutModel",
                              "FormattedString", "NSArray", "class NSArray", "NSMutableArray", "NBReflowStateLocked",
                              "Letter", "class NBReflowStateLocked"}));
        // The first picture follows straight after the reflow state. What lies between here and
        // the last four labels is left to the other tests.
        QCOMPARE(labels.at(27), QStringLiteral("ImageMediaObject"));
        // The outer objects close last. The creation date is a member of the session that comes
        // after "richText", so its objects stand between the class of FormattedString and that of
        // the session.
        QCOMPARE(labels.mid(labels.size() - 4),
                 (QStringList{"class FormattedString", "NSDate", "class NSDate", "class NoteTakingSession"}));
        QCOMPARE(plistutilComplaint(bytes), QString());
    }

    void sessionMembers()
    {
        const QJsonValue root = sessionRoot(emptySession(letterLayout(), QStringLiteral("typed")));
        QCOMPARE(className(root), QStringLiteral("NoteTakingSession"));
        // The whole list is compared, so a member added, dropped or moved fails here even when its
        // value is right.
        QCOMPARE(memberKeys(root),
                 (QStringList{"subject", "NBNoteTakingSessionBundleVersionNumberKey",
                              "NBNoteTakingSessionHandwritingLanguageKey", "contentPlaybackEventManager",
                              "NBPaperMinorVersionNumber", "NBNoteTakingSessionLastUsedFontKey",
                              "NBNoteTakingSessionMinorVersionNumberKey", "packagePath", "tags",
                              "NBNoteTakingSessionIsHighlighterBehindTextKey", "sessionFormatVersion",
                              "NBNoteTakingSessionDocumentPaperLayoutModelKey",
                              "NBNoteTakingSessionAllowHighlighterConversionKey", "NBPaperMajorVersionNumber",
                              "richText", "isReadOnly", "creationDate", "name"}));
        // A member that refers to object 0 resolves to the text "$null", which is how an unset
        // font shows up in this form.
        QCOMPARE(resolvedMember(root, "NBNoteTakingSessionLastUsedFontKey"), str("$null"));
        QCOMPARE(resolvedMember(root, "sessionFormatVersion"), integer(9));
        QCOMPARE(resolvedMember(root, "NBPaperMajorVersionNumber"), integer(3));
        QCOMPARE(resolvedMember(root, "NBNoteTakingSessionIsHighlighterBehindTextKey"), QJsonValue(true));
        // No tags means an empty string, neither "$null" nor an empty array.
        QCOMPARE(resolvedMember(root, "tags"), str(""));
        QCOMPARE(resolvedMember(root, "name"), str("Lecture"));
        // NS.time counts seconds from 2001-01-01 UTC, which is 978'307'200 seconds after the Unix
        // epoch.
        QCOMPARE(resolvedMember(resolvedMember(root, "creationDate"), "NS.time"), real(1'700'000'000.25 - 978'307'200.0));
        const QJsonValue events = resolvedMember(root, "contentPlaybackEventManager");
        QCOMPARE(memberKeys(events),
                 (QStringList{"NBCPTimeManagerSOAEventUUIDsKey", "NBCPTimeManagerSOATimestampsKey",
                              "NBCPTimeManagerSOANumEventsKey", "NBCPTimeManagerSOARecordingIDsKey",
                              "NBCPTimeManagerSOADurationsKey"}));
        QCOMPARE(resolvedMember(events, "NBCPTimeManagerSOATimestampsKey"), data({}));

        const QJsonValue model = resolvedMember(root, "NBNoteTakingSessionDocumentPaperLayoutModelKey");
        QCOMPARE(resolvedMember(model, "pageLayoutArray"), emptyMutableArray());
        const QJsonValue attributes = resolvedMember(model, "documentPaperAttributes");
        QCOMPARE(memberKeys(attributes), (QStringList{"paperIdentifier", "drawRotatedForOrientation", "paperOrientation",
                                                      "paperSize", "paperSizingBehavior", "alignsTextToLines",
                                                      "lineStyle2"}));

        const QJsonValue rich = resolvedMember(root, "richText");
        QCOMPARE(memberKeys(rich), (QStringList{"formatVersion", "formattedStringTextAlignmentKey", "pdfFiles",
                                                "pageLayoutArray", "reflowState", "didBecomeReflowable", "mediaObjects",
                                                "Handwriting Overlay", "NBAttributedBackingString", "attributedString",
                                                "recordingTimestampString"}));
        QCOMPARE(resolvedMember(rich, "formatVersion"), integer(5));
        QCOMPARE(className(resolvedMember(rich, "pdfFiles")), QStringLiteral("NSArray"));
        QCOMPARE(resolvedMember(resolvedMember(rich, "reflowState"), "pageWidthInDocumentCoordsKey"), real(593.3302612304688));
        // NS.objects runs parallel to NS.keys. The text is the dictionary's first value and the
        // style runs are its second, hence at(0) here and at(1) in anEmptyNote.
        const QJsonValue stringKey = resolvedMember(resolvedMember(rich, "attributedString"), "NS.objects").toArray().at(0);
        QCOMPARE(stringKey, str("typed"));
        const QJsonValue backing = resolvedMember(rich, "NBAttributedBackingString");
        QCOMPARE(memberKeys(backing),
                 (QStringList{"NBAttributedBackingStringCodingKey", "NBAttributedLayoutStringCodingKey"}));
        // The recording text stays empty although the note has the text "typed". It is a mutable
        // string, so it resolves to an object with empty NS.bytes and not to a plain "".
        const QJsonValue recording = resolvedMember(rich, "recordingTimestampString");
        QCOMPARE(resolvedMember(recording, "NS.objects").toArray().at(0),
                 QJsonValue(QJsonObject{{"class", "NSMutableString"},
                                        {"members", QJsonArray{QJsonValue(QJsonArray{"NS.bytes", data({})})}}}));
    }

    void anEmptyNote()
    {
        const QJsonValue rich = resolvedMember(sessionRoot(emptySession(letterLayout())), "richText");
        // With no picture the array is still there, and it is an NSArray, unlike the
        // NSMutableArray that emptyMutableArray describes.
        QCOMPARE(resolvedMember(rich, "mediaObjects"),
                 QJsonValue(QJsonObject{{"class", "NSArray"}, {"members", QJsonArray{QJsonValue(QJsonArray{"NS.objects", QJsonArray{}})}}}));
        const QJsonValue ink = resolvedMember(resolvedMember(rich, "Handwriting Overlay"), "SpatialHash");
        QCOMPARE(className(ink), QStringLiteral("InkedSpatialHash"));
        // No ink does not drop the overlay: the hash is written with zero counts and empty data,
        // so a reader finds its members in either case.
        QCOMPARE(resolvedMember(ink, "numcurves"), integer(0));
        QCOMPARE(resolvedMember(ink, "numpoints"), integer(0));
        QCOMPARE(resolvedMember(ink, "curvespoints"), data({}));
        QCOMPARE(resolvedMember(ink, "options"), data({}));
        // No text: the shared empty string and no style run.
        const QJsonArray attributed = resolvedMember(resolvedMember(rich, "attributedString"), "NS.objects").toArray();
        QCOMPARE(attributed.at(0), str(""));
        QCOMPARE(attributed.at(1), emptyMutableArray());
        // The layout copy of the text is built as a mutable string and the one under
        // "attributedString" as a shared string. The same empty text therefore resolves to an
        // object here and to "" above.
        const QJsonValue backing = resolvedMember(resolvedMember(rich, "NBAttributedBackingString"), "NBAttributedLayoutStringCodingKey");
        QCOMPARE(resolvedMember(backing, "NS.objects").toArray().at(0),
                 QJsonValue(QJsonObject{{"class", "NSMutableString"},
                                        {"members", QJsonArray{QJsonValue(QJsonArray{"NS.bytes", data({})})}}}));
    }

    void paperTexts_data()
    {
        QTest::addColumn<std::optional<QString>>("paperSize");
        QTest::addColumn<QString>("device");
        QTest::newRow("a3") << std::optional<QString>("a3") << "A3";
        QTest::newRow("b5") << std::optional<QString>("b5") << "B5";
        QTest::newRow("letter") << std::optional<QString>("letter") << "Letter";
        QTest::newRow("legal") << std::optional<QString>("legal") << "Legal";
        QTest::newRow("tabloid") << std::optional<QString>("tabloid") << "Tabloid";
        // The empty optional stands for a layout that names no size; "A4" is then the fallback of
        // the writer, not a value passed in.
        QTest::newRow("unset") << std::optional<QString>() << "A4";
    }

    // Unset layout texts fall back to Notability's own defaults.
    void paperTexts()
    {
        QFETCH(std::optional<QString>, paperSize);
        QFETCH(QString, device);
        // All other fields of the layout stay as constructed, so the identifier, orientation and
        // line style compared below are the fallbacks in each row.
        notability::Layout layout;
        layout.paperSize = paperSize;
        const QJsonValue root = sessionRoot(emptySession(layout));
        QCOMPARE(resolvedMember(resolvedMember(resolvedMember(root, "richText"), "reflowState"), "nativeLayoutDeviceStringKey"), str(device));
        const QJsonValue attributes =
            resolvedMember(resolvedMember(root, "NBNoteTakingSessionDocumentPaperLayoutModelKey"), "documentPaperAttributes");
        QCOMPARE(resolvedMember(attributes, "paperIdentifier"), str("Legacy:13"));
        QCOMPARE(resolvedMember(attributes, "paperOrientation"), str("portrait"));
        // The same size is written in two spellings: "b5" in the paper attributes and "B5" as the
        // device of the reflow state. Unset gives "a4" and "A4".
        QCOMPARE(resolvedMember(attributes, "paperSize"), str(paperSize.value_or("a4")));
        QCOMPARE(resolvedMember(attributes, "lineStyle2"), str("None:false:true:0"));
    }

    // Two per picture (its object's, then its assets id), then one per curve.
    void uuidsInTheirOrder()
    {
        int calls = 0;
        const QByteArray bytes = notability::sessionPlist(inputOf(), QStringLiteral("Lecture"), letterLayout(),
                                                          {curveOf(1), curveOf(2), curveOf(3)}, {imageAt(5), imageAt(6)},
                                                          QString(), countingUuids(calls));
        // Two pictures take two each and three curves one each: 2 * 2 + 3 = 7. A further draw
        // anywhere would shift the UUIDs after it.
        QCOMPARE(calls, 7);
        const QJsonValue rich = resolvedMember(sessionRoot(bytes), "richText");
        const QJsonArray media = resolvedMember(resolvedMember(rich, "mediaObjects"), "NS.objects").toArray();
        QCOMPARE(media.size(), 2);
        for (int i = 0; i < 2; ++i) {
            // Picture 0 has UUIDs 1 and 2, picture 1 has 3 and 4. The first of each pair is stored
            // as 16 raw bytes, the second as upper-case text without braces.
            QCOMPARE(resolvedMember(resolvedMember(media.at(i), "UUID"), "NS.uuidbytes"), data(uuidBytes(2 * i + 1)));
            QCOMPARE(resolvedMember(resolvedMember(media.at(i), "assetsIdKey"), "NS.bytes"),
                     data(QUuid::fromRfc4122(uuidBytes(2 * i + 2)).toString(QUuid::WithoutBraces).toUpper().toLatin1()));
        }
        const QJsonValue ink = resolvedMember(resolvedMember(rich, "Handwriting Overlay"), "SpatialHash");
        // The curves' UUIDs lie end to end in one block of 48 bytes, 16 for each curve, in the
        // order of the curves.
        QCOMPARE(resolvedMember(ink, "curveUUIDs"), data(uuidBytes(5) + uuidBytes(6) + uuidBytes(7)));
        QCOMPARE(resolvedMember(ink, "numcurves"), integer(3));
    }

    void metadataObjects()
    {
        const QUuid note = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}"));
        // The generator is never called: an empty one would throw.
        const QByteArray bytes = notability::metadataPlist(inputOf(), QStringLiteral("Lecture"), note, {});
        // These labels are the key to the uid numbers below: 2 and 4 are the creation and
        // modification dates, 12 the array, 14 the title, 15 the UUID text, 16 the subject and 17
        // the empty tags.
        QCOMPARE(objectLabels(bytes),
                 (QStringList{"$null", "SessionInfo", "NSDate", "class NSDate", "NSDate", "NSMutableDictionary",
                              "int 1", "int 2", "int 16", "int 8", "int 4", "class NSMutableDictionary", "NSArray",
                              "class NSArray", "Lecture", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", "unsortedNotesKey",
                              "", "class SessionInfo"}));
        const QJsonObject root = plistlibReading(bytes).toObject().value("dict").toObject();
        QCOMPARE(root.value("$archiver"), str("NSKeyedArchiver"));
        QCOMPARE(root.value("$top"), dict({{"root", uid(1)}}));
        // The raw objects are read here, not the resolved ones, because the test is about which
        // members point to the same object.
        const QJsonArray objects = root.value("$objects").toArray();
        const QJsonObject info = objects.at(1).toObject().value("dict").toObject();
        // Eleven members and "$class".
        QCOMPARE(info.keys().size(), 12);
        QCOMPARE(info.value("uuidKey"), uid(15));
        QCOMPARE(info.value("associatedProductsKey"), uid(12));
        QCOMPARE(info.value("galleryPublishHistoryKey"), uid(12));
        QCOMPARE(info.value("notePackagePath"), uid(14));
        QCOMPARE(info.value("noteName"), uid(14));
        QCOMPARE(info.value("noteSubject"), uid(16));
        QCOMPARE(info.value("noteTags"), uid(17));
        QCOMPARE(info.value("noteCreationDateKey"), uid(2));
        QCOMPARE(info.value("noteModifiedDateKey"), uid(4));
        QCOMPARE(info.value("noteLastChangeDatePerTypeKey"), uid(5));
        QCOMPARE(info.value("noteHasRecordingKey"), QJsonValue(false));
        const QJsonObject changes = objects.at(5).toObject().value("dict").toObject();
        // The five keys are number objects holding 1, 2, 16, 8 and 4, in that order and not
        // sorted. All five values point to object 4, the modification date, instead of to copies
        // of it.
        QCOMPARE(changes.value("NS.keys"), (QJsonArray{uid(6), uid(7), uid(8), uid(9), uid(10)}));
        QCOMPARE(changes.value("NS.objects"), (QJsonArray{uid(4), uid(4), uid(4), uid(4), uid(4)}));
        QCOMPARE(objects.at(4).toObject().value("dict").toObject().value("NS.time"),
                 real(1'700'000'360.5 - 978'307'200.0));
        QCOMPARE(plistutilComplaint(bytes), QString());

        // The session's root is keyed "$0".
        const QJsonObject session = plistlibReading(emptySession(letterLayout())).toObject().value("dict").toObject();
        QCOMPARE(session.value("$archiver"), str("GLKeyedArchiver"));
        QCOMPARE(session.value("$top"), dict({{"$0", uid(1)}}));
        QCOMPARE(session.value("$version"), integer(100000));
    }

    // Equal strings are stored once. A title equal to the subject text therefore leaves 18 objects
    // where metadataObjects has 19, and the name, the package path and the subject share one UID.
    // The null QUuid still gives a text of its own.
    void aNoteNamedLikeItsSubject()
    {
        const QByteArray bytes = notability::metadataPlist(inputOf(), QStringLiteral("unsortedNotesKey"), QUuid(), {});
        const QStringList labels = objectLabels(bytes);
        QCOMPARE(labels.size(), 18);
        const QJsonObject info = plistlibReading(bytes)
                                     .toObject().value("dict").toObject().value("$objects").toArray().at(1)
                                     .toObject().value("dict").toObject();
        QCOMPARE(info.value("noteName"), info.value("noteSubject"));
        QCOMPARE(info.value("notePackagePath"), info.value("noteSubject"));
    }
};

VELM_TEST_GUILESS_MAIN(TestSessionPlist)

#include "tst_sessionplist.moc"

} // namespace tst_sessionplist
