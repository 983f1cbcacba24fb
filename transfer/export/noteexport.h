#pragma once

#include <QString>
#include <functional>

class QIODevice;
class QWidget;

namespace velm::store {
class Library;
}

namespace velm::html {
struct PageOptions;
}

// Writing the open note to a file the user chooses: as an HTML page or a Markdown file with its
// attachments copied into a "<name> files" folder beside it, or as a single-note JSON file.
namespace velm::app::transfer {

// Each asks where to write, writes, and answers whether a file was written. Failures are shown
// to the user here; nothing escapes.
bool exportNoteAsHtml(QWidget *parent, store::Library &library, const QString &noteId);
bool exportNoteAsJson(QWidget *parent, store::Library &library, const QString &noteId);
bool exportNoteAsMarkdown(QWidget *parent, store::Library &library, const QString &noteId);

// The page and the Markdown text of a note, attachments copied into folderPath and linked as
// "<folderName>/<file>". Throw what the store throws.
QString htmlOf(store::Library &library, const QString &noteId, const QString &folderPath,
               const QString &folderName);
// The page of htmlOf as the UTF-8 bytes of its file, which the HTML export writes.
QByteArray htmlBytesOf(store::Library &library, const QString &noteId, const QString &folderPath,
                       const QString &folderName);
// The same bytes written to device as they are made, a Paper Note a page at a time: what the HTML
// export writes into its file. False when the device refused a write.
bool writeHtmlOf(QIODevice &device, store::Library &library, const QString &noteId, const QString &folderPath,
                 const QString &folderName);
QString markdownOf(store::Library &library, const QString &noteId, bool keepColors, const QString &folderPath,
                   const QString &folderName);

// A base name for files made from a note title: characters file systems refuse become "-",
// dots and blanks are cut from both ends, at most 120 UTF-16 units, "Untitled" when empty.
QString fileNameFor(const QString &title);

// The save dialog, starting in the folder of the last export, which it remembers.
QString chooseExportFile(QWidget *parent, const QString &caption, const QString &suggestedName,
                         const QString &filter);
// Writes all of bytes or nothing: a file already at path stays as it was when writing fails.
bool writeExport(QWidget *parent, const QString &path, const QByteArray &bytes);
// The same for a file whose bytes write puts into the device it is given as they are made; false
// from write, or an exception from it, leaves no file behind and the earlier file as it was.
bool writeExport(QWidget *parent, const QString &path, const std::function<bool(QIODevice &)> &write);

// The save dialog itself (parent, caption, starting path, filter -> chosen path), replaceable so
// that tests can answer it.
std::function<QString(QWidget *, const QString &, const QString &, const QString &)> &saveFileDialog();

// Puts the paper model's own page drawing into the options of a note's HTML page (the program
// points it at velm::paper::installExportDrawing, which lives above this library). Left empty, the
// pages of a Paper Note are drawn by the HTML writer's own SVG of paper, ruling and objects.
std::function<void(velm::html::PageOptions &)> &paperPageDrawing();

// Where the Markdown export keeps whether colours are kept. The program points these at its
// preferences; without them the choice starts ticked and is not remembered.
struct ColorChoiceStore {
    std::function<bool()> read;
    std::function<void(bool)> write;
};
ColorChoiceStore &markdownColorChoice();

} // namespace velm::app::transfer

namespace velm::app {

// "export/folder": where every export dialog starts, the Documents folder until an export chose
// another. Each accepted export stores the folder it chose.
QString exportFolder();
void setExportFolder(const QString &folder);

} // namespace velm::app
