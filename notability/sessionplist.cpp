/*
 * Builds the two keyed archives of an exported note. Each export function sets up an
 * ArchiveBuilder with a SessionWriter on top, makes the root object whose callback makes the
 * objects below it, and passes the root to plist::archive for the bytes. sessionPlist and
 * sessionPlistFromArrays share sessionWith and differ in how the ink's members are made and in the
 * room given to the output. The order of the calls matters: it decides which UUID from newUuid
 * goes to which object.
 */
#include "notability/sessionplist.h"

#include "notability/curves.h"
#include "notability/sessionwriter.h"

namespace velm::notability {

namespace plist = velm::plist;
using Element = plist::Element;

namespace {

// Shared so that the session and its metadata name the same subject.
const QString kSubject = QStringLiteral("unsortedNotesKey");

// "a4" gives "A4", "letter" gives "Letter": the device Notability laid the note out for.
QString deviceString(const QString &paperSize)
{
    // Only the first letter of a longer name is raised and the rest stays as it is; names of one
    // or two characters are raised whole, and an empty one stays empty.
    if (paperSize.size() > 2)
        return paperSize.left(1).toUpper() + paperSize.mid(1);
    return paperSize.toUpper();
}

// The ink object's members are made where the ink object is, after the pictures' objects.
QByteArray sessionWith(const ExportInput &input, const QString &packageName, const Layout &layout,
                       const std::function<plist::Entries(SessionWriter &)> &inkMembers,
                       const std::vector<Image> &pictures, const QString &text,
                       const std::function<QUuid()> &newUuid, plist::Room room)
{
    // The session names another archiver than metadataPlist does; the two strings aren't
    // interchangeable.
    plist::ArchiveBuilder builder(QStringLiteral("GLKeyedArchiver"));
    SessionWriter writer{builder, newUuid};
    // Settled once, default included, because both the paper attributes and the device string are
    // made from it and have to agree.
    const QString paperSize = layout.paperSize.value_or(QStringLiteral("a4"));

    // This and the lambdas after it make nothing where they are defined. Objects come into being
    // when the root's callback calls them, so the order of the calls counts, not that of the
    // definitions.
    const auto eventManager = [&] {
        return writer.object(QStringLiteral("NBCPEventManager"), [&] {
            // A manager without events: the count of 0 has to match the empty columns beside it.
            return plist::Entries{{QStringLiteral("NBCPTimeManagerSOAEventUUIDsKey"), plist::data({})},
                                  {QStringLiteral("NBCPTimeManagerSOATimestampsKey"), plist::data({})},
                                  {QStringLiteral("NBCPTimeManagerSOANumEventsKey"), plist::integer(0)},
                                  {QStringLiteral("NBCPTimeManagerSOARecordingIDsKey"), plist::data({})},
                                  {QStringLiteral("NBCPTimeManagerSOADurationsKey"), plist::data({})}};
        });
    };
    const auto paperAttributes = [&] {
        return writer.object(QStringLiteral("GLModel.PaperAttributes"), [&] {
            plist::Entries members;
            // The legacy style goes here and the layout's paperStyle under lineStyle2 below; each
            // has its own default, so a layout may set one without the other.
            members.emplace_back(QStringLiteral("paperIdentifier"),
                                 builder.stringRef(layout.legacyStyle.value_or(QStringLiteral("Legacy:13"))));
            members.emplace_back(QStringLiteral("drawRotatedForOrientation"), plist::boolean(true));
            members.emplace_back(QStringLiteral("paperOrientation"),
                                 builder.stringRef(layout.orientation.value_or(QStringLiteral("portrait"))));
            members.emplace_back(QStringLiteral("paperSize"), builder.stringRef(paperSize));
            members.emplace_back(QStringLiteral("paperSizingBehavior"), builder.stringRef(QStringLiteral("staticWidth")));
            members.emplace_back(QStringLiteral("alignsTextToLines"), plist::boolean(true));
            members.emplace_back(QStringLiteral("lineStyle2"),
                                 builder.stringRef(layout.paperStyle.value_or(QStringLiteral("None:false:true:0"))));
            return members;
        });
    };
    const auto layoutModel = [&] {
        return writer.object(QStringLiteral("Notability.NoteDocumentPaperLayoutModel"), [&] {
            plist::Entries members;
            members.emplace_back(QStringLiteral("documentPaperAttributes"), paperAttributes());
            members.emplace_back(QStringLiteral("pageLayoutArray"), writer.array({}, true));
            return members;
        });
    };
    const auto reflowState = [&] {
        return writer.object(QStringLiteral("NBReflowStateLocked"), [&] {
            plist::Entries members;
            // decodeSession takes the page width from this member, and only within 36 to 14400, so
            // a changed constant has to stay in that range to survive a round trip.
            members.emplace_back(QStringLiteral("pageWidthInDocumentCoordsKey"), plist::real(kDocumentPageWidth));
            members.emplace_back(QStringLiteral("nativeLayoutDeviceStringKey"), builder.stringRef(deviceString(paperSize)));
            return members;
        });
    };
    const auto handwriting = [&] {
        return writer.object(QStringLiteral("HandwritingObject"), [&] {
            // inkMembers runs inside the innermost callback, while the hash object is being made.
            // It may run only once, as both callers' versions give up their ink in the call.
            return plist::Entries{
                {QStringLiteral("SpatialHash"),
                 writer.object(QStringLiteral("InkedSpatialHash"), [&] { return inkMembers(writer); })}};
        });
    };
    const auto attributedString = [&] {
        return writer.object(QStringLiteral("NBAttributedString"), [&] {
            plist::Entries members;
            // decodeSession falls back to this copy of the text when attributedString has none.
            members.emplace_back(QStringLiteral("NBAttributedBackingStringCodingKey"), writer.stringDictionary(text, true));
            members.emplace_back(QStringLiteral("NBAttributedLayoutStringCodingKey"), writer.stringDictionary(text, true));
            return members;
        });
    };
    const auto richText = [&] {
        return writer.object(QStringLiteral("FormattedString"), [&] {
            plist::Entries members;
            members.emplace_back(QStringLiteral("formatVersion"), plist::integer(5));
            members.emplace_back(QStringLiteral("formattedStringTextAlignmentKey"), plist::integer(0));
            members.emplace_back(QStringLiteral("pdfFiles"), writer.array({}, false));
            members.emplace_back(QStringLiteral("pageLayoutArray"), writer.array({}, true));
            members.emplace_back(QStringLiteral("reflowState"), reflowState());
            members.emplace_back(QStringLiteral("didBecomeReflowable"), plist::boolean(true));
            // Made one by one in the order of pictures, which is also the order decodeSession
            // lists them in. Each takes two UUIDs, so with two pictures and three curves the
            // pictures get the first four and the curves the next three.
            std::vector<Element> media;
            media.reserve(pictures.size());
            for (const Image &picture : pictures)
                media.push_back(writer.mediaObject(picture));
            members.emplace_back(QStringLiteral("mediaObjects"), writer.array(std::move(media), false));
            // Has to stay after the pictures: made earlier, the curves would draw their UUIDs
            // first and every object's UUID would change for the same sequence.
            members.emplace_back(QStringLiteral("Handwriting Overlay"), handwriting());
            members.emplace_back(QStringLiteral("NBAttributedBackingString"), attributedString());
            // The third copy of the text, after the two in attributedString(), and the one
            // decodeSession reads first. All three come from the same argument and must stay
            // alike.
            members.emplace_back(QStringLiteral("attributedString"), writer.stringDictionary(text, false));
            members.emplace_back(QStringLiteral("recordingTimestampString"), writer.stringDictionary(QString(), true));
            return members;
        });
    };

    // The whole object tree is made during this call, member by member as listed.
    const Element root = writer.object(QStringLiteral("NoteTakingSession"), [&] {
        plist::Entries members;
        members.emplace_back(QStringLiteral("subject"), builder.stringRef(kSubject));
        members.emplace_back(QStringLiteral("NBNoteTakingSessionBundleVersionNumberKey"),
                             builder.stringRef(QStringLiteral("14.12.3")));
        members.emplace_back(QStringLiteral("NBNoteTakingSessionHandwritingLanguageKey"),
                             builder.stringRef(QStringLiteral("en_US")));
        members.emplace_back(QStringLiteral("contentPlaybackEventManager"), eventManager());
        members.emplace_back(QStringLiteral("NBPaperMinorVersionNumber"), plist::integer(0));
        // Index 0 of a keyed archive's object list is its "$null" entry, so no font is recorded.
        members.emplace_back(QStringLiteral("NBNoteTakingSessionLastUsedFontKey"), plist::uid(0));
        members.emplace_back(QStringLiteral("NBNoteTakingSessionMinorVersionNumberKey"), plist::integer(0));
        // The package name serves twice, here and as the note's name below, which is the one
        // decodeSession reads back.
        members.emplace_back(QStringLiteral("packagePath"), builder.stringRef(packageName));
        members.emplace_back(QStringLiteral("tags"), builder.stringRef(QString()));
        members.emplace_back(QStringLiteral("NBNoteTakingSessionIsHighlighterBehindTextKey"), plist::boolean(true));
        members.emplace_back(QStringLiteral("sessionFormatVersion"), plist::integer(9));
        members.emplace_back(QStringLiteral("NBNoteTakingSessionDocumentPaperLayoutModelKey"), layoutModel());
        members.emplace_back(QStringLiteral("NBNoteTakingSessionAllowHighlighterConversionKey"), plist::boolean(false));
        members.emplace_back(QStringLiteral("NBPaperMajorVersionNumber"), plist::integer(3));
        // Pictures and ink are made here, so this is the member in which the UUIDs are drawn.
        members.emplace_back(QStringLiteral("richText"), richText());
        members.emplace_back(QStringLiteral("isReadOnly"), plist::boolean(false));
        // Only the creation date goes into this archive; the modification date is written by
        // metadataPlist.
        members.emplace_back(QStringLiteral("creationDate"), writer.date(input.created));
        members.emplace_back(QStringLiteral("name"), builder.stringRef(packageName));
        return members;
    });
    // "$0" is the name decodeSession asks for first. The room is moved because it may carry a
    // buffer for the output.
    return plist::archive(builder, {{QStringLiteral("$0"), root}}, std::move(room));
}

} // namespace

// Takes the curves by value so that it can free them midway; a caller that passes a copy instead
// of moving still holds its own points while the archive is written.
QByteArray sessionPlist(const ExportInput &input, const QString &packageName, const Layout &layout,
                        std::vector<Curve> curves, const std::vector<Image> &pictures, const QString &text,
                        const std::function<QUuid()> &newUuid)
{
    const auto members = [&curves](SessionWriter &writer) {
        plist::Entries made = curvesMembers(writer, curves);
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity. It must follow curvesMembers, which reads the curves, and it comes before
        // plist::archive, so the points aren't held while the output is written.
        std::vector<Curve>().swap(curves);
        return made;
    };
    return sessionWith(input, packageName, layout, members, pictures, text, newUuid, {});
}

QByteArray sessionPlistFromArrays(const ExportInput &input, const QString &packageName, const Layout &layout,
                                  InkArrays ink, const std::vector<Image> &pictures, const QString &text,
                                  const std::function<QUuid()> &newUuid, plist::Room room)
{
    // Where the points were written into the list's own buffer, the list is written there.
    room.buffer = ink.takeBuffer();
    // Spends the ink, so takeBuffer has to come before it. The lambda refers to the local ink,
    // which is fine because sessionWith calls it before this function returns.
    const auto members = [&ink](SessionWriter &writer) { return std::move(ink).members(writer); };
    return sessionWith(input, packageName, layout, members, pictures, text, newUuid, std::move(room));
}

QByteArray metadataPlist(const ExportInput &input, const QString &packageName, const QUuid &noteUuid,
                         const std::function<QUuid()> &newUuid)
{
    plist::ArchiveBuilder builder(QStringLiteral("NSKeyedArchiver"));
    // The writer is built with a UUID source, though no picture or curve is made here.
    SessionWriter writer{builder, newUuid};
    const Element root = writer.object(QStringLiteral("SessionInfo"), [&] {
        // Both dates are made once and their elements reused: modified stands five times in the
        // changes and once as the note's own date.
        const Element created = writer.date(input.created);
        const Element modified = writer.date(input.modified);
        // Notability keeps a change date per kind of content; all of them are the note's last change.
        const Element changes = writer.object(QStringLiteral("NSMutableDictionary"), [&] {
            std::vector<Element> kinds;
            for (const qint64 kind : {1, 2, 16, 8, 4})
                kinds.push_back(builder.integerRef(kind));
            // Keys and objects pair up by position, so the 5 must equal the number of kinds listed
            // above; adding a kind means raising it too.
            return plist::Entries{{QStringLiteral("NS.keys"), plist::array(std::move(kinds))},
                                  {QStringLiteral("NS.objects"), plist::array(std::vector<Element>(5, modified))}};
        });
        // One empty array serves both the associated products and the publish history.
        const Element none = writer.array({}, false);
        const Element name = builder.stringRef(packageName);
        // The 36-character form with hyphens, in capitals, since toString gives lower case.
        const Element uuid = builder.stringRef(noteUuid.toString(QUuid::WithoutBraces).toUpper());
        const Element subject = builder.stringRef(kSubject);
        const Element tags = builder.stringRef(QString());
        return plist::Entries{{QStringLiteral("uuidKey"), uuid},
                              {QStringLiteral("associatedProductsKey"), none},
                              {QStringLiteral("notePackagePath"), name},
                              {QStringLiteral("noteSubject"), subject},
                              {QStringLiteral("noteName"), name},
                              {QStringLiteral("noteTags"), tags},
                              {QStringLiteral("noteModifiedDateKey"), modified},
                              {QStringLiteral("noteCreationDateKey"), created},
                              {QStringLiteral("noteLastChangeDatePerTypeKey"), changes},
                              {QStringLiteral("galleryPublishHistoryKey"), none},
                              {QStringLiteral("noteHasRecordingKey"), plist::boolean(false)}};
    });
    // The top name here is "root", unlike the session's "$0", and no room is asked for around the
    // bytes.
    return plist::archive(builder, {{QStringLiteral("root"), root}});
}

} // namespace velm::notability
