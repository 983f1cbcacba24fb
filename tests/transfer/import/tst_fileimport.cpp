// Files, folders and zip archives brought into a library, and the report of what came in.
#include "store/core/library.h"
#include "store/notes/notebooks.h"
#include "tests/pythonoracle.h"
#include "transfer/import/fileimport.h"
#include "transfer/import/importparts.h"
#include "document/payloadlocation.h"
#include "document/timecodec.h"
#include "importing/html/importer.h"
#include "importing/notejson.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QSet>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QJsonDocument>
#include <QTest>

namespace tst_fileimport {

using velm::app::transfer::Report;
using velm::app::transfer::detail::FileKind;

namespace {

using Files = QList<QPair<QString, QByteArray>>;

QByteArray pngBytes(const QSize &size = QSize(2, 2), const QColor &colour = Qt::red)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Bytes that stand for a file's content in the tables: "@png" is a small picture, "@zip:a,b"
// an archive Python's zipfile makes of the named files of the same table.
void writeFiles(const QString &root, const Files &files)
{
    for (const auto &[name, content] : files) {
        const QString path = QDir(root).filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (content.startsWith("@zip:"))
            continue;
        QFile file(path);
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
        file.write(content == "@png" ? pngBytes() : content);
    }
    // Archives last, in reverse order, so that an archive may hold one listed after it.
    for (auto it = files.crbegin(); it != files.crend(); ++it) {
        if (!it->second.startsWith("@zip:"))
            continue;
        const QString script = QStringLiteral(R"PY(
import sys, zipfile, os
root, target, members = sys.argv[1], sys.argv[2], sys.argv[3].split(',')
with zipfile.ZipFile(os.path.join(root, target), 'w', zipfile.ZIP_DEFLATED) as z:
    for member in members:
        name, _, stored = member.partition('=')
        source = os.path.join(root, name)
        z.writestr(stored or name, open(source, 'rb').read() if os.path.isfile(source) else b'')
for member in members:
    path = os.path.join(root, member.partition('=')[0])
    if os.path.isfile(path): os.remove(path)
)PY");
        const velm::testing::PythonRun run =
            velm::testing::runPython(script, {root, it->first, QString::fromUtf8(it->second.mid(5))});
        QVERIFY2(run.ok, qPrintable(run.error));
    }
}

// Each note as "Notebook/Title: node types", attachments with their file names, sorted.
QStringList outline(velm::store::Library &library)
{
    QHash<QString, QString> notebookNames;
    for (const velm::store::Notebook &notebook : library.notebooks())
        notebookNames.insert(notebook.id, notebook.name);
    QStringList lines;
    for (const auto &summary : library.notes({}, {}, velm::store::NoteSort::title, true)) {
        QStringList types;
        for (const auto &node : library.note(summary.id).document.content) {
            QString type = node.type;
            if (type == QLatin1String("attachment"))
                type += QLatin1Char('(') + node.attrs->value(QStringLiteral("filename")).toString() +
                        QLatin1Char(')');
            types.append(type);
        }
        lines.append(
            QStringLiteral("%1/%2: %3")
                .arg(notebookNames.value(summary.notebookId), summary.title, types.join(QLatin1Char(' '))));
    }
    lines.sort();
    return lines;
}

// A note file as the note export writes it, with one paragraph.
QByteArray noteFile(const QString &title)
{
    velm::importing::NoteFile note;
    note.title = title;
    note.document = velm::doc::Node{
        QStringLiteral("doc"),
        std::nullopt,
        {velm::doc::Node{QStringLiteral("paragraph"),
                         std::nullopt,
                         {velm::doc::Node{QStringLiteral("text"), std::nullopt, {}, {}, QStringLiteral("Body")}},
                         {},
                         std::nullopt}},
        {},
        std::nullopt};
    return velm::importing::writeNoteJson(note);
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

} // namespace

class TestFileImport : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<velm::store::Library> library;
    int opened = 0;

    QString fixtureRoot() const { return dir.filePath(QStringLiteral("in%1").arg(opened)); }
    // What a note shows, block by block: a picture as "image WxH: <its words>" when the library
    // holds it as a picture of exactly those bytes (else "image, not those bytes: <its words>"),
    // any other block as "<type>: <text>". The pictures' resource ids go into ids.
    QStringList shownBlocks(const QString &noteId, const QByteArray &bytes, QSet<QString> *ids = nullptr) const
    {
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QStringList shown;
        for (const velm::doc::Node &node : library->note(noteId).document.content) {
            if (node.type == QLatin1String("image")) {
                const QString id = node.attrs->value(QStringLiteral("resourceId")).toString();
                if (ids)
                    ids->insert(id);
                const std::optional<velm::store::Resource> stored = library->resource(id);
                const QString alt = node.attrs->value(QStringLiteral("alt")).toString();
                shown.append(stored && stored->kind == QLatin1String("image") && stored->sha256 == sha
                                 ? QStringLiteral("image %1x%2: %3").arg(stored->pixelWidth).arg(stored->pixelHeight).arg(alt)
                                 : QStringLiteral("image, not those bytes: ") + alt);
                continue;
            }
            QString text;
            for (const velm::doc::Node &inline_ : node.content)
                text += inline_.text.value_or(QString());
            shown.append(node.type + QStringLiteral(": ") + text);
        }
        return shown;
    }

private slots:
    void init()
    {
        ++opened;
        library = velm::store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(opened)));
        QVERIFY(library);
    }

    void cleanup()
    {
        library.reset();
        velm::app::transfer::detail::caps() = {};
    }

    void summary_data()
    {
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("tasks");
        QTest::addColumn<int>("unreadable");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << 0 << 0 << 0 << 0 << QStringList() << false << "0 notes.";
        QTest::newRow("notes and files") << 3 << 2 << 0 << 0 << QStringList() << false << "3 notes, 2 files.";
        QTest::newRow("notes and a task") << 2 << 0 << 1 << 0 << QStringList() << false << "2 notes, 1 task.";
        QTest::newRow("one of each and unreadable")
            << 1 << 1 << 0 << 1 << QStringList() << false << "1 note, 1 file. 1 item couldn't be read.";
        QTest::newRow("kept and damaged")
            << 0 << 2 << 4 << 3 << QStringList{"a.docx", "b.pdf"} << true
            << "0 notes, 2 files, 4 tasks. 3 items couldn't be read. Kept as attachments (they couldn't be "
               "converted): a.docx, b.pdf. An export ended early or is damaged: the notes before that point "
               "came in.";
    }

    void summary()
    {
        QFETCH(int, notes);
        QFETCH(int, files);
        QFETCH(int, tasks);
        QFETCH(int, unreadable);
        QFETCH(QStringList, kept);
        QFETCH(bool, damaged);
        QFETCH(QString, line);
        Report report;
        report.notes = notes;
        report.files = files;
        report.tasks = tasks;
        report.unreadable = unreadable;
        report.keptAsAttachments = kept;
        report.damaged = damaged;
        report.failedFiles = {QStringLiteral("never shown.txt")};
        report.lastNoteId = QStringLiteral("never shown");
        QCOMPARE(report.summary(), line);
    }

    void notebookNames()
    {
        library->createNotebook(QStringLiteral("recipes"), {});
        QStringList made;
        for (const QString &name :
             {QStringLiteral(" Recipes "), QStringLiteral("Recipes"), QString(), QString()})
            made.append(velm::app::transfer::detail::notebookFor(*library, name));
        QStringList names;
        for (const QString &id : made) {
            for (const auto &notebook : library->notebooks()) {
                if (notebook.id == id)
                    names.append(notebook.name);
            }
        }
        QCOMPARE(names, (QStringList{"Recipes 2", "Recipes 3", "Evernote", "Evernote 2"}));
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<FileKind>("kind");
        QTest::newRow("upper-case suffix") << "Notes.MD" << QByteArray("# x") << FileKind::markdown;
        QTest::newRow("last suffix counts") << "report.final.md" << QByteArray("x") << FileKind::markdown;
        QTest::newRow("page") << "a.xhtml" << QByteArray("x") << FileKind::html;
        QTest::newRow("export") << "a.enex" << QByteArray("x") << FileKind::enex;
        QTest::newRow("archive") << "a.zip" << QByteArray("x") << FileKind::zip;
        QTest::newRow("word") << "a.doc" << QByteArray("x") << FileKind::office;
        QTest::newRow("rtf") << "a.rtf" << QByteArray("x") << FileKind::office;
        QTest::newRow("pdf") << "a.pdf" << QByteArray("x") << FileKind::pdf;
        QTest::newRow("notability") << "a.note" << QByteArray("x") << FileKind::notability;
        QTest::newRow("picture by mime") << "photo.jpeg" << QByteArray("x") << FileKind::image;
        QTest::newRow("json") << "settings.json" << QByteArray("{}") << FileKind::noteJson;
        QTest::newRow("text by mime") << "a.txt" << QByteArray("x") << FileKind::text;
        QTest::newRow("source is text") << "main.cpp" << QByteArray("x") << FileKind::text;
        QTest::newRow("unknown with pdf bytes") << "data" << QByteArray("%PDF-1.4") << FileKind::pdf;
        QTest::newRow("unknown with zip bytes") << "blob" << QByteArray("PK\x03\x04rest") << FileKind::other;
        QTest::newRow("unknown with rtf bytes") << "letter" << QByteArray("{\\rtf1 x}") << FileKind::office;
        QTest::newRow("unknown with html bytes") << "page" << QByteArray("<!DOCTYPE html>") << FileKind::html;
        QTest::newRow("unknown binary") << "bin" << QByteArray("\x01\x02", 2) << FileKind::other;
        QTest::newRow("unknown empty") << "empty" << QByteArray() << FileKind::other;
        QTest::newRow("known binary type") << "a.exe" << QByteArray("MZ") << FileKind::other;
    }

    void kinds()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(FileKind, kind);
        writeFiles(fixtureRoot(), {{name, content}});
        QCOMPARE(velm::app::transfer::detail::kindOf(QDir(fixtureRoot()).filePath(name)), kind);
        QCOMPARE(velm::app::transfer::detail::kindOf(fixtureRoot()), FileKind::folder);
    }

    void importFiles_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QStringList>("paths"); // relative to the fixture folder; "." is the folder
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("unreadable");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QString>("last"); // title of the note to select

        QTest::newRow("folder skips hidden and system files")
            << Files{{"docs/a.md", "# Alpha\n\ntext"}, {"docs/B.md", "bee"},     {"docs/.hidden.md", "no"},
                     {"docs/desktop.ini", "no"},       {"docs/Thumbs.DB", "no"}, {"docs/sub/c.txt", "line"}}
            << QStringList{"docs"}
            << QStringList{"docs/Alpha: paragraph", "docs/B: paragraph", "docs/c: paragraph"} << 0 << 0
            << QStringList() << QStringList() << "c";
        QTest::newRow("pages share their pictures and link to each other")
            << Files{{"site/1.html", "<a href=\"3.html\">on</a><img src=\"pic.png\">"},
                     {"site/2.html", "<p>two</p><img src=\"./pic.png\"><img src=\"img/deep.png\">"},
                     {"site/3.html", "<title>Three</title><p>three</p>"},
                     {"site/pic.png", "@png"},
                     {"site/img/deep.png", "@png"},
                     {"site/loose.png", "@png"}}
            << QStringList{"site"}
            << QStringList{"site/1: paragraph image", "site/2: paragraph image image",
                           "site/Three: paragraph", "site/loose: image"}
            << 3 << 0 << QStringList() << QStringList() << "loose";
        QTest::newRow("a page takes nothing from outside its folder")
            << Files{{"page/p.html", "<p>x</p><img src=\"../secret.png\"><img src=\"/etc/hostname\">"},
                     {"secret.png", "@png"}}
            << QStringList{"page/p.html"} << QStringList{"My Notebook/p: paragraph"} << 0 << 0
            << QStringList() << QStringList() << "p";
        QTest::newRow("archive with one top folder")
            << Files{{"pics/a.txt", "a"},
                     {"__MACOSX/._a.txt", "junk"},
                     {"pics.zip", "@zip:pics/a.txt,__MACOSX/._a.txt"}}
            << QStringList{"pics.zip"} << QStringList{"pics/a: paragraph"} << 0 << 0 << QStringList()
            << QStringList() << "a";
        QTest::newRow("archives open two levels deep inside a folder")
            << Files{{"box/outer.zip", "@zip:mid.zip"},
                     {"mid.zip", "@zip:inner.zip"},
                     {"inner.zip", "@zip:deep.txt"},
                     {"deep.txt", "deep"}}
            << QStringList{"box"} << QStringList{"mid/inner: attachment(inner.zip)"} << 1 << 0
            << QStringList() << QStringList() << "inner";
        QTest::newRow("archive names that leave their folder are refused")
            << Files{{"evil.txt", "x"}, {"evil.zip", "@zip:evil.txt=../evil.txt"}} << QStringList{"evil.zip"}
            << QStringList() << 0 << 0
            << QStringList{"evil.zip (holds files that could land outside it; not opened)"} << QStringList()
            << QString();
        QTest::newRow("not an archive at all")
            << Files{{"fake.zip", "just text"}} << QStringList{"fake.zip"} << QStringList() << 0 << 0
            << QStringList{"fake.zip (couldn't be opened as a .zip archive)"} << QStringList() << QString();
        QTest::newRow("single files by kind")
            << Files{{"report.final.md", "para"},
                     {"data", "%PDF-1.4 not really"},
                     {"blob", "PK\x03\x04 not a zip"},
                     {"settings.json", "{\"a\": 1}"},
                     {"letter.doc", "<html><title>Web</title><p>hi</p>"},
                     {"photo.png", "@png"}}
            << QStringList{"report.final.md", "data", "blob", "settings.json", "letter.doc", "photo.png"}
            << QStringList{"My Notebook/blob: attachment(blob)",  "My Notebook/data: attachment(data)",
                           "My Notebook/letter: paragraph",       "My Notebook/photo: image",
                           "My Notebook/report.final: paragraph", "My Notebook/settings: paragraph"}
            << 3 << 0 << QStringList() << QStringList() << "photo";
        QTest::newRow("what can't be converted is kept as an attachment")
            << Files{{"a.docx", "PK\x03\x04 package"}, {"b.note", "package"}}
            << QStringList{"a.docx", "b.note"}
            << QStringList{"My Notebook/a: attachment(a.docx)", "My Notebook/b: attachment(b.note)"}
            << 2 << 0 << QStringList() << QStringList{"a.docx", "b.note"} << "b";
        QTest::newRow("a note file comes in as its note, a newer one as text")
            << Files{{"c.json", noteFile("Trip")},
                     {"d.json", "{\"format\": \"velmora-note\", \"formatVersion\": 2, \"document\": {}}"}}
            << QStringList{"c.json", "d.json"}
            << QStringList{"My Notebook/Trip: paragraph", "My Notebook/d: paragraph"}
            << 0 << 0 << QStringList() << QStringList() << "d";
        QTest::newRow("a page naming a non-picture in its folder stores nothing for it")
            << Files{{"home/page.html", "<p>x</p><img src=\".ssh/id_ed25519\"><img src=\"fake.png\">"
                                        "<img src=\"real.png\">"},
                     {"home/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n"},
                     {"home/fake.png", "not a picture"},
                     {"home/real.png", "@png"}}
            << QStringList{"home"} << QStringList{"home/fake: attachment(fake.png)", "home/page: paragraph image"}
            << 2 << 0 << QStringList() << QStringList() << "page";
        QTest::newRow("a page alone stores no non-picture either")
            << Files{{"alone/page.html", "<p>x</p><img src=\".ssh/id_ed25519\"><img src=\"real.png\">"},
                     {"alone/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n"},
                     {"alone/real.png", "@png"}}
            << QStringList{"alone/page.html"} << QStringList{"My Notebook/page: paragraph image"} << 1 << 0
            << QStringList() << QStringList() << "page";
        QTest::newRow("Markdown pictures beside and below come with their note")
            << Files{{"harbour/harbour.md", "# Harbour\n\nBefore ![pic](pic.png) after\n\n![deep](img/deep%20one.png)\n\n"
                                            "![out](../outside.png)\n\n![gone](missing.png)\n\n"
                                            "![web](https://example.org/x.png)\n\n![again](./pic.png)\n"},
                     {"harbour/pic.png", "@png"},
                     {"harbour/img/deep one.png", "@png"},
                     {"harbour/loose.png", "@png"},
                     {"outside.png", "@png"}}
            << QStringList{"harbour"}
            << QStringList{"harbour/Harbour: paragraph image paragraph image paragraph paragraph paragraph image",
                           "harbour/loose: image"}
            << 3 << 0 << QStringList() << QStringList() << "loose";
        QTest::newRow("a Markdown file alone takes the pictures beside it")
            << Files{{"single/note.md", "![p](p.png)\n\ntext ![up](../up.png)"}, {"single/p.png", "@png"},
                     {"up.png", "@png"}}
            << QStringList{"single/note.md"} << QStringList{"My Notebook/note: image paragraph"} << 1 << 0
            << QStringList() << QStringList() << "note";
        QTest::newRow("a page's data: pictures are kept as a paste keeps them")
            << Files{{"walk.html", "<p>walk</p><img src=\"data:image/png;base64," + pngBytes().toBase64() +
                                       "\" alt=\"map\"><img src=\"data:image/png;base64," + pngBytes().toBase64() +
                                       "\"><img src=\"data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=\">"
                                       "<img src=\"data:image/png;base64,aGVsbG8=\"><img src=\"data:text/plain,hi\">"}}
            << QStringList{"walk.html"} << QStringList{"My Notebook/walk: paragraph image image"} << 1 << 0
            << QStringList() << QStringList() << "walk";
        QTest::newRow("missing and unreadable paths fail alone")
            << Files{{"ok.txt", "fine"}, {"export.enex", "<html>no export</html>"}}
            << QStringList{"gone.txt", "ok.txt", "export.enex"} << QStringList{"My Notebook/ok: paragraph"}
            << 0 << 0 << QStringList{"gone.txt", "export.enex"} << QStringList() << "ok";
        QTest::newRow("an export inside a folder counts as unreadable")
            << Files{{"mixed/export.enex", "<html>no export</html>"}, {"mixed/n.txt", "n"}} << QStringList{"mixed"}
            << QStringList{"mixed/n: paragraph"} << 0 << 1 << QStringList() << QStringList() << "n";
    }

    void importFiles()
    {
        QFETCH(Files, files);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, notes);
        QFETCH(int, stored);
        QFETCH(int, unreadable);
        QFETCH(QStringList, failed);
        QFETCH(QStringList, kept);
        QFETCH(QString, last);
        const QString root = fixtureRoot();
        writeFiles(root, files);
        if (QTest::currentTestFailed())
            return;
        QStringList absolute;
        for (const QString &path : paths)
            absolute.append(QDir(root).filePath(path));

        const Report report = velm::app::transfer::importFiles(*library, absolute, QString());
        QCOMPARE(outline(*library), notes);
        QCOMPARE(report.notes, notes.size());
        QCOMPARE(report.files, stored);
        QCOMPARE(report.unreadable, unreadable);
        QCOMPARE(report.failedFiles, failed);
        QCOMPARE(report.keptAsAttachments, kept);
        QCOMPARE(report.tasks, 0);
        if (last.isEmpty())
            QVERIFY(report.lastNoteId.isEmpty());
        else
            QCOMPARE(library->noteSummary(report.lastNoteId).title, last);
        // Nothing extracted from an archive outlives the run.
        QCOMPARE(QDir::temp().entryList({QStringLiteral("Velmora-Import-*")}), QStringList());
    }

    // Each picture a Markdown note shows is the file it named, beside the note or below it, read
    // back from the library with its words; a path out of the folder, a link inside it that leads
    // out, and a missing file bring nothing, and the words stay where the picture would have stood.
    void markdownPicturesAreTheFilesNamed()
    {
        const QString root = fixtureRoot();
        QDir().mkpath(QDir(root).filePath(QStringLiteral("m/img")));
        const QHash<QString, QColor> colours{{QStringLiteral("m/img/boat.png"), Qt::blue},
                                             {QStringLiteral("m/quay.png"), Qt::red},
                                             {QStringLiteral("outside.png"), Qt::green}};
        QHash<QString, QString> hashes; // by colour name
        for (auto it = colours.cbegin(); it != colours.cend(); ++it) {
            QImage picture(3, 5, QImage::Format_RGB32);
            picture.fill(it.value());
            const QString path = QDir(root).filePath(it.key());
            QVERIFY(picture.save(path));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            hashes.insert(it.value().name(),
                          QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
        }
        writeFiles(root, {{"m/note.md", "Boats:\n![A *blue* boat](img/boat.png)\nand more\n\n"
                                        "![The quay](quay.png) ![out](../outside.png)\n\n![away](link.png)\n\n"
                                        "![gone](missing.png)\n\n![Quay again](img/../quay.png)\n"}});
        QVERIFY(QFile::link(QDir(root).filePath(QStringLiteral("outside.png")),
                            QDir(root).filePath(QStringLiteral("m/link.png"))));
        const Report report = velm::app::transfer::importFiles(*library, {QDir(root).filePath("m")}, {});
        QCOMPARE(report.notes, 1);
        QCOMPARE(report.files, 2);
        const velm::doc::Node document = library->note(report.lastNoteId).document;
        QStringList shown;
        for (const velm::doc::Node &node : document.content) {
            if (node.type == QLatin1String("image")) {
                const std::optional<velm::store::Resource> stored =
                    library->resource(node.attrs->value(QStringLiteral("resourceId")).toString());
                QVERIFY(stored);
                QCOMPARE(stored->kind, QStringLiteral("image"));
                QCOMPARE(QSize(stored->pixelWidth, stored->pixelHeight), QSize(3, 5));
                shown.append(QStringLiteral("image %1: %2")
                                 .arg(hashes.key(stored->sha256), node.attrs->value(QStringLiteral("alt")).toString()));
                continue;
            }
            QString text;
            for (const velm::doc::Node &inline_ : node.content)
                text += inline_.type == QLatin1String("hardBreak") ? QStringLiteral("|") : inline_.text.value_or(QString());
            shown.append(node.type + QStringLiteral(": ") + text);
        }
        QCOMPARE(shown, (QStringList{"paragraph: Boats:", "image #0000ff: A *blue* boat", "paragraph: and more",
                                     "image #ff0000: The quay", "paragraph:  out", "paragraph: away",
                                     "paragraph: gone", "image #ff0000: Quay again"}));
        // Both pictures came in with the note, none as a note of its own.
        QCOMPARE(library->notes({}, {}, velm::store::NoteSort::title, true).size(), 1);
    }

    // A picture a page carries in a "data:" address is the picture's own bytes in the library,
    // with the page's words for it, stored once however often the page shows it; the kinds a
    // paste refuses (no picture of the web's kinds, no picture at all) bring nothing.
    void pageDataPicturesAreTheirBytes()
    {
        const QString root = fixtureRoot();
        const QByteArray png = pngBytes(QSize(4, 3), QColor(200, 120, 10));
        const QByteArray address = "data:image/png;base64," + png.toBase64();
        writeFiles(root, {{"walk.html", "<title>Walk</title><p>Along the quay</p><img src=\"" + address +
                                            "\" alt=\"The map\"><p>Back</p><img src=\" " + address +
                                            " \" alt=\"Again\"><img src=\"data:image/svg+xml,%3Csvg%3E%3C/svg%3E\" alt=\"svg\">"
                                            "<img src=\"data:image/png;base64," + QByteArray("GIF87a").toBase64() + "\" alt=\"gif\">"}});
        const Report report = velm::app::transfer::importFiles(*library, {QDir(root).filePath("walk.html")}, {});
        QCOMPARE(report.notes, 1);
        QCOMPARE(report.files, 1);
        QSet<QString> resources;
        const QStringList shown = shownBlocks(report.lastNoteId, png, &resources);
        QCOMPARE(resources.size(), 1);
        QVERIFY2(shown.mid(0, 4) == QStringList({"paragraph: Along the quay", "image 4x3: The map", "paragraph: Back",
                                                 "image 4x3: Again"}),
                 qPrintable(shown.join(QLatin1String(" / "))));
        for (const QString &block : shown)
            QVERIFY2(!block.startsWith(QLatin1String("image")) ||
                         !(block.endsWith(QLatin1String(": svg")) || block.endsWith(QLatin1String(": gif"))),
                     qPrintable(shown.join(QLatin1String(" / "))));
    }

    // A page's data: picture comes in under the limits a paste of the page has: the page's text
    // is read up to the HTML reader's length, which holds any picture below the paste's 25 MiB
    // of picture. A page at that length comes in with its picture and its words; a page one
    // character longer is kept whole as an attachment, as a page over the size cap is, never
    // made an empty note.
    void pageDataPicturesKeepThePastesCap_data()
    {
        QTest::addColumn<qsizetype>("over");
        QTest::newRow("a page as long as a paste reads") << qsizetype(0);
        QTest::newRow("a page a character longer") << qsizetype(1);
    }
    void pageDataPicturesKeepThePastesCap()
    {
        QFETCH(qsizetype, over);
        const QByteArray png = pngBytes(QSize(4, 3), QColor(20, 120, 200));
        const QByteArray head = "<title>Walk</title><p>Along the quay</p><img src=\"data:image/png;base64,";
        const QByteArray tail = "\" alt=\"The map\"><p>Back</p>";
        const qsizetype room = velm::html::maxHtmlLength - head.size() - tail.size();
        // Made up to the size with private chunks a reader skips, each small enough for any
        // reader's chunk limit, before the closing chunk.
        const qsizetype size = room / 4 * 3;
        QVERIFY(size < 25 * 1024 * 1024);
        const auto crc32 = [](const QByteArray &bytes) {
            quint32 crc = 0xffffffffu;
            for (const char byte : bytes) {
                crc ^= quint8(byte);
                for (int bit = 0; bit < 8; ++bit)
                    crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
            }
            return crc ^ 0xffffffffu;
        };
        const auto bigEndian = [](quint32 value) {
            const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
            return QByteArray(bytes, 4);
        };
        QByteArray padded = png.first(png.size() - 12);
        const QByteArray end = png.last(12);
        QVERIFY(end.mid(4, 4) == "IEND");
        qsizetype missing = size - png.size();
        while (missing > 0) {
            const qsizetype data = std::min<qsizetype>(missing - 12, 4 * 1024 * 1024);
            QVERIFY(data >= 0);
            const QByteArray body = "vaPd" + QByteArray(data, 'x');
            padded += bigEndian(quint32(data)) + body + bigEndian(crc32(body));
            missing -= data + 12;
        }
        padded += end;
        QCOMPARE(padded.size(), size);
        QCOMPARE(QImage::fromData(padded, "PNG").size(), QSize(4, 3));
        QByteArray page = head + padded.toBase64() + tail;
        page += QByteArray(velm::html::maxHtmlLength + over - page.size(), ' ');
        QCOMPARE(page.size(), velm::html::maxHtmlLength + over);

        const QString root = fixtureRoot();
        writeFiles(root, {{"walk.html", page}});
        const Report report = velm::app::transfer::importFiles(*library, {QDir(root).filePath("walk.html")}, {});
        if (over > 0) {
            // Kept whole as the file it is, as a page over the size cap is, and said so.
            QCOMPARE(report.notes, 1);
            QCOMPARE(report.files, 1);
            QCOMPARE(report.keptAsAttachments, QStringList{QStringLiteral("walk.html")});
            const velm::doc::Node document = library->note(report.lastNoteId).document;
            QCOMPARE(document.content.size(), 1);
            const velm::doc::Node &kept = document.content.front();
            QCOMPARE(kept.type, QStringLiteral("attachment"));
            const std::optional<velm::store::Resource> stored =
                library->resource(kept.attrs->value(QStringLiteral("resourceId")).toString());
            QVERIFY(stored);
            QCOMPARE(stored->sha256,
                     QString::fromLatin1(QCryptographicHash::hash(page, QCryptographicHash::Sha256).toHex()));
            return;
        }
        QCOMPARE(report.notes, 1);
        QCOMPARE(report.files, 1);
        QCOMPARE(shownBlocks(report.lastNoteId, padded),
                 (QStringList{"paragraph: Along the quay", "image 4x3: The map", "paragraph: Back"}));
    }

    void pageLinksBecomeNoteLinks()
    {
        const QString root = fixtureRoot();
        writeFiles(root, {{"site/a.html",
                           "<p><a href=\"b%20page.html#x\">to b</a> <a href=\"https://e.org\">web</a></p>"},
                          {"site/b page.html", "<title>B</title><p>b</p>"}});
        const Report report = velm::app::transfer::importFiles(*library, {QDir(root).filePath("site")}, {});
        QCOMPARE(report.notes, 2);
        QString aId;
        QString bId;
        for (const auto &summary : library->notes({}, {}, velm::store::NoteSort::title, true))
            (summary.title == QLatin1String("a") ? aId : bId) = summary.id;
        const QByteArray json =
            QJsonDocument(library->note(aId).document.toJson()).toJson(QJsonDocument::Compact);
        QVERIFY2(json.contains(("velmora://note/" + bId).toUtf8()), json.constData());
        QVERIFY2(json.contains("https://e.org"), json.constData());
    }

    void sameFolderNameTwice()
    {
        const QString root = fixtureRoot();
        writeFiles(
            root, {{"one/Travel/a.txt", "a"}, {"two/Travel/b.txt", "b"}, {"three/Travel/.only-hidden", "x"}});
        for (const char *path : {"one/Travel", "two/Travel", "three/Travel"})
            velm::app::transfer::importFiles(*library, {QDir(root).filePath(QString::fromLatin1(path))}, {});
        QStringList names;
        for (const auto &notebook : library->notebooks())
            names.append(notebook.name);
        names.sort();
        // A folder that yields nothing still leaves its notebook.
        QCOMPARE(names, (QStringList{"My Notebook", "Travel", "Travel 2", "Travel 3"}));
    }

    void folderCapsItsWalk()
    {
        // Importing thousands of notes is slow under the sanitizers; the walk is what holds the cap.
        const QString root = fixtureRoot() + QStringLiteral("/many");
        QDir().mkpath(root + QStringLiteral("/sub"));
        for (int i = 0; i < 5003; ++i) {
            QFile file(QStringLiteral("%1/%2%3.bin")
                           .arg(root, i % 2 ? QStringLiteral("sub/") : QString())
                           .arg(i, 5, 10, QLatin1Char('0')));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const velm::app::transfer::detail::FolderWalk walk = velm::app::transfer::detail::folderFiles(root);
        const QStringList &paths = walk.paths;
        QCOMPARE(paths.size(), 5000);
        QCOMPARE(walk.left, 3);
        QVERIFY(std::is_sorted(paths.begin(), paths.end()));
        QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), 5000);
    }

    void folderOrder()
    {
        const QString root = fixtureRoot();
        writeFiles(root, {{"a.md", "x"},
                          {"B.md", "x"},
                          {".hidden.md", "x"},
                          {"desktop.INI", "x"},
                          {"thumbs.db", "x"},
                          {"sub/.git/config", "x"},
                          {"sub/c.txt", "x"},
                          {"Z/d.txt", "x"}});
        QStringList relative;
        for (const QString &path : velm::app::transfer::detail::folderFiles(root).paths)
            relative.append(QDir(root).relativeFilePath(path));
        // Code unit order: capitals before small letters, a folder's files among its subfolders'.
        QCOMPARE(relative, (QStringList{"B.md", "Z/d.txt", "a.md", "sub/c.txt"}));
    }

    // Links are neither taken nor followed: the walk is find's list of regular files, less
    // hidden and system names.
    void folderSkipsLinks()
    {
        const QString root = fixtureRoot() + QStringLiteral("/notes");
        const QString outside = fixtureRoot() + QStringLiteral("/outside");
        writeFiles(fixtureRoot(), {{"notes/a.txt", "mine"},
                                   {"notes/sub/b.md", "# B"},
                                   {"notes/.cache/c.txt", "x"},
                                   {"notes/Thumbs.db", "x"},
                                   {"outside/id_ed25519", "secret key"},
                                   {"outside/deep/private.txt", "private"}});
        QVERIFY(QFile::link(outside + QStringLiteral("/id_ed25519"), root + QStringLiteral("/key.txt")));
        QVERIFY(QFile::link(outside + QStringLiteral("/deep"), root + QStringLiteral("/deep")));
        QVERIFY(QFile::link(root + QStringLiteral("/a.txt"), root + QStringLiteral("/sub/again.txt")));

        QProcess find;
        find.start(QStringLiteral("find"), {QStringLiteral("-P"), root, QStringLiteral("-type"), QStringLiteral("f"),
                                            QStringLiteral("-not"), QStringLiteral("-path"), QStringLiteral("*/.*"),
                                            QStringLiteral("-not"), QStringLiteral("-iname"), QStringLiteral("thumbs.db"),
                                            QStringLiteral("-not"), QStringLiteral("-iname"), QStringLiteral("desktop.ini")});
        QVERIFY(find.waitForFinished());
        QStringList found = QString::fromUtf8(find.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        found.sort();
        QCOMPARE(found, (QStringList{root + "/a.txt", root + "/sub/b.md"}));
        QCOMPARE(velm::app::transfer::detail::folderFiles(root).paths, found);

        const Report report = velm::app::transfer::importFiles(*library, {root}, {});
        QCOMPARE(outline(*library), (QStringList{"notes/B: paragraph", "notes/a: paragraph"}));
        QCOMPARE(report.notes, 2);
    }

    // A walk that stops at the cap says where, and how many files it didn't read.
    void cutWalkIsReported()
    {
        velm::app::transfer::detail::caps().folderFiles = 3;
        writeFiles(fixtureRoot(), {{"many/1.txt", "1"}, {"many/2.txt", "2"}, {"many/3.txt", "3"},
                                   {"many/sub/4.txt", "4"}, {"many/sub/5.txt", "5"}});
        const Report report = velm::app::transfer::importFiles(*library, {fixtureRoot() + "/many"}, {});
        QCOMPARE(report.notes, 3);
        QCOMPARE(report.filesLeft, 2);
        QCOMPARE(report.cutFolders, QStringList{"many"});
        QCOMPARE(report.summary(),
                 "3 notes. A folder import takes at most 3 files: 2 more files in many weren't read.");

        // Inside an archive, the walk that stopped is named after the archive's notebook.
        const velm::testing::PythonRun run = velm::testing::runPython(QStringLiteral(R"PY(
import sys, zipfile, os
with zipfile.ZipFile(os.path.join(sys.argv[1], 'photos.2024.zip'), 'w') as z:
    for n in range(5):
        z.writestr('%d.txt' % n, b'x')
)PY"),
                                                                      {fixtureRoot()});
        QVERIFY2(run.ok, qPrintable(run.error));
        const Report zipped =
            velm::app::transfer::importFiles(*library, {fixtureRoot() + "/photos.2024.zip"}, {});
        QCOMPARE(zipped.cutFolders, QStringList{"photos.2024"});
        QCOMPARE(zipped.filesLeft, 2);

        Report one;
        one.filesLeft = 1;
        one.cutFolders = {QStringLiteral("Big")};
        velm::app::transfer::detail::caps().folderFiles = 5000;
        QCOMPARE(one.summary(), "0 notes. A folder import takes at most 5,000 files: 1 more file in Big wasn't read.");
    }

    // Archives inside an archive draw on what the outer one left: four inner archives of 2 MiB
    // each don't get 3 MiB each.
    void nestedArchivesShareOneBudget()
    {
        velm::app::transfer::detail::caps().archiveBytes = 3 << 20;
        const QString root = fixtureRoot();
        QDir().mkpath(root);
        const velm::testing::PythonRun run = velm::testing::runPython(QStringLiteral(R"PY(
import sys, zipfile, io, os
inner = io.BytesIO()
with zipfile.ZipFile(inner, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('zeros.bin', bytes(2 << 20))
with zipfile.ZipFile(os.path.join(sys.argv[1], 'outer.zip'), 'w', zipfile.ZIP_STORED) as z:
    z.writestr('note.txt', b'outer note')
    for n in range(1, 5):
        z.writestr('inner%d.zip' % n, inner.getvalue())
)PY"),
                                                                      {root});
        QVERIFY2(run.ok, qPrintable(run.error));
        const Report report = velm::app::transfer::importFiles(*library, {root + "/outer.zip"}, {});
        QCOMPARE(report.failedFiles,
                 (QStringList{"inner2.zip (too large to open (more than 5,000 files or 4 GB))",
                              "inner3.zip (too large to open (more than 5,000 files or 4 GB))",
                              "inner4.zip (too large to open (more than 5,000 files or 4 GB))"}));
        QCOMPARE(report.notes, 2); // the outer note and inner1's zeros.bin
    }

    // A Markdown file too long for the Markdown reader comes in as plain text, and says so.
    void longMarkdownIsNamed()
    {
        writeFiles(fixtureRoot(), {{"long.md", QByteArray(4194305, 'a')}, {"short.md", QByteArray(4194304, 'b')}});
        const Report report = velm::app::transfer::importFiles(
            *library, {fixtureRoot() + "/long.md", fixtureRoot() + "/short.md"}, {});
        QCOMPARE(report.notes, 2);
        QCOMPARE(report.keptAsPlainText, QStringList{"long.md"});
        QCOMPARE(report.summary(), "2 notes. Too long to read as Markdown, kept as plain text: long.md.");
    }

    // A file over 64 MiB comes in whole as an attachment instead of as a note holding its start.
    void overlongFilesAreKeptWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("text") << "big.txt";
        QTest::newRow("markdown") << "big.md";
        QTest::newRow("page") << "big.html";
        QTest::newRow("note file") << "big.json";
    }

    void overlongFilesAreKeptWhole()
    {
        QFETCH(QString, name);
        const QString path = QDir(fixtureRoot()).filePath(name);
        QByteArray bytes = noteFile(QStringLiteral("Big"));
        bytes.append(QByteArray(velm::app::transfer::detail::maxTextBytes + 1 - bytes.size(), ' '));
        writeBytes(path, bytes);
        const Report report = velm::app::transfer::importFiles(*library, {path}, {});
        QCOMPARE(report.notes, 1);
        QCOMPARE(report.files, 1);
        QCOMPARE(report.keptAsAttachments, QStringList{name});
        QCOMPARE(outline(*library), QStringList{"My Notebook/big: attachment(" + name + ")"});
        const auto resource = library->resource(
            library->note(report.lastNoteId).document.content.front().attrs->value("resourceId").toString());
        QVERIFY(resource);
        QCOMPARE(resource->byteSize, qint64(bytes.size()));
    }

    // Files are read whole up to the cap, and a byte past it shows a file over the cap, whatever
    // the size against the reading buffers; a pipe, which tells no size, reads the same.
    void readAtMost_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("pipe");
        QTest::newRow("empty") << 0 << 100 << false;
        QTest::newRow("small") << 10 << 100 << false;
        QTest::newRow("one buffer less a byte") << 65535 << 1000000 << false;
        QTest::newRow("one buffer") << 65536 << 1000000 << false;
        QTest::newRow("one buffer and a byte") << 65537 << 1000000 << false;
        QTest::newRow("several buffers") << 300001 << 1000000 << false;
        QTest::newRow("exactly the limit") << 5000 << 5000 << false;
        QTest::newRow("over the limit") << 300001 << 70000 << false;
        QTest::newRow("pipe") << 300001 << 1000000 << true;
        QTest::newRow("pipe over the limit") << 300001 << 200000 << true;
    }

    void readAtMost()
    {
        QFETCH(int, size);
        QFETCH(int, limit);
        QFETCH(bool, pipe);
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = char('a' + i % 23);
        const QString path = QDir(fixtureRoot()).filePath(QStringLiteral("bytes.txt"));
        writeBytes(path, bytes);
        QByteArray read;
        if (pipe) {
            QProcess cat;
            cat.start(QStringLiteral("cat"), {path});
            QVERIFY(cat.waitForFinished());
            QVERIFY(cat.isSequential());
            read = velm::app::transfer::detail::readAtMost(cat, limit);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            read = velm::app::transfer::detail::readAtMost(file, limit);
        }
        QCOMPARE(read.size(), qsizetype(std::min(size, limit)));
        QVERIFY(read == bytes.left(limit));
    }

    // Import Notes from JSON: each note file a new note with its tags, pin, times and location.
    void noteJsonFiles()
    {
        const QString root = fixtureRoot();
        velm::importing::NoteFile full = velm::importing::readNoteJson(noteFile("Full")).note.value();
        full.isPinned = true;
        full.createdAt = 1700000000123;
        full.updatedAt = 1700000999000;
        full.tags = QStringList{"plain", "a,b", "say \"hi\"", "", "  ", "plain", "Plain"};
        full.location = velm::payload::makeLocation(48.1374, 11.5755, 120, 1700000000000, QString("Munich"), "gps");
        writeBytes(root + "/full.json", velm::importing::writeNoteJson(full));
        writeBytes(root + "/bare.json", noteFile("Bare"));
        writeBytes(root + "/other.json", "{\"a\": 1}");
        QByteArray newer = noteFile("N");
        QVERIFY(newer.contains("\"formatVersion\" : 1"));
        writeBytes(root + "/newer.json", newer.replace("\"formatVersion\" : 1", "\"formatVersion\" : 2"));
        {
            QFile huge(root + "/huge.json");
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.resize(velm::app::transfer::detail::maxNoteFileBytes + 1));
        }
        const QString target = library->createNotebook(QStringLiteral("Target"), {}).id;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const Report report = velm::app::transfer::importNoteJson(
            *library,
            {root + "/full.json", root + "/other.json", root + "/bare.json", root + "/newer.json",
             root + "/gone.json", root + "/huge.json", root + "/full.json"},
            target);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(report.notes, 3);
        QCOMPARE(report.failedFiles, (QStringList{"other.json", "newer.json", "gone.json", "huge.json"}));

        const auto notes = library->notes({}, {}, velm::store::NoteSort::title, true);
        QCOMPARE(notes.size(), 3);
        QStringList ids;
        for (const auto &summary : notes) {
            ids.append(summary.id);
            QCOMPARE(summary.notebookId, target);
        }
        // The same file twice gives two notes: a file never stands in for a note already here.
        QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), 3);
        QCOMPARE(library->noteSummary(report.lastNoteId).title, QStringLiteral("Full"));

        const velm::store::Note note = library->note(report.lastNoteId);
        QVERIFY(note.summary.pinned);
        QCOMPARE(velm::time::parseIsoUtc(note.summary.createdAt), full.createdAt);
        QCOMPARE(velm::time::parseIsoUtc(note.summary.updatedAt), full.updatedAt);
        QCOMPARE(velm::payload::locationFromValue(note.location), full.location);
        QCOMPARE(note.document, full.document);
        QStringList tagNames;
        for (const velm::store::Tag &tag : library->tags()) {
            if (note.summary.tagIds.contains(tag.id))
                tagNames.append(tag.name);
        }
        tagNames.sort();
        QCOMPARE(tagNames, (QStringList{"a b", "plain", "say \u2033hi\u2033"}));

        // Without times, both are the moment of the import.
        for (const auto &summary : notes) {
            if (summary.title != QLatin1String("Bare"))
                continue;
            QVERIFY(!summary.pinned);
            QVERIFY(summary.tagIds.isEmpty());
            const qint64 created = velm::time::parseIsoUtc(summary.createdAt).value_or(0);
            QVERIFY(created >= before && created <= after);
            QCOMPARE(velm::time::parseIsoUtc(summary.updatedAt).value_or(0), created);
            QVERIFY(library->note(summary.id).location.isNull());
        }
    }

    void singleFileGoesToTheGivenNotebook()
    {
        const QString target = library->createNotebook(QStringLiteral("Target"), {}).id;
        writeFiles(fixtureRoot(), {{"n.txt", "x"}});
        const Report report = velm::app::transfer::importFiles(*library, {fixtureRoot() + "/n.txt"}, target);
        QCOMPARE(library->noteSummary(report.lastNoteId).notebookId, target);
    }

    void droppedFiles()
    {
        const QString root = fixtureRoot();
        writeFiles(root, {{"doc.md", "# Heading"},
                          {"pic.png", "@png"},
                          {"pkg.note", "x"},
                          {"e.enex", "<html>no export</html>"},
                          {"folder/x.txt", "x"}});
        QStringList paths;
        for (const char *name : {"doc.md", "pic.png", "pkg.note", "e.enex", "folder", "vanished.txt"})
            paths.append(QDir(root).filePath(QString::fromLatin1(name)));
        const Report report = velm::app::transfer::importAsAttachments(*library, paths, {});
        QCOMPARE(outline(*library),
                 (QStringList{"My Notebook/doc: attachment(doc.md)", "My Notebook/pic: image",
                              "My Notebook/pkg: attachment(pkg.note)"}));
        QCOMPARE(report.files, 3);
        QCOMPARE(report.keptAsAttachments, QStringList{"pkg.note"});
        QCOMPARE(report.failedFiles, (QStringList{"e.enex", "folder", "vanished.txt"}));
    }

    // Answering false to a telling stops the run there: between the notes of an export (also
    // when it was dropped or sits in a file list) or between note files. What came in before is
    // kept and counted exactly, and the report says it was stopped.
    void stoppedBetweenNotes_data()
    {
        QTest::addColumn<QString>("entry"); // "enex", "dropped enex", "listed enex", "json"
        QTest::addColumn<int>("tellings");  // answered true before the one answered false
        QTest::newRow("export, at once") << "enex" << 0;
        QTest::newRow("export, after 3") << "enex" << 3;
        QTest::newRow("dropped export, after 3") << "dropped enex" << 3;
        QTest::newRow("listed export, after 3") << "listed enex" << 3;
        QTest::newRow("note files, after 2") << "json" << 2;
    }

    void stoppedBetweenNotes()
    {
        QFETCH(QString, entry);
        QFETCH(int, tellings);
        const QString root = fixtureRoot();
        QStringList paths;
        if (entry == u"json") {
            for (int i = 0; i < 6; ++i) {
                paths.append(root + QStringLiteral("/n%1.json").arg(i));
                writeBytes(paths.last(), noteFile(QStringLiteral("N%1").arg(i)));
            }
        } else {
            QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>";
            for (int i = 0; i < 10; ++i)
                xml += "<note><title>N" + QByteArray::number(i) +
                       "</title><content><![CDATA[<en-note>x</en-note>]]></content></note>";
            paths.append(root + QStringLiteral("/Ten.enex"));
            writeBytes(paths.last(), xml + "</en-export>");
        }
        int told = 0;
        int lastCounted = -1;
        const velm::app::transfer::ImportProgress progress = [&](const Report &report, int, int) {
            lastCounted = report.notes;
            return told++ < tellings;
        };
        Report report;
        if (entry == u"enex")
            report = velm::app::transfer::importEnex(*library, paths, progress);
        else if (entry == u"dropped enex")
            report = velm::app::transfer::importAsAttachments(*library, paths, {}, progress);
        else if (entry == u"listed enex")
            report = velm::app::transfer::importFiles(*library, paths, {}, progress);
        else
            report = velm::app::transfer::importNoteJson(*library, paths, {}, progress);
        QVERIFY(report.cancelled);
        QCOMPARE(told, tellings + 1);
        const int stored = int(library->notes({}, {}, velm::store::NoteSort::title, true).size());
        QCOMPARE(report.notes, stored);
        QCOMPARE(lastCounted, stored);
        // Every telling after the first comes once more has been committed.
        QVERIFY2(stored >= tellings - 1 && stored <= tellings,
                 qPrintable(QStringLiteral("%1 stored after %2 tellings").arg(stored).arg(tellings)));
    }
};

VELM_TEST_GUILESS_MAIN(TestFileImport)

#include "tst_fileimport.moc"

} // namespace tst_fileimport
