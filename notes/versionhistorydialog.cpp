/*
 * Lists a note's kept versions by day beside a read-only preview, and asks before one is restored.
 * The dialog doesn't change the note itself: it emits signals for saving and restoring, and
 * whoever is connected does the work. Rebuilding the list selects a row, selecting a row loads its
 * preview, and a preview that loads is what enables the restore button. The rows' wording is kept
 * as plain text in the list items and written into their labels together with the colours, so a
 * change of selection, palette or window focus writes the labels anew.
 */
#include "notes/versionhistorydialog.h"

#include "document/timecodec.h"
#include "editor/companions/taskprovider.h"
#include "editor/core/noteeditor.h"
#include "platform/clocktime.h"
#include "store/core/library.h"
#include "store/notes/noteversions.h"
#include "store/core/storeerror.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace velm::app {

namespace {

// Set on version rows only. A day header has no value here, which is how the other methods tell
// the two apart.
constexpr int kRevisionIdRole = Qt::UserRole + 1;
// A version row's three lines: the time, the reason, the title with the words.
constexpr int kRowLinesRole = Qt::UserRole + 2;

// How much more one colour stands out from another than the other way round, as the contrast ratio
// of accessibility guidelines.
double contrastOf(const QColor &a, const QColor &b)
{
    // Undoes the sRGB curve of each channel, then weighs the channels by how bright they look to
    // the eye.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Runs from 1 for equal colours to 21 for black and white, (1 + 0.05) / (0 + 0.05). The order
    // of the arguments doesn't matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The values are positions in the page stack, so they must follow the order of the addWidget calls
// in the constructor.
enum Page { previewPage = 0, messagePage = 1, emptyPage = 2 };

QString titleOrUntitled(const QString &title)
{
    return title.isEmpty() ? VersionHistoryDialog::tr("Untitled") : title;
}

// One word has its own text; other counts, 0 included, take the plural with the locale's digit
// grouping, such as "1,200 words" in American English.
QString wordsText(int count, const QLocale &locale)
{
    return count == 1 ? VersionHistoryDialog::tr("1 word")
                      : VersionHistoryDialog::tr("%1 words").arg(locale.toString(count));
}

// The task rows of a version as the note shows them, read from the library; a preview changes
// nothing, so every command is refused and the row's own actions go nowhere.
class ReadOnlyTasks : public editor::TaskProvider {
public:
    explicit ReadOnlyTasks(editor::TaskProvider *tasks) : source(tasks) {}

    std::optional<payload::Task> task(const QString &taskId) override { return source->task(taskId); }
    std::optional<store::TaskCommandResult> run(const tasks::TaskCommand &, QTextEdit *) override
    {
        return std::nullopt;
    }
    bool isTrashedInNote(const QString &taskId, const QString &blockId) override
    {
        return source->isTrashedInNote(taskId, blockId);
    }
    void showDetails(const QString &) override {}
    void followUp(const QString &) override {}
    void openNote(const QString &) override {}
    editor::TaskIndicators indicators(const QString &taskId) override { return source->indicators(taskId); }
    std::optional<QString> noteTitle(const QString &noteId) override { return source->noteTitle(noteId); }
    QString defaultZone() override { return source->defaultZone(); }
    qint64 now() override { return source->now(); }

private:
    // Not owned, and used without a null check: the dialog makes this wrapper only when it was
    // given a provider.
    editor::TaskProvider *source;
};

} // namespace

// An invalid date and time when the stamp can't be parsed. Otherwise the moment in the user's
// zone, which decides the day it is listed under: 23:30 UTC is already 01:30 of the next day at
// UTC+2.
QDateTime localDateTime(const QString &isoUtc)
{
    const std::optional<qint64> ms = time::parseIsoUtc(isoUtc);
    if (!ms)
        return {};
    return QDateTime::fromMSecsSinceEpoch(*ms).toLocalTime();
}

VersionHistoryDialog::VersionHistoryDialog(store::Library *openLibrary, editor::ResourceProvider *resources,
                                           const QString &id, QWidget *parent, editor::TaskProvider *tasks)
    : QDialog(parent), library(openLibrary), noteId(id)
{
    // Made before the preview below receives it. Without a provider it stays null, and so does the
    // one passed to the preview.
    if (tasks)
        previewTasks = std::make_unique<ReadOnlyTasks>(tasks);
    setWindowTitle(tr("Version History"));
    setMinimumSize(760, 480);
    resize(980, 640);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);

    list = new QTreeWidget(splitter);
    list->setColumnCount(1);
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setIndentation(0);
    list->setFrameShape(QFrame::NoFrame);
    list->setMinimumWidth(240);
    list->setAccessibleName(tr("Versions"));
    // A new current row loads its preview, whether the user or reload chose it. Nothing is
    // selected until reload at the end of the constructor, when the pages and buttons this needs
    // exist.
    connect(list, &QTreeWidget::currentItemChanged, this, [this] { showSelectedVersion(); });
    // Recolours the row that lost the selection as well as the one that gained it.
    connect(list, &QTreeWidget::itemSelectionChanged, this, &VersionHistoryDialog::colourRows);

    pages = new QStackedWidget(splitter);

    auto *previewPane = new QWidget(pages);
    previewPane->setAutoFillBackground(true);
    previewPane->setBackgroundRole(QPalette::Base);
    auto *previewLayout = new QVBoxLayout(previewPane);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    titleLabel = new QLabel(previewPane);
    // Titles come from the note, possibly from another device: never markup.
    titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::Bold);
    titleLabel->setFont(titleFont);
    titleLabel->setContentsMargins(24, 16, 24, 4);
    titleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    previewLayout->addWidget(titleLabel);
    preview = new editor::NoteEditor(previewPane);
    preview->setResourceProvider(resources);
    preview->setTaskProvider(previewTasks.get());
    preview->setReadOnly(true);
    preview->setAccessibleName(tr("Version preview"));
    previewLayout->addWidget(preview, 1);
    pages->addWidget(previewPane);

    messageLabel = new QLabel(pages);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    pages->addWidget(messageLabel);

    emptyLabel = new QLabel(pages);
    emptyLabel->setTextFormat(Qt::RichText);
    emptyLabel->setText(
        tr("<b>No Earlier Versions</b><br><br>Versions are kept as you edit: after a pause, every "
           "10 minutes, and before large pastes or deletions."));
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLabel->setWordWrap(true);
    emptyLabel->setContentsMargins(40, 0, 40, 0);
    pages->addWidget(emptyLabel);

    // Extra width goes to the preview, while the list keeps its own.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({280, 700});

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 10, 12, 12);
    auto *saveButton = new QPushButton(tr("Save a Version Now"), this);
    auto *closeButton = new QPushButton(tr("Close"), this);
    restoreButton = new QPushButton(tr("Restore This Version…"), this);
    // Enter therefore presses Restore, which still asks before anything happens.
    restoreButton->setDefault(true);
    buttons->addWidget(saveButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    buttons->addWidget(restoreButton);
    layout->addLayout(buttons);

    connect(saveButton, &QPushButton::clicked, this, [this] {
        // The reload shows the new version only if the receiver has saved it by the time emit
        // returns, as it has with a direct connection.
        emit saveVersionRequested();
        reload();
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(restoreButton, &QPushButton::clicked, this, &VersionHistoryDialog::confirmRestore);

    // Comes last because it fills the list, switches the page and sets the restore button.
    reload();
}

VersionHistoryDialog::~VersionHistoryDialog()
{
    // The preview is a child, destroyed after the provider it was handed.
    preview->setTaskProvider(nullptr);
}

void VersionHistoryDialog::reload()
{
    // Read before the list is cleared, so that the same version can be selected again afterwards.
    const QString remembered = selectedRevisionId();
    std::vector<store::NoteRevision> versions;
    try {
        versions = library->revisions(noteId);
    } catch (const std::exception &) {
        // An unreadable history shows as an empty one.
        versions.clear();
    }

    list->clear();
    const QDate today = QDate::currentDate();
    const QLocale locale;
    QString lastGroup;
    QTreeWidgetItem *first = nullptr;
    QTreeWidgetItem *again = nullptr;
    // Keeps the library's order. A header is added when the day differs from the row before, so
    // each day gets a single header only if versions of the same day arrive together.
    for (const store::NoteRevision &version : versions) {
        const QDateTime stamp = localDateTime(version.contentAt);
        const QDate day = stamp.date();
        QString group;
        if (day.isValid() && day == today)
            group = tr("Today");
        else if (day.isValid() && day == today.addDays(-1))
            group = tr("Yesterday");
        else
            group = locale.toString(day, QLocale::LongFormat);
        if (group != lastGroup) {
            auto *header = new QTreeWidgetItem(list, {QStringLiteral("  ") + group});
            // Enabled but not selectable, so a click on a day doesn't select it.
            header->setFlags(Qt::ItemIsEnabled);
            QFont font = header->font(0);
            font.setWeight(QFont::DemiBold);
            header->setFont(0, font);
            lastGroup = group;
        }

        const QString reason = store::revisionReasonLabel(version.reason);
        auto *row = new QTreeWidgetItem(list);
        row->setData(0, kRevisionIdRole, version.id);
        // Kept unescaped and uncoloured, because colourRow builds the label's text from these
        // three lines each time the colours change.
        row->setData(0, kRowLinesRole,
                     QStringList{platform::shortTime(stamp.time(), locale), reason,
                                 titleOrUntitled(version.title) + QStringLiteral(" · ") +
                                     wordsText(version.wordCount, locale)});
        auto *label = new QLabel;
        label->setTextFormat(Qt::RichText);
        label->setContentsMargins(12, 6, 12, 6);
        // Lets clicks through to the row underneath; otherwise the label would lie between the
        // mouse and the list.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->setSizeHint(0, label->sizeHint());
        // The item has no text of its own, as the label shows it, so assistive tools are given the
        // date, time and reason here.
        row->setData(0, Qt::AccessibleTextRole,
                     platform::shortDateTime(stamp, locale) + QStringLiteral(", ") + reason);
        // Must come before colourRow, which finds the label through the list. The list takes
        // ownership of it.
        list->setItemWidget(row, 0, label);
        colourRow(row);
        if (!first)
            first = row;
        if (!remembered.isEmpty() && version.id == remembered)
            again = row;
    }

    // Prefers the version selected before, then the first in the list. Selecting it runs
    // showSelectedVersion, which sets the page and the button, so the lines after this block serve
    // an empty history alone.
    if (QTreeWidgetItem *current = again ? again : first) {
        list->setCurrentItem(current);
        return;
    }
    pages->setCurrentIndex(emptyPage);
    restoreButton->setEnabled(false);
}

// Headers just take the muted colour. A version row has its label's text and style sheet rebuilt
// from the stored lines, so it can be called again at any time.
void VersionHistoryDialog::colourRow(QTreeWidgetItem *row)
{
    const QPalette shades = list->palette();
    const QColor muted = shades.color(QPalette::PlaceholderText);
    if (row->data(0, kRevisionIdRole).toString().isEmpty()) {
        row->setForeground(0, muted);
        return;
    }
    auto *label = qobject_cast<QLabel *>(list->itemWidget(row, 0));
    if (!label)
        return;
    const QStringList lines = row->data(0, kRowLinesRole).toStringList();
    if (lines.size() != 3)
        return;
    // The label reads rich text, so each line is escaped first: a title like "<b>Plan" appears as
    // typed instead of turning bold.
    const QString time = QStringLiteral("<b>%1</b>").arg(lines[0].toHtmlEscaped());
    QString rest = lines[1].toHtmlEscaped() + QStringLiteral("<br>") + lines[2].toHtmlEscaped();
    // Stays invalid for an unselected row, which then shows its time in the default colour and the
    // rest muted.
    QColor ink;
    if (row->isSelected()) {
        // Over the selection every line takes one colour that reads on it, at its lighter top
        // too (the selection is drawn shaded): the selection's text colour, else the list's, else
        // black or white, whichever reads best. White reads neither on the light look's blue nor on
        // the top of the dark look's.
        const QColor highlight = shades.color(list->isActiveWindow() ? QPalette::Active : QPalette::Inactive,
                                              QPalette::Highlight);
        // The weaker of two contrasts counts, against the selection colour and against a shade 15
        // per cent lighter.
        const auto reading = [&](const QColor &colour) {
            return std::min(contrastOf(colour, highlight), contrastOf(colour, highlight.lighter(115)));
        };
        for (const QColor &candidate : {shades.color(QPalette::HighlightedText), shades.color(QPalette::Text),
                                        QColor(Qt::white), QColor(Qt::black)}) {
            // The first colour is taken at once and given up only while it reads below 4.5 and
            // another reads better. Readings of 3.1, 2.0, 3.1 and 6.8 end at the fourth, black; a
            // first reading of 5.0 is kept even if black reads better.
            if (!ink.isValid() || (reading(ink) < 4.5 && reading(candidate) > reading(ink)))
                ink = candidate;
        }
    }
    // A sheet of its own rather than a palette: the window's style sheet would put a palette back.
    label->setStyleSheet(ink.isValid() ? QStringLiteral("QLabel { color: %1; }").arg(ink.name()) : QString());
    // The time stands outside this span and takes its colour from the sheet above; the reason and
    // the title carry theirs in the text.
    rest = QStringLiteral("<span style=\"color:%1\">%2</span>").arg((ink.isValid() ? ink : muted).name(), rest);
    label->setText(time + QStringLiteral("<br>") + rest);
}

void VersionHistoryDialog::colourRows()
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        colourRow(list->topLevelItem(i));
}

void VersionHistoryDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // The rows' colours are written into their text; a new look, or the window losing the focus
    // to another (the selection's colour changes with it), writes them again.
    if (list && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ActivationChange))
        colourRows();
}

// Empty when there is no current row, and also when the current row is a day header.
QString VersionHistoryDialog::selectedRevisionId() const
{
    const QTreeWidgetItem *item = list ? list->currentItem() : nullptr;
    return item ? item->data(0, kRevisionIdRole).toString() : QString();
}

void VersionHistoryDialog::showSelectedVersion()
{
    const QString id = selectedRevisionId();
    // Disabled first, so a header or a version that fails to load leaves nothing to restore.
    restoreButton->setEnabled(false);
    if (id.isEmpty())
        return;
    try {
        const store::RevisionContent version = library->revision(id);
        titleLabel->setText(titleOrUntitled(version.revision.title));
        preview->loadDocument(version.document);
        // Switched only after the document has loaded. If loading throws, one of the handlers
        // shows the message page, and a half-filled preview stays out of sight.
        pages->setCurrentIndex(previewPage);
        restoreButton->setEnabled(true);
    } catch (const store::StoreError &error) {
        // A version from a newer program gets its own message, because there the user can do
        // something about it.
        messageLabel->setText(
            error.code() == store::StoreError::newerVersion
                ? tr("That version was saved by a newer version of Velmora. Update Velmora to "
                     "restore it.")
                : tr("This version couldn't be read."));
        pages->setCurrentIndex(messagePage);
    } catch (const std::exception &) {
        messageLabel->setText(tr("This version couldn't be read."));
        pages->setCurrentIndex(messagePage);
    }
}

void VersionHistoryDialog::confirmRestore()
{
    // Held from before the question is shown, so the version restored is the one asked about even
    // if the list changes meanwhile.
    const QString id = selectedRevisionId();
    if (id.isEmpty())
        return;
    // The question names the version by its time; a history that can't be read again still lets
    // the user decide, without the time.
    QString stamp;
    try {
        for (const store::NoteRevision &version : library->revisions(noteId)) {
            if (version.id == id) {
                stamp = platform::shortDateTime(localDateTime(version.contentAt));
                break;
            }
        }
    } catch (const std::exception &) {
        stamp.clear();
    }

    QMessageBox box(QMessageBox::Question, tr("Restore Version"),
                    tr("Restore the version from %1?").arg(stamp), QMessageBox::Cancel, this);
    box.setInformativeText(tr("The note's current content is kept in its history, so you can return to it."));
    QPushButton *restore = box.addButton(tr("Restore"), QMessageBox::AcceptRole);
    box.setDefaultButton(restore);
    // Blocks until the box is answered, while events go on being handled.
    box.exec();
    // Cancel and Escape leave a different clicked button, so nothing is emitted. The dialog stays
    // open after a restore request unless the receiver closes it.
    if (box.clickedButton() == restore)
        emit restoreRequested(id);
}

} // namespace velm::app
