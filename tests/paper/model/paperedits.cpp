/*
 * Makes random papers and random edits from a caller's generator, and reads stored notes back for
 * comparison. The generator and the Ids counter are passed by reference through the helpers, so
 * each draw or id moves on the state that the next one sees. Adding, removing or reordering a draw
 * therefore changes the whole sequence that a seed gives. Papers are assembled as JSON and parsed,
 * while edits go through the document's own operations.
 */
#include "paperedits.h"

#include "document/json.h"
#include "document/parse.h"
#include "paper/model/papers.h"
#include "paper/model/session.h"
#include "paperfixture.h"

#include <QTest>

namespace pf = velm::testing::paper;

namespace velm::testing::paperedits {

namespace {

using velm::paper::PaperDocument;

// Lists ids from all pages, in page order and then object order, so one edit can touch objects on
// several pages. Objects with an empty id are left out, as no edit could name them.
QStringList objectIds(const velm::paper::Paper &paper)
{
    QStringList ids;
    for (const auto &page : paper.pages) {
        for (const auto &object : page.objects) {
            if (!object.id().isEmpty())
                ids.append(object.id());
        }
    }
    return ids;
}

// Takes each id with a chance of one in three and keeps their order.
QStringList someOf(const QStringList &ids, QRandomGenerator &random)
{
    QStringList picked;
    for (const QString &id : ids) {
        if (random.bounded(3) == 0)
            picked.append(id);
    }
    // Falls back to a single id when the draws picked none, so the result is empty only when the
    // input is.
    if (picked.isEmpty() && !ids.isEmpty())
        picked.append(ids.at(random.bounded(int(ids.size()))));
    return picked;
}

// Changes only the id, box and colour; the points and other attributes remain those of the fixture
// stroke.
velm::paper::InkStroke strokeWith(const QString &id, QRandomGenerator &random)
{
    auto stroke = *velm::paper::readStroke(pf::strokeAttrs());
    stroke.id = id;
    // Values in a braced list are evaluated from left to right, so x is drawn before y.
    stroke.box = {double(random.bounded(500)), double(random.bounded(700)), 0.1, 0.25};
    stroke.color = random.bounded(2) ? QStringLiteral("#112233") : QStringLiteral("#AA0000");
    return stroke;
}

QByteArray objectNode(int kind, const QString &id, QRandomGenerator &random)
{
    // Built for each kind, even those that use only the id, so an object costs the same single
    // draw here whichever kind it is.
    const QByteArray over = "{\"id\":\"" + id.toLatin1() + "\",\"x\":" + QByteArray::number(random.bounded(400)) + "}";
    const QByteArray idOnly = "{\"id\":\"" + id.toLatin1() + "\"}";
    switch (kind) {
    case 0:
        return pf::stroke(idOnly);
    case 1:
        return pf::shape(idOnly);
    case 2:
        return pf::shapeWithSource("{}", idOnly);
    case 3:
        return pf::textBox(over);
    default:
        return pf::image(over);
    }
}

} // namespace

// Ids(100) gives the id numbered 100, then 101. Sharing one counter between the paper and its
// edits keeps their ids distinct.
QString Ids::next()
{
    return QString::fromLatin1(pf::uuid(m_next++));
}

// Ids are handed out to a page's objects first, then to the page, and to the paper last: starting
// from 1, one page with two objects gives objects 1 and 2, page 3 and paper 4.
velm::doc::Node randomPaperDocument(QRandomGenerator &random, Ids &ids)
{
    QByteArrayList pages;
    const int pageCount = 1 + int(random.bounded(3));
    for (int p = 0; p < pageCount; ++p) {
        QByteArrayList objects;
        const int count = int(random.bounded(7));
        for (int o = 0; o < count; ++o)
            objects.append(objectNode(int(random.bounded(5)), ids.next(), random));
        // The closing brace is left off until the page is built, so that the template can still be
        // added.
        QByteArray attrs = "{\"id\":\"" + ids.next().toLatin1() + "\"";
        if (random.bounded(2))
            attrs += ",\"template\":\"ruled\"";
        pages.append(pf::page(objects, attrs + "}"));
    }
    const QByteArray paperId = "{\"id\":\"" + ids.next().toLatin1() + "\"}";
    const auto parsed = velm::doc::parseBytes(pf::paperDocument(pages, paperId));
    if (!parsed.document)
        QTest::qFail(qPrintable(QStringLiteral("random paper refused: ") + parsed.error), __FILE__, __LINE__);
    // qFail records the failure but does not leave the function, so a refused paper still needs a
    // value to return.
    return parsed.document.value_or(velm::doc::Node{});
}

void randomEdit(PaperDocument &document, QRandomGenerator &random, Ids &ids)
{
    const auto &paper = document.paper();
    // A copy: the edit replaces the records it was read from.
    const velm::paper::PaperPage page = paper.pages.at(random.bounded(int(paper.pages.size())));
    const QStringList objects = objectIds(paper);
    // Three of the thirteen values draw a stroke, so strokes are added more often than any other
    // single edit is made.
    switch (random.bounded(13)) {
    case 0:
    case 1:
    case 2:
        document.draw(strokeWith(ids.next(), random), page.id);
        break;
    case 3:
        document.deleteObjects(someOf(objects, random), QStringLiteral("Delete"));
        break;
    case 4:
        // The upper bound of a draw is exclusive: x moves by -50 to 49 and y by 0 to 49, with no
        // scaling or turning.
        document.transform(someOf(objects, random),
                           velm::paper::Affine{1, 0, 0, 1, double(random.bounded(-50, 50)), double(random.bounded(50))},
                           QStringLiteral("Move"));
        break;
    case 5:
        document.restyle(someOf(objects, random), QStringLiteral("#00AA00"), 3.0, std::nullopt);
        break;
    case 6:
        document.arrange(someOf(objects, random), velm::paper::ops::ZOrder(random.bounded(4)));
        break;
    case 7:
        document.group(someOf(objects, random), random.bounded(2) ? std::optional<QString>(ids.next()) : std::nullopt);
        break;
    case 8:
        // Pages are added below four and deleted from four upwards, so this case never removes the
        // last page.
        if (paper.pages.size() < 4)
            document.addPage(page.id, [&ids] { return ids.next(); });
        else
            document.deletePage(page.id);
        break;
    case 9:
        // The target runs from -1 to 4, which takes in positions outside the paper as well as
        // valid ones.
        document.movePage(page.id, int(random.bounded(-1, 5)));
        break;
    case 10:
        document.updatePage(page.id, QStringLiteral("Template"), [&random](velm::paper::PaperPage &changed) {
            changed.templateName = random.bounded(2) ? QStringLiteral("grid") : QStringLiteral("blank");
        });
        break;
    case 11:
        document.undo();
        break;
    default:
        document.redo();
        break;
    }
}

// Skips an entry both when its text is not JSON and when the JSON is not an operation, so the
// result can be shorter than the input and positions need not match.
std::vector<velm::paper::ops::Op> journalOps(const std::vector<velm::paper::JournalEntry> &entries)
{
    std::vector<velm::paper::ops::Op> ops;
    for (const auto &entry : entries) {
        const auto value = velm::json::parse(entry.opJson.toUtf8(), 64);
        if (!value)
            continue;
        if (auto op = velm::paper::ops::fromJson(*value))
            ops.push_back(std::move(*op));
    }
    return ops;
}

// The three values are read while the session is alive; it is destroyed only after the returned
// record has been built.
Reopened reopen(velm::paper::PaperPersistence &persistence, const QString &noteId)
{
    const auto session = velm::paper::openSession(noteId, persistence, {});
    return {session->document().toNode(), session->autosave().revision(), session->autosave().seq()};
}

} // namespace velm::testing::paperedits
