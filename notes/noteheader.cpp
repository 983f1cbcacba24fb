// The note view's header (notebook button, location chip, tag chips, tag field, shortcut star),
// its backlinks button and the links followed from the note.
#include "notes/noteview.h"

#include "notes/notelocation.h"
#include "notes/paperpane.h"

#include "document/ids.h"
#include "editor/companions/printing.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/noteeditor.h"
#include "notes/resourcelibrary.h"
#include "platform/flowlayout.h"
#include "platform/palettefollow.h"
#include "platform/startfolders.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/workingcopy/sqlitedriver.h"

#include <QApplication>
#include <QCompleter>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringListModel>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace velm::app {

namespace {

// Names from the library are shown as they are: an ampersand is not a mnemonic.
QString plainButtonText(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

template <typename Read> auto readOrEmpty(Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const std::exception &) {
        // The header shows what it can; the next refresh reads again.
        return {};
    }
}

} // namespace

QWidget *NoteView::buildHeader()
{
    header = new QWidget(this);
    header->setObjectName(QStringLiteral("noteHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(26, 10, 24, 0);
    row->setSpacing(6);

    // The notebook, the location, the chips and the tag field flow onto further lines where the
    // row runs out, so a note's tags never make the window wider than the sidebar leaves it. The
    // row's stretch is theirs: they take what room is left before the star.
    tagChips = new QWidget(header);
    tagChips->setObjectName(QStringLiteral("tagChips"));
    auto *flow = new FlowLayout(tagChips, 4);
    row->addWidget(tagChips, 1);

    notebookButton = new QToolButton(tagChips);
    notebookButton->setObjectName(QStringLiteral("notebookButton"));
    notebookButton->setAutoRaise(true);
    notebookButton->setPopupMode(QToolButton::InstantPopup);
    notebookButton->setMenu(new QMenu(notebookButton));
    notebookButton->setToolTip(tr("Move to another notebook"));
    connect(notebookButton->menu(), &QMenu::aboutToShow, this, &NoteView::fillNotebookMenu);
    flow->addWidget(notebookButton);

    location = new LocationChip(tagChips);
    location->setObjectName(QStringLiteral("locationChip"));
    flow->addWidget(location);

    tagField = new QLineEdit(tagChips);
    tagField->setObjectName(QStringLiteral("tagField"));
    tagField->setPlaceholderText(tr("Add tag"));
    tagField->setFrame(false);
    tagField->setAccessibleName(tr("Add a tag"));
    tagField->setMaximumWidth(160);
    // Never narrower than its "Add tag": a narrow window cuts the stretch beside it first.
    {
        QStyleOptionFrame option;
        option.initFrom(tagField);
        const QSize text(tagField->fontMetrics().horizontalAdvance(tagField->placeholderText()) + 8,
                         tagField->fontMetrics().height());
        tagField->setMinimumWidth(tagField->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, tagField).width());
    }
    tagNames = new QStringListModel(tagField);
    auto *completer = new QCompleter(tagNames, tagField);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    tagField->setCompleter(completer);
    connect(tagField, &QLineEdit::returnPressed, this, [this] {
        const QString text = tagField->text();
        addTag(text);
        tagField->clear();
    });
    connect(tagField, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!text.endsWith(QLatin1Char(',')))
            return;
        addTag(text.chopped(1));
        tagField->clear();
    });
    tagChips->layout()->addWidget(tagField);

    star = new QToolButton(header);
    star->setObjectName(QStringLiteral("shortcutStar"));
    star->setAutoRaise(true);
    connect(star, &QToolButton::clicked, this, &NoteView::toggleShortcut);
    // Beside the first line, however many the tags take.
    row->addWidget(star, 0, Qt::AlignTop);

    outsideWrites = new QTimer(this);
    outsideWrites->setObjectName(QStringLiteral("outsideWrites"));
    outsideWrites->setInterval(1000);
    connect(outsideWrites, &QTimer::timeout, this, &NoteView::checkOutsideWrites);
    outsideWrites->start();
    return header;
}

namespace {

// Changes whenever another connection commits; this connection's own writes leave it be, and
// reading it touches no disk. -1 when it can't be read.
qint64 dataVersion(const store::Library &library)
{
    // An encrypted library's connections share one copy in memory, where SQLite's answer waits
    // while another connection commits: the copy counts the commits itself.
    if (const std::optional<qint64> commits = store::outsideCommits(library.database()))
        return *commits;
    try {
        return store::queryValue(library.database(), QStringLiteral("PRAGMA data_version")).toLongLong();
    } catch (const std::exception &) {
        return -1;
    }
}

} // namespace

void NoteView::checkOutsideWrites()
{
    // A rename, a move or a retag done elsewhere since the header was filled shows within a tick.
    const qint64 version = dataVersion(*library);
    if (version >= 0 && version != seenDataVersion && !noteId.isEmpty())
        updateTagBar();
}

QToolButton *NoteView::buildBacklinksButton()
{
    backlinksButton = new QToolButton(this);
    backlinksButton->setObjectName(QStringLiteral("backlinksButton"));
    backlinksButton->setAutoRaise(true);
    backlinksButton->setPopupMode(QToolButton::InstantPopup);
    backlinksButton->setMenu(new QMenu(backlinksButton));
    backlinksButton->setToolTip(tr("Notes that link to this one"));
    backlinksButton->hide();
    return backlinksButton;
}

void NoteView::updateTagBar()
{
    seenDataVersion = dataVersion(*library);
    QLayout *chipsRow = tagChips->layout();
    while (QLayoutItem *item = chipsRow->takeAt(0)) {
        if (QWidget *chip = item->widget();
            chip && chip != notebookButton && chip != location && chip != tagField) {
            chip->hide();
            // Later, since a chip's own click may be what rebuilds the header.
            chip->deleteLater();
        }
        delete item;
    }
    // The chips go between the location and the field, whatever their number.
    chipsRow->addWidget(notebookButton);
    chipsRow->addWidget(location);
    const auto placeField = qScopeGuard([chipsRow, this] { chipsRow->addWidget(tagField); });
    if (noteId.isEmpty())
        return;
    store::NoteSummary summary;
    try {
        summary = library->noteSummary(noteId);
    } catch (const store::StoreError &) {
        return;
    }
    const bool live = summary.deletedAt.isEmpty();

    QString notebookName;
    for (const store::Notebook &notebook : readOrEmpty([this] { return library->notebooks(); }))
        if (notebook.id == summary.notebookId)
            notebookName = notebook.name;
    notebookButton->setText(plainButtonText(notebookName));
    notebookButton->setEnabled(live);

    location->setLocation(readOrEmpty([this] { return library->noteLocation(noteId); }), live);

    QList<store::Tag> tags = readOrEmpty([this] { return library->tags(); });
    std::stable_sort(tags.begin(), tags.end(), [](const store::Tag &a, const store::Tag &b) {
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    QStringList names;
    for (const store::Tag &tag : tags) {
        names.append(tag.name);
        if (!summary.tagIds.contains(tag.id))
            continue;
        auto *chip = new QToolButton(tagChips);
        chip->setAutoRaise(true);
        chip->setText(plainButtonText(live ? tag.name + QStringLiteral("  \u2715") : tag.name));
        chip->setToolTip(live ? tr("Remove the tag “%1”").arg(tag.name) : tag.name);
        chip->setAccessibleName(tr("Tag %1").arg(tag.name));
        // A tag without a colour of its own takes the look's, again after a look change: the light
        // look's grey would stay under the dark look's white text.
        look::followPalette(chip, [chip, colourText = tag.color] {
            const QColor colour =
                colourText.isEmpty() ? chip->palette().color(QPalette::Mid) : QColor(colourText);
            const QString sheet =
                QStringLiteral("QToolButton { background: %1; border-radius: 9px; padding: 1px 7px; %2 }")
                    .arg(colour.name(QColor::HexRgb),
                         colourText.isEmpty() ? QString() : QStringLiteral("color: #1f1f1f;"));
            // The sheet is a palette change of its own: set once.
            if (chip->styleSheet() != sheet)
                chip->setStyleSheet(sheet);
        });
        if (live)
            connect(chip, &QToolButton::clicked, this, [this, id = tag.id] { removeTag(id); });
        chipsRow->addWidget(chip);
    }
    tagNames->setStringList(names);
    tagField->setVisible(live);

    const bool shortcut = isShortcut();
    star->setText(shortcut ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
    star->setStyleSheet(shortcut ? QStringLiteral("QToolButton { color: #E8A317; font-size: 16px; }")
                                 : QStringLiteral("QToolButton { font-size: 16px; }"));
    star->setToolTip(shortcut ? tr("Remove from Shortcuts") : tr("Add to Shortcuts"));
    star->setAccessibleName(star->toolTip());
    star->setEnabled(live);
}

bool NoteView::isShortcut() const
{
    const QList<store::Shortcut> shortcuts = readOrEmpty([this] { return library->shortcuts(); });
    return std::any_of(shortcuts.begin(), shortcuts.end(), [this](const store::Shortcut &shortcut) {
        return shortcut.kind == store::ShortcutKind::note && shortcut.entityId == noteId;
    });
}

void NoteView::fillNotebookMenu()
{
    QMenu *menu = notebookButton->menu();
    menu->clear();
    QString current;
    try {
        current = library->noteSummary(noteId).notebookId;
    } catch (const store::StoreError &) {
        // No notebook is checked.
    }
    for (const store::Notebook &notebook : readOrEmpty([this] { return library->notebooks(); })) {
        QAction *action = menu->addAction(plainButtonText(notebook.name));
        action->setCheckable(true);
        action->setChecked(notebook.id == current);
        connect(action, &QAction::triggered, this, [this, id = notebook.id] { moveToNotebook(id); });
    }
}

void NoteView::moveToNotebook(const QString &notebookId)
{
    save();
    try {
        library->moveNote(noteId, notebookId);
    } catch (const store::StoreError &) {
        // The header shows where the note still is.
    }
    updateTagBar();
    emit organized();
}

void NoteView::toggleShortcut()
{
    if (noteId.isEmpty())
        return;
    try {
        if (isShortcut())
            library->removeShortcut(store::ShortcutKind::note, noteId);
        else
            library->addShortcut(store::ShortcutKind::note, noteId);
    } catch (const store::StoreError &) {
        // The star shows what the library holds.
    }
    updateTagBar();
    emit organized();
}

void NoteView::addTag(const QString &name)
{
    if (noteId.isEmpty() || name.trimmed().isEmpty())
        return;
    try {
        const store::Tag tag = library->tagNamed(name);
        library->tagNotes(tag.id, {noteId});
    } catch (const store::StoreError &error) {
        QMessageBox box(QMessageBox::Information, tr("Tags"), error.message(), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    updateTagBar();
    emit organized();
}

void NoteView::removeTag(const QString &tagId)
{
    try {
        library->untagNote(tagId, {noteId});
    } catch (const store::StoreError &) {
        // The chip stays while the tag does.
    }
    updateTagBar();
    emit organized();
}

void NoteView::updateBacklinks()
{
    QList<store::NoteSummary> linking;
    if (!noteId.isEmpty()) {
        try {
            linking = library->backlinks(noteId);
        } catch (const store::StoreError &) {
            linking.clear();
        }
    }
    backlinksButton->setVisible(!linking.isEmpty());
    backlinksButton->setText(linking.size() == 1 ? tr("1 backlink")
                                                 : tr("%1 backlinks").arg(QString::number(linking.size())));
    QMenu *menu = backlinksButton->menu();
    menu->clear();
    for (const store::NoteSummary &note : linking) {
        QAction *action =
            menu->addAction(plainButtonText(note.title.isEmpty() ? tr("Untitled") : note.title));
        connect(action, &QAction::triggered, this,
                [this, link = ids::noteLink(ids::NoteLink{note.id, QString()})] {
                    emit noteLinkRequested(link);
                });
    }
}

void NoteView::followLink(const QString &link)
{
    if (const std::optional<ids::NoteLink> target = ids::parseNoteLink(link)) {
        if (target->noteId != noteId) {
            emit noteLinkRequested(link);
        } else if (target->blockId.isEmpty()) {
            QTextCursor cursor = noteEditor->textCursor();
            cursor.movePosition(QTextCursor::Start);
            noteEditor->setTextCursor(cursor);
            noteEditor->ensureCursorVisible();
        } else if (!noteEditor->revealAnchor(target->blockId)) {
            QApplication::beep();
        }
        return;
    }
    if (link.startsWith(QLatin1String("velmora://task/"))) {
        emit noteLinkRequested(link);
        return;
    }
    // The cleaned form is what opens, never the text as it was stored.
    if (const std::optional<QString> cleaned = ids::cleanHref(link))
        QDesktopServices::openUrl(QUrl(*cleaned, QUrl::TolerantMode));
}

QString suggestedPdfPath(const QString &title)
{
    QString name = title.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("Untitled");
    for (const QChar c : QStringLiteral("\\/:*?\"<>|"))
        name.replace(c, QLatin1Char('-'));
    return QDir(platform::startFolder(QStandardPaths::DocumentsLocation))
        .filePath(name + QStringLiteral(".pdf"));
}

void NoteView::print()
{
    if (noteId.isEmpty())
        return;
    save();
    // A Paper Note prints from its pane; without one the window prints it from the library.
    if (paper) {
        if (pane)
            pane->print();
        else if (printPaperNote)
            printPaperNote(noteId);
        return;
    }
    editor::printWithDialog(this, *noteEditor->document(), titleField->text(), resources,
                            {&noteEditor->taskBlocks(), &noteEditor->eventCards()});
}

void NoteView::exportPdf()
{
    if (noteId.isEmpty())
        return;
    save();
    if (paper) {
        if (pane)
            pane->exportPdf();
        else if (exportPaperPdf)
            exportPaperPdf(noteId);
        return;
    }
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export Note as PDF"), suggestedPdfPath(titleField->text()), tr("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    if (!editor::exportPdf(path, *noteEditor->document(), titleField->text(), resources,
                           {&noteEditor->taskBlocks(), &noteEditor->eventCards()}))
        QMessageBox::warning(this, tr("Export Note as PDF"), tr("The PDF couldn't be written there."));
}

void NoteView::attachFiles()
{
    if (!editable || paper)
        return;
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, tr("Attach Files"), platform::startFolder(QStandardPaths::DocumentsLocation));
    if (!paths.isEmpty())
        noteEditor->attachFiles(paths);
}

void NoteView::focusTitle()
{
    titleField->setFocus(Qt::OtherFocusReason);
    titleField->selectAll();
}

void NoteView::focusTagField()
{
    if (tagField->isHidden())
        return;
    tagField->setFocus(Qt::OtherFocusReason);
    tagField->selectAll();
}

} // namespace velm::app
