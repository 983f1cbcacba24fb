/*
 * Builds the sample notes as JSON documents from the node helpers, has prepareNoteJson check each
 * one, and stores them beside notebooks, tags and shortcuts in one library. The ids that the store
 * hands back tie the pieces together, so an object has to exist before anything that refers to it:
 * picture and PDF before the note showing them, a stack before its notebooks, a tag before its
 * child. One refused document throws and ends the fill at that point.
 */
#include "harness/samplelibrary.h"

#include "harness/samplebuilders.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>

namespace velm::app {

namespace {

// The bytes come by value because QBuffer takes a non-const pointer to an array that it doesn't
// copy. The parameter is this function's own array and lives until addResource has returned, so
// the device can't outlast its data.
store::Resource storeBytes(store::Library &library, QByteArray bytes, const QString &fileName)
{
    QBuffer device(&bytes);
    return library.addResource(device, fileName, QString(), QString(), QString());
}

// Every document of the sample library is valid; a refusal here would be a fault of this file,
// reported the way the store reports a document it refuses.
store::PreparedNote prepared(const QJsonObject &document)
{
    // On a refusal there is no value to return, and the reason left in error becomes the
    // exception's text. Reading the optional without the check would be undefined behaviour.
    QString error;
    std::optional<store::PreparedNote> note = store::prepareNoteJson(document, &error);
    if (!note)
        throw store::StoreError(store::StoreError::invalidContent, error);
    return *note;
}

QJsonObject documentOf(const QJsonArray &blocks)
{
    return sampleNode("doc", blocks);
}

QJsonObject oneParagraph(const QString &text)
{
    return documentOf({sampleNode("paragraph", {sampleText(text)})});
}

// An empty text would still put a text node into the paragraph, unlike sampleTableCell, which then
// leaves its paragraph without content.
QJsonObject textParagraph(const QString &text)
{
    return sampleNode("paragraph", {sampleText(text)});
}

QJsonObject heading(int level, const QString &text)
{
    return sampleNode("heading", {sampleText(text)}, {{QStringLiteral("level"), level}});
}

// No checked value is passed, so this gives a "listItem" for bullet and ordered lists; the task
// list calls sampleListItem directly with true or false.
QJsonObject listItem(const QString &text)
{
    return sampleListItem({sampleText(text)});
}

QJsonObject plainCell(const char *type, const QString &text)
{
    return sampleNode(type, {textParagraph(text)});
}

// Both resources must be stored already: the image and attachment nodes carry a resource's id, not
// its bytes. The attachment's file name is read from the stored record too, so node and record
// agree.
QJsonObject sampleNoteDocument(const store::Resource &picture, const store::Resource &pdf)
{
    const QJsonArray bold{sampleMark("bold")};
    const QJsonArray italic{sampleMark("italic")};
    QJsonObject brakePads = listItem(QStringLiteral("Brake pads"));
    // toArray returns a copy, so appending to it alone would leave the item unchanged. The content
    // comes out as [paragraph], grows to [paragraph, bulletList] and goes back under the same key,
    // replacing the old array.
    QJsonArray brakeContent = brakePads.value(QStringLiteral("content")).toArray();
    brakeContent.append(sampleNode("bulletList", {listItem(QStringLiteral("front: 40 % left")),
                                                  listItem(QStringLiteral("rear: replace"))}));
    brakePads.insert(QStringLiteral("content"), brakeContent);
    return documentOf({
        heading(1, QStringLiteral("Harbour crane inspection")),
        sampleNode("paragraph",
                   {sampleText(QStringLiteral("Walked the quay with ")), sampleText(QStringLiteral("Maja"), bold),
                    sampleText(QStringLiteral(" at 07:30. The ")), sampleText(QStringLiteral("north crane"), italic),
                    sampleText(QStringLiteral(" needs new hydraulic seals before the winter."))}),
        heading(2, QStringLiteral("Checklist")),
        sampleNode("taskList",
                   {sampleListItem({sampleText(QStringLiteral("Order seals from the supplier"))}, true),
                    sampleListItem({sampleText(QStringLiteral("Book the mobile crane for Thursday"))}, false),
                    sampleListItem({sampleText(QStringLiteral("Tell the night shift"))}, false)}),
        heading(2, QStringLiteral("Findings")),
        sampleNode("bulletList",
                   {listItem(QStringLiteral("Seal wear on cylinder 2")), brakePads,
                    listItem(QStringLiteral("Cable in good shape"))}),
        sampleNode("orderedList",
                   {listItem(QStringLiteral("Drain the circuit")), listItem(QStringLiteral("Replace the seals")),
                    listItem(QStringLiteral("Pressure test at 180 bar"))}),
        sampleNode("blockquote", {textParagraph(QStringLiteral("Safety first: two people on every lift."))}),
        sampleNode("image", {},
                   {{QStringLiteral("resourceId"), picture.id},
                    {QStringLiteral("displayWidth"), 520},
                    {QStringLiteral("alignment"), QStringLiteral("center")}}),
        sampleNode("attachment", {},
                   {{QStringLiteral("resourceId"), pdf.id}, {QStringLiteral("filename"), pdf.filename}}),
        sampleNode("codeBlock",
                   {sampleText(QStringLiteral("pressure_max = 180  # bar\nleak_rate  = 0.2  # ml/min"))},
                   {{QStringLiteral("language"), QStringLiteral("python")}}),
        sampleNode("table",
                   {sampleNode("tableRow",
                               {plainCell("tableHeader", QStringLiteral("Part")),
                                plainCell("tableHeader", QStringLiteral("Qty")),
                                plainCell("tableHeader", QStringLiteral("Due"))}),
                    sampleNode("tableRow",
                               {plainCell("tableCell", QStringLiteral("Seal kit")),
                                plainCell("tableCell", QStringLiteral("4")),
                                plainCell("tableCell", QStringLiteral("Mon"))})}),
    });
}

} // namespace

// The length is the sum of a header line of 9 bytes, an empty object of 21, a trailer of 14 and
// the end marker of 6, 50 in all.
QByteArray samplePdf()
{
    return QByteArrayLiteral("%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
}

QString fillSampleLibrary(store::Library &library)
{
    const store::Resource picture = storeBytes(library, cranePicture(), QStringLiteral("north-crane.png"));
    const store::Resource pdf = storeBytes(library, samplePdf(), QStringLiteral("Seal supplier quote.pdf"));

    const store::Stack projects = library.createStack(QStringLiteral("Projects"));
    const store::Notebook work = library.createNotebook(QStringLiteral("Work"), projects.id);
    library.createNotebook(QStringLiteral("Harbour"), projects.id);
    const store::Notebook travel = library.createNotebook(QStringLiteral("Travel"), QString());

    const store::Tag trips = library.createTag(QStringLiteral("trips"), QString());
    const store::Tag italy = library.createTag(QStringLiteral("italy"), trips.id);
    library.setTagColor(italy.id, QStringLiteral("#BFE8D3"));
    const store::Tag ideas = library.createTag(QStringLiteral("ideas"), QString());
    library.setTagColor(ideas.id, QStringLiteral("#F8E7A1"));

    const QString sampleId = library
                                 .createNote(work.id, QStringLiteral("Harbour crane inspection"),
                                             prepared(sampleNoteDocument(picture, pdf)))
                                 .id;
    library.setNoteTags(sampleId, {library.tagNamed(QStringLiteral("ideas")).id});

    const QString romeId =
        library
            .createNote(travel.id, QStringLiteral("Rome in October"),
                        prepared(oneParagraph(QStringLiteral("Trastevere for dinner, the Borghese in the morning. "
                                                             "Book the gallery two weeks ahead."))))
            .id;
    // addSampleTasks finds this note by the exact title "Weekly plan"; a new title here alone
    // would leave out the overdue budget task.
    const QString planId =
        library
            .createNote(work.id, QStringLiteral("Weekly plan"),
                        prepared(oneParagraph(QStringLiteral(
                            "Monday: crane. Tuesday: budget review. Friday: demo for the port authority."))))
            .id;
    library.setPinned(planId, true);
    library.setNoteTags(romeId, {italy.id});

    library.addShortcut(store::ShortcutKind::note, sampleId);
    library.addShortcut(store::ShortcutKind::notebook, travel.id);
    // The query names the stack by its title, so it has to change together with the "Projects"
    // given to createStack. "Harbour crane inspection" lies in that stack through the notebook
    // "Work".
    const store::SavedSearch search =
        library.createSavedSearch(QStringLiteral("Crane work"), QStringLiteral("crane stack:Projects"));
    library.addShortcut(store::ShortcutKind::savedSearch, search.id);

    // No notebook id is given, so placing this note is left to the store. Its own id is dropped
    // because no tag, shortcut or pin below needs it.
    library.createNote(QString(), QStringLiteral("Groceries"),
                       prepared(oneParagraph(QStringLiteral("Bread, coffee, lemons, olive oil"))));
    return sampleId;
}

} // namespace velm::app
