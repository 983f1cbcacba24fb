// The sync conflicts dialog: every unresolved conflict with the choice of which version stays.

#include "sync/service/ui/syncconflictsdialog.h"

#include "document/timecodec.h"
#include "platform/clocktime.h"
#include "platform/glyphicon.h"
#include "platform/labels.h"
#include "platform/layouts.h"
#include "platform/tooltips.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/storageglyphs.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velm::app {

namespace {

// Rows made at a time: more than a tall screen shows.
constexpr int kRowBatch = 40;

QLabel *mutedLabel(const QString &text, QWidget *parent)
{
    return wrappedLabel(text, parent, true);
}

// The stored time is UTC and is shown in this PC's zone: 22:30 UTC reads as 00:30 of the next day
// on a PC two hours ahead. A text that can't be parsed gives an empty string rather than a wrong
// date.
QString detectedText(const QString &iso)
{
    const std::optional<qint64> at = time::parseIsoUtc(iso);
    if (!at)
        return {};
    return platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(*at).toLocalTime());
}

} // namespace

// The names are lower case so they can stand inside a sentence; capitalizedFirst() adapts them
// where they begin one. The switch has no default, which lets a compiler warn when a new kind has
// no name, while the return after it still covers such a value.
QString itemKindName(sync::Kind kind)
{
    switch (kind) {
    case sync::Kind::stack:
        return QObject::tr("stack");
    case sync::Kind::notebook:
        return QObject::tr("notebook");
    case sync::Kind::tag:
        return QObject::tr("tag");
    case sync::Kind::resource:
        return QObject::tr("attachment");
    case sync::Kind::signature:
        return QObject::tr("signature");
    case sync::Kind::series:
        return QObject::tr("repeating task");
    case sync::Kind::task:
        return QObject::tr("task");
    case sync::Kind::reminder:
        return QObject::tr("reminder");
    case sync::Kind::localEvent:
        return QObject::tr("event");
    case sync::Kind::note:
        return QObject::tr("note");
    case sync::Kind::eventLink:
        return QObject::tr("event link");
    }
    return QObject::tr("item");
}

// Only the first character changes, so "event link" becomes "Event link". Joining two strings
// instead of replacing one character leaves room for a letter whose upper case is longer than one.
QString capitalizedFirst(const QString &text)
{
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1);
}

SyncConflictsDialog::SyncConflictsDialog(storage::SyncService *syncService, QWidget *parent)
    : QDialog(parent), service(syncService)
{
    setWindowTitle(tr("Sync Conflicts"));
    setMinimumSize(640, 340);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->addWidget(headingLabel(tr("Sync Conflicts"), this, 20));
    layout->addWidget(mutedLabel(tr("These were changed on this PC and on another device before they synced. "
                                    "Nothing was lost: both versions are kept until you choose."),
                                 this));
    scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 8, 0, 8);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(tr("Done"));
    // The Close button reports itself as rejected in Qt. Here it only means that the user is
    // finished, so it accepts the dialog, as opening a note does.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);

    // Both scroll bar signals are connected before the first refresh(), so the range change caused
    // by the first rows is already noticed.
    QScrollBar *bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &SyncConflictsDialog::addRowsWhenNearEnd);
    // The range changes as rows are laid out; checking after the layout settled avoids adding rows
    // from inside it.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        // One layout pass can change the range several times; the flag folds these into a single
        // check.
        if (addQueued || rowsMade >= shownConflicts.size())
            return;
        addQueued = true;
        // With this as its context the timer's call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this] {
            addQueued = false;
            addRowsWhenNearEnd();
        });
    });

    connect(service, &storage::SyncService::changed, this, &SyncConflictsDialog::refresh);
    refresh();
}

SyncConflictsDialog::~SyncConflictsDialog() = default;

// Runs on every change of the service, so it must cost little and leave the rows alone when the
// conflicts are the same. Resolving a conflict doesn't touch its row directly: the row goes when
// the service's changed signal leads here and the list no longer holds it.
void SyncConflictsDialog::refresh()
{
    const QList<store::SyncConflict> conflicts = service->conflicts();
    // The service hands out its own list, shared: the same list is the same rows at once, and only
    // a list of its own is compared id by id.
    const auto sameConflicts = [&] {
        if (conflicts.size() != shownConflicts.size())
            return false;
        // Equal addresses prove equal contents because shownConflicts shares ownership of the
        // data: the buffer can't be freed and reused meanwhile, and a writer would detach to a
        // copy of its own.
        if (conflicts.constData() == shownConflicts.constData())
            return true;
        return std::equal(conflicts.cbegin(), conflicts.cend(), shownConflicts.cbegin(),
                          [](const store::SyncConflict &a, const store::SyncConflict &b) { return a.id == b.id; });
    };
    // On the first call both lists may be empty and so count as the same, yet the "No conflicts."
    // label still has to be made; the empty layout tells that case apart.
    if (rows->count() > 0 && sameConflicts())
        return;
    // A rebuilt list keeps as many rows as were read, so the list stays where it was scrolled to.
    const int keep = std::max(kRowBatch, rowsMade);
    // The number to restore was taken before rowsMade is reset: after 120 rows the rebuild makes
    // 120 at once, and the first build makes 40.
    shownConflicts = conflicts;
    rowsMade = 0;
    clearLayout(rows);

    if (conflicts.isEmpty()) {
        QLabel *none = mutedLabel(tr("No conflicts."), rows->parentWidget());
        none->setAlignment(Qt::AlignCenter);
        rows->addWidget(none, 1);
        return;
    }
    // addRows() inserts each row before the layout's last item, so this stretch must be there
    // first. It keeps a short list at the top.
    rows->addStretch();
    addRows(keep);
}

// A maximum of 0 means that the rows fit without scrolling, so the user couldn't ask for more by
// scrolling. Otherwise a batch is added within one page of the end: with a maximum of 2000 and a
// page of 400, from 1600 on. New rows change the range, which triggers the next check until the
// view is filled or no conflicts remain.
void SyncConflictsDialog::addRowsWhenNearEnd()
{
    if (rowsMade >= shownConflicts.size())
        return;
    const QScrollBar *bar = scroll->verticalScrollBar();
    if (bar->maximum() == 0 || bar->value() >= bar->maximum() - bar->pageStep())
        addRows(kRowBatch);
}

void SyncConflictsDialog::addRows(int count)
{
    QWidget *content = rows->parentWidget();
    // One picture of the mark serves every row.
    const QPixmap mark = look::glyphIcon(warningGlyph, warningOrange(), 14).pixmap(14, 14);
    // The last batch is cut to what is left: with 95 conflicts, 80 rows made and 40 asked for, it
    // stops at 95.
    const int end = std::min<int>(shownConflicts.size(), rowsMade + count);
    for (; rowsMade < end; ++rowsMade) {
        const store::SyncConflict &conflict = shownConflicts.at(rowsMade);
        auto *row = new QWidget(content);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 4, 0, 4);
        auto *icon = new QLabel(row);
        icon->setPixmap(mark);
        icon->setAlignment(Qt::AlignTop);
        line->addWidget(icon, 0, Qt::AlignTop);

        const QString kindText = capitalizedFirst(itemKindName(conflict.kind));
        auto *column = new QVBoxLayout;
        const QString title = conflict.title.value_or(QString());
        // An item without a title is listed under its kind, so the row is never left without a
        // heading.
        auto *titleLabel = new QLabel(title.isEmpty() ? kindText : title, row);
        // Titles come from other devices and are shown as they stand.
        titleLabel->setTextFormat(Qt::PlainText);
        column->addWidget(titleLabel);
        const QString device = conflict.device.value_or(QString());
        column->addWidget(mutedLabel(tr("%1 · also changed on %2 · %3")
                                         .arg(kindText, device.isEmpty() ? tr("another device") : device,
                                              detectedText(conflict.detectedAt)),
                                     row));
        line->addLayout(column, 1);

        if (conflict.kind == sync::Kind::note) {
            auto *open = new QPushButton(tr("Open Note"), row);
            // The id is copied into the handler, because shownConflicts may have been replaced by
            // the time the button is pressed.
            connect(open, &QPushButton::clicked, this, [this, noteId = conflict.itemId] {
                emit openNote(noteId);
                accept();
            });
            line->addWidget(open);
        }
        auto *useOther = new QPushButton(tr("Use Other Version"), row);
        useOther->setToolTip(plainToolTip(tr("Replace this PC's version with the one from %1")
                                              .arg(device.isEmpty() ? tr("the other device") : device)));
        // The handler keeps its own copy of the whole conflict, since the service needs more than
        // the id and the loop's reference doesn't outlive this pass.
        connect(useOther, &QPushButton::clicked, this,
                [this, conflict] { service->useOtherVersion(conflict); });
        line->addWidget(useOther);
        auto *keep = new QPushButton(tr("Keep This Version"), row);
        connect(keep, &QPushButton::clicked, this, [this, kind = conflict.kind, itemId = conflict.itemId] {
            service->keepThisVersion(kind, itemId);
        });
        line->addWidget(keep);
        // Before the closing stretch.
        rows->insertWidget(rows->count() - 1, row);
    }
}

} // namespace velm::app
