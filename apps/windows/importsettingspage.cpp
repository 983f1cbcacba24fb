/*
 * Builds the page through which files get imported, and the guide on getting them out of other
 * apps. A drop or a browse link on the box ends in importPaths, which checks the chosen notebook
 * against the library, hands the paths to the importer callback and turns its report into one line
 * of text. The notebook list and the drop box exist only when storage is set up, so the methods
 * that use them test for null first. The guide is put together as HTML by small helpers and shown
 * in a dialog of its own.
 */
#include "apps/windows/importsettingspage.h"

#include "apps/windows/settingsdialog.h"
#include "platform/settingslook.h"
#include "platform/startfolders.h"
#include "store/core/library.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace velm::app {

namespace {

// Asked each time a browse dialog opens, since the default askFiles and askFolder call it inside
// their lambdas rather than keeping its result.
QString documentsFolder()
{
    return platform::startFolder(QStandardPaths::DocumentsLocation);
}

// Takes plain text: the escaping here means markup passed in would be shown literally, so "a < b"
// comes out as a &lt; b.
QString paragraph(const QString &text)
{
    return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// Each item is escaped on its own and the browser-style numbering comes from the ordered list, so
// items must be plain text without a number of their own.
QString steps(const QStringList &items)
{
    QString html = QStringLiteral("<ol style=\"margin-top:2px\">");
    for (const QString &item : items)
        html += QStringLiteral("<li>") + item.toHtmlEscaped() + QStringLiteral("</li>");
    return html + QStringLiteral("</ol>");
}

// Only the title is escaped. The body goes in as it stands, so it must already be HTML made by
// paragraph() or steps(); raw text passed here would be read as markup.
QString guideSection(const QString &title, const QString &body)
{
    return QStringLiteral("<h3 style=\"margin-bottom:2px\">") + title.toHtmlEscaped() + QStringLiteral("</h3>") + body;
}

// The free functions here have no tr() of their own, so they borrow the page's. Guide texts are
// therefore looked up in the ImportSettingsPage translation context, and a text without a
// translation comes back unchanged.
QString guideText(const char *text)
{
    return ImportSettingsPage::tr(text);
}

// Pairs an app's name with its steps, in the order the guide shows them. importGuideHtml loops
// over the list, so a new entry needs no other change there. The list is built afresh on every
// call and so uses the translations installed at that moment.
QList<std::pair<QString, QStringList>> importGuideApps()
{
    return {
        {guideText("Apple Notes"),
         {guideText("In the Notes app on a Mac, click the note you want to export."), guideText("Choose File \u203a Export as PDF."),
          guideText("Import the PDF into Velmora.")}},
        {guideText("OneNote"),
         {guideText("In the OneNote app for Windows, click the notebook you want to export."),
          guideText("Select the three dots in the top-right corner, then Print."),
          guideText("In the Pages section, select Current notebook, then Microsoft Print to PDF."),
          guideText("Import the PDF into Velmora.")}},
        {guideText("Microsoft Word"),
         {guideText("Open the document you want to import in Word."),
          guideText("Choose File \u203a Save As, and save it as a Word document (.docx or .doc)."),
          guideText("Import the .docx or .doc file into Velmora.")}},
        {guideText("Notion"),
         {guideText("Go to the page you want to export and click the \u2022\u2022\u2022 menu in the top-right corner."),
          guideText("Choose Export."), guideText("Set the export format to HTML, and turn on Include subpages."),
          guideText("Click Export, then import the .zip file into Velmora: it becomes a notebook, with each page's images, "
             "and links between the pages lead to their notes.")}},
        {guideText("Notability"),
         {guideText("In Notability, open the note's share menu (or select notes in the library and choose Share)."),
          guideText("Choose the Note format (.note) and save it to Files, or send it to this PC."),
          guideText("Import the .note file into Velmora: it becomes a Paper Note with its handwriting, highlighters and "
             "pictures on its pages. Its PDFs and recordings go into a note beside it.")}},
        {guideText("Google Docs"),
         {guideText("Open the document you want to import in Google Docs."),
          guideText("Choose File \u203a Download \u203a Microsoft Word (.docx)."),
          guideText("Import the downloaded .docx file into Velmora.")}},
    };
}

} // namespace

QString importGuideHtml()
{
    QString html = paragraph(guideText("You can bring your existing notes, documents and data from other apps into Velmora: "
                                "export them from those apps, then import the exported files."));
    html += guideSection(
        guideText("How to import files and turn them into notes"),
        steps({guideText("Open Settings (Ctrl+,) and choose Import."),
               guideText("Drag and drop files, .zip archives or folders onto the box, or click browse files.")}) +
            paragraph(guideText("PDF, text, HTML, Markdown, Word (DOCX, DOC), RTF and OpenDocument files become editable "
                         "notes; a PDF keeps its file attached too. A Notability note (.note) becomes a Paper Note. "
                         "An Evernote export (.enex), a .zip archive or a folder becomes a notebook. Any other file "
                         "is added to a new note as an attachment.")) +
            paragraph(guideText("File \u203a Import Files\u2026 does the same, into the notebook you're looking at; so does "
                         "a file handed to Velmora from the file manager.")) +
            paragraph(guideText("If you drag and drop any file other than an .enex or Notability .note file directly onto "
                         "your note list, it is added to a new note as an attachment, rather than converted into "
                         "note content.")));
    html += paragraph(guideText("Below are the recommended ways to export content from other apps to import into Velmora."));
    // Both halves of an entry are still plain text here; guideSection escapes the title and
    // steps() escapes the items, so neither may be escaped beforehand.
    for (const auto &[title, list] : importGuideApps())
        html += guideSection(title, steps(list));
    html += guideSection(
        guideText("Other apps"),
        paragraph(guideText("If the app you're using isn't listed above, you can try these steps anyway:")) +
            steps({guideText("Sign in to the app or service and look for an Export option."),
                   guideText("Download your notes in a format Velmora converts: PDF, text, HTML, Markdown or Word (DOCX)."),
                   guideText("Import the files into Velmora in Settings \u203a Import.")}));
    return html;
}

// All or nothing: two local files dragged together with one web link give an empty list, not two
// paths. The order of the drag is kept.
QStringList localPaths(const QMimeData *data)
{
    // Null data and a drag that carries no addresses, such as selected text, also give the empty
    // list, which both drag handlers take as a refusal.
    if (!data || !data->hasUrls())
        return {};
    QStringList paths;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        paths.append(url.toLocalFile());
    }
    return paths;
}

ImportDropBox::ImportDropBox(QWidget *parent) : QFrame(parent)
{
    // The style sheets in setHighlighted select the box by this name; with a different name here
    // the border would vanish.
    setObjectName(QStringLiteral("importDropBox"));
    setAcceptDrops(true);
    setMinimumHeight(150);
    setAccessibleName(tr("Drop files to import"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);

    auto *arrow = new QLabel(QString(QChar(0x2913)), this);
    QFont font = arrow->font();
    font.setPointSizeF(font.pointSizeF() * 1.8);
    arrow->setFont(font);
    // Disabling only this label draws it in the palette's muted colour; the box itself stays
    // enabled and keeps taking drops.
    arrow->setEnabled(false);
    arrow->setAlignment(Qt::AlignCenter);
    layout->addWidget(arrow);

    auto *browse = new QLabel(this);
    browse->setObjectName(QStringLiteral("importBrowse"));
    browse->setTextFormat(Qt::RichText);
    // The href values are not addresses but keys for the linkActivated handler below: "folder"
    // asks for a folder, anything else for files. Changing one here means changing it there too.
    browse->setText(tr("Drag and drop your files here or ") + QStringLiteral("<a href=\"files\">") +
                    tr("browse files").toHtmlEscaped() + QStringLiteral("</a>") + tr(" (or ") +
                    QStringLiteral("<a href=\"folder\">") + tr("a folder").toHtmlEscaped() + QStringLiteral("</a>") +
                    QStringLiteral(")"));
    // Keyboard access to the links matters because they are the only way in the box to import
    // without dragging.
    browse->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    browse->setAlignment(Qt::AlignCenter);
    connect(browse, &QLabel::linkActivated, this, [this](const QString &link) {
        if (link == QLatin1String("folder"))
            emit browseFolder();
        else
            emit browseFiles();
    });
    layout->addWidget(browse);

    auto *any = new QLabel(tr("Any file format"), this);
    any->setEnabled(false);
    any->setAlignment(Qt::AlignCenter);
    layout->addWidget(any);
    layout->addStretch(1);
    // Gives the box its first border; until this call it has no style sheet.
    setHighlighted(false);
}

// Remembers the state and rebuilds the style sheet from it, so calling it again with the same
// value is how changeEvent refreshes the colours. The #importDropBox selector keeps the border off
// the labels inside.
void ImportDropBox::setHighlighted(bool on)
{
    highlighted = on;
    QString sheet;
    if (on) {
        sheet = QStringLiteral("#importDropBox { border: 2px dashed palette(highlight); border-radius: 10px; "
                               "background: palette(alternate-base); }");
    } else {
        // The idle border is the text colour at 40 percent opacity, an alpha of 102 out of 255.
        // The colour is written into the sheet as fixed numbers, so it does not follow a later
        // palette change by itself.
        QColor color = palette().color(QPalette::WindowText);
        color.setAlphaF(0.4f);
        sheet = QStringLiteral("#importDropBox { border: 2px dashed rgba(%1, %2, %3, %4); border-radius: 10px; }")
                    .arg(color.red())
                    .arg(color.green())
                    .arg(color.blue())
                    .arg(color.alpha());
    }
    // Setting a style sheet restyles the widget and can bring further change events back to
    // changeEvent; skipping an identical sheet ends that circle.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

// Switching between light and dark would otherwise leave the idle border in the old text colour.
// The stored state is passed back in, so a highlight in progress survives the switch.
void ImportDropBox::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        setHighlighted(highlighted);
}

// Accepting here is what makes Qt deliver the later drop. A drag with no usable paths is left
// unaccepted and causes no highlight. The copy action tells the source that its files stay where
// they are.
void ImportDropBox::dragEnterEvent(QDragEnterEvent *event)
{
    if (isEnabled() && !localPaths(event->mimeData()).isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        setHighlighted(true);
    }
}

void ImportDropBox::dragLeaveEvent(QDragLeaveEvent *)
{
    setHighlighted(false);
}

void ImportDropBox::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the highlight has to be cleared here, and before
    // the early return so that a refused drop clears it too.
    setHighlighted(false);
    const QStringList paths = localPaths(event->mimeData());
    if (!isEnabled() || paths.isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The page's slot runs directly within this call, so the whole import happens before dropEvent
    // returns. That is why the event is accepted first.
    emit dropped(paths);
}

ImportSettingsPage::ImportSettingsPage(store::Library *lib, Importer run, const QString &notebookId,
                                       bool storageMissing, QWidget *parent)
    : QWidget(parent), library(lib), importer(std::move(run))
{
    setObjectName(QStringLiteral("importSettings"));
    // Defaults for the two public callbacks. The link handlers below read the members when a link
    // is clicked, so a replacement assigned after construction takes effect.
    askFiles = [](QWidget *parent) {
        return QFileDialog::getOpenFileNames(parent, tr("Import Files"), documentsFolder());
    };
    askFolder = [](QWidget *parent) {
        return QFileDialog::getExistingDirectory(parent, tr("Import Folder"), documentsFolder(),
                                                 QFileDialog::ShowDirsOnly);
    };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 10, 20, 16);
    layout->setSpacing(14);

    auto *content = settingslook::section(tr("Import content"), this);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->addWidget(hintLabel(
        tr("Velmora converts Word (DOCX, DOC), RTF, OpenDocument, HTML, text, Markdown and PDF files into notes. Any "
           "other file is added to a note as an attachment. A Notability note (.note) becomes a Paper Note. An "
           "Evernote export (.enex), a .zip archive or a folder becomes a notebook of its own."),
        content));
    // Without storage neither the notebook list nor the drop box is created. Both pointers stay
    // null, and that is how reloadNotebooks and importPaths know to do nothing.
    if (storageMissing) {
        auto *first = new QLabel(
            tr("Choose where your library is kept first (Settings \u203a Storage & Sync); then import into it."),
            content);
        first->setObjectName(QStringLiteral("importStorageFirst"));
        first->setTextFormat(Qt::PlainText);
        first->setWordWrap(true);
        contentLayout->addWidget(first);
    } else {
        auto *form = new QFormLayout;
        notebookBox = new QComboBox(content);
        notebookBox->setObjectName(QStringLiteral("importNotebook"));
        notebookBox->setMaximumWidth(320);
        form->addRow(tr("Import into:"), notebookBox);
        contentLayout->addLayout(form);
        // Must follow the creation of the list, as reloadNotebooks returns at once while
        // notebookBox is null.
        reloadNotebooks(notebookId);

        dropBox = new ImportDropBox(content);
        contentLayout->addWidget(dropBox);
        connect(dropBox, &ImportDropBox::dropped, this, [this](const QStringList &paths) { importPaths(paths); });
        connect(dropBox, &ImportDropBox::browseFiles, this, [this] {
            const QStringList files = askFiles(this);
            // An empty answer means the dialog was cancelled; the result of an earlier import then
            // stays on show.
            if (!files.isEmpty())
                importPaths(files);
        });
        connect(dropBox, &ImportDropBox::browseFolder, this, [this] {
            const QString folder = askFolder(this);
            if (!folder.isEmpty())
                importPaths({folder});
        });
    }
    layout->addWidget(content);

    results = new QLabel(this);
    results->setObjectName(QStringLiteral("importResults"));
    // File names come from outside: they are shown as they stand.
    results->setTextFormat(Qt::PlainText);
    results->setWordWrap(true);
    results->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until importPaths has a result to show, so the page has no empty gap before the first
    // import.
    results->hide();
    layout->addWidget(results);

    auto *howTo = settingslook::section(tr("How To"), this);
    auto *howToLayout = new QVBoxLayout(howTo);
    howToLayout->addWidget(hintLabel(
        tr("Other apps and files: how to import from Apple Notes, OneNote, Word, Notion, Notability, Google Docs and "
           "others."),
        howTo));
    auto *guide = new QPushButton(tr("Show the Guide\u2026"), howTo);
    guide->setObjectName(QStringLiteral("importGuide"));
    guide->setAccessibleName(tr("Other apps and files: how to import from other apps"));
    // The dialog lives on the stack: exec() blocks this handler until it is closed, and it is
    // destroyed right after.
    connect(guide, &QPushButton::clicked, this, [this] {
        ImportGuideDialog dialog(this);
        dialog.exec();
    });
    howToLayout->addWidget(guide, 0, Qt::AlignLeft);
    layout->addWidget(howTo);
    layout->addStretch(1);
}

// Refills the list and picks an entry: the notebook asked for, else the first one marked as
// default, else the first in the list. An empty id asks for none in particular.
void ImportSettingsPage::reloadNotebooks(const QString &notebookId)
{
    if (!notebookBox)
        return;
    // This also drops the current selection, so a caller that wants to keep it must read the id
    // beforehand, as importPaths does.
    notebookBox->clear();
    int wanted = -1;
    int fallback = -1;
    try {
        for (const store::Notebook &notebook : library->notebooks()) {
            // Names come from other devices: a combo box shows its items as plain text.
            notebookBox->addItem(notebook.name, notebook.id);
            const int index = notebookBox->count() - 1;
            if (notebook.id == notebookId && !notebookId.isEmpty())
                wanted = index;
            if (notebook.isDefault && fallback < 0)
                fallback = index;
        }
    } catch (const std::exception &) {
        // What was listed before the failure stays offered.
    }
    // With nothing listed there is no entry to select, and currentData() then gives importPaths an
    // empty id.
    if (notebookBox->count() == 0)
        return;
    // With wanted 2 and fallback 0 entry 2 is chosen; with wanted -1 and fallback 3, entry 3; with
    // both at -1, max(-1, 0) gives entry 0.
    notebookBox->setCurrentIndex(wanted >= 0 ? wanted : std::max(fallback, 0));
}

// Runs one import from start to finish and returns the importer's report. With no importer, no
// paths or no drop box it returns an empty report and leaves the shown result alone.
transfer::Report ImportSettingsPage::importPaths(const QStringList &paths)
{
    if (!importer || paths.isEmpty() || !dropBox)
        return {};
    // The list may be older than the library: a notebook deleted since the last reload can still
    // be selected. The id is therefore looked up again, and if it is gone or the lookup throws,
    // the importer gets an empty id instead of a dead one.
    QString notebookId = notebookBox ? notebookBox->currentData().toString() : QString();
    bool exists = false;
    try {
        for (const store::Notebook &notebook : library->notebooks())
            exists = exists || notebook.id == notebookId;
    } catch (const std::exception &) {
        exists = false;
    }
    if (!exists)
        notebookId.clear();

    // If the importer lets events through while it works, the disabled controls keep a second
    // drop, a browse click or a change of notebook from coming in between.
    dropBox->setEnabled(false);
    if (notebookBox)
        notebookBox->setEnabled(false);
    const transfer::Report report = importer(paths, notebookId);
    dropBox->setEnabled(true);
    if (notebookBox)
        notebookBox->setEnabled(true);
    // An import can add notebooks, so the list is read again. The id used for this import keeps
    // its selection; a cleared id falls back to the default notebook.
    reloadNotebooks(notebookId);

    const qsizetype given = paths.size();
    const qsizetype failed = report.failedFiles.size();
    QString line;
    // With 5 paths given and 2 failed files this reads "Imported 3 of 5; 2 couldn't be imported:".
    // The zero-failure wordings are split so that a single item gets the singular.
    if (failed != 0)
        line = tr("Imported %1 of %2; %3 couldn't be imported:").arg(given - failed).arg(given).arg(failed);
    else if (given == 1)
        line = tr("Imported 1 item:");
    else
        line = tr("Imported %1 items:").arg(given);
    // The summary is appended rather than passed through arg(), and the file names go in with the
    // last arg() call, so a "%1" inside either is never taken for a placeholder.
    line += QLatin1Char(' ') + report.summary();
    if (failed > 0)
        line += QLatin1Char(' ') + tr("Not imported: %1.").arg(report.failedFiles.join(QStringLiteral(", ")));
    results->setText(line);
    results->show();
    return report;
}

ImportGuideDialog::ImportGuideDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Import content from other apps"));
    resize(560, 600);
    auto *layout = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    // Lets the label take the width of the scroll area, so the wrapped text follows the window's
    // size and only needs to scroll vertically.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *text = new QLabel(scroll);
    text->setObjectName(QStringLiteral("importGuideText"));
    text->setTextFormat(Qt::RichText);
    text->setText(importGuideHtml());
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setContentsMargins(12, 8, 12, 8);
    scroll->setWidget(text);
    layout->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(tr("Done"));
    // Renaming the button leaves its role alone: Close still emits rejected(), not accepted().
    // Linking that to accept() makes Done end the dialog as accepted, though the page that opens
    // it ignores the outcome.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);
}

} // namespace velm::app
