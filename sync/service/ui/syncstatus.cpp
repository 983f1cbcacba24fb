// The sync status as the sidebar shows it: the status button, its details popup and the status line.

#include "sync/service/ui/syncstatus.h"

#include "platform/clocktime.h"
#include "platform/contrast.h"
#include "platform/glyphicon.h"
#include "platform/labels.h"
#include "platform/layouts.h"
#include "platform/palettefollow.h"
#include "platform/tooltips.h"
#include "sync/service/storagesettings.h"
#include "sync/service/ui/storageglyphs.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// Times here are in milliseconds; each constant serves both as the limit of a range and as the
// divisor that counts its units.
constexpr qint64 minuteMs = 60'000;
constexpr qint64 hourMs = 3'600'000;
constexpr qint64 dayMs = 86'400'000;

// Depends on the palette as well as the status, since the orange is adapted by readableOn.
// Whatever is drawn with the result has to be drawn again after a palette change.
QColor statusColour(const storage::SyncStatus &status, const QPalette &palette)
{
    return status.needsAttention() ? platform::readableOn(warningOrange(), palette)
                                   : palette.color(QPalette::PlaceholderText);
}

} // namespace

QString relativeTimeText(qint64 time)
{
    return relativeTimeTextAt(time, QDateTime::currentMSecsSinceEpoch());
}

// The ranges are tested from the shortest up, and each test relies on the earlier ones having
// returned.
QString relativeTimeTextAt(qint64 time, qint64 now)
{
    const qint64 since = now - time;
    if (since < minuteMs)
        return QObject::tr("just now");
    // One unit has a wording of its own, so the plural below starts at 2: 119,999 ms is still "1
    // minute ago", while 150,000 ms divides down to "2 minutes ago".
    if (since < 2 * minuteMs)
        return QObject::tr("1 minute ago");
    if (since < hourMs)
        return QObject::tr("%1 minutes ago").arg(since / minuteMs);
    if (since < 2 * hourMs)
        return QObject::tr("1 hour ago");
    // The division drops the remainder, so 86,399,999 ms, one short of a day, gives 23 hours.
    if (since < dayMs)
        return QObject::tr("%1 hours ago").arg(since / hourMs);
    return platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(time).toLocalTime());
}

// The status line.

SyncStatusLabel::SyncStatusLabel(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    icon = new QLabel(this);
    text = new QLabel(this);
    // QLabel guesses the format by default, and a status text that looks like markup would be read
    // as rich text.
    text->setTextFormat(Qt::PlainText);
    // A window's style sheet, set again for a new look, puts back the palette the line had before
    // it: the line takes its colour again whenever its palette changes.
    look::followPalette(text, [this] { colourText(); });
    layout->addWidget(icon);
    layout->addWidget(text, 1);
}

SyncStatusLabel::~SyncStatusLabel() = default;

void SyncStatusLabel::setStatus(const storage::SyncStatus &status)
{
    // Stored before colourText() runs, as that does nothing while no status is kept. changeEvent()
    // also draws again from this copy.
    shown = status;
    // The icon is muted to the placeholder colour when nothing needs attention, whereas
    // colourText() gives the words the full text colour.
    const QColor colour = statusColour(status, palette());
    icon->setPixmap(look::glyphIcon(statusGlyph(status.kind), colour, 14).pixmap(14, 14));
    text->setText(status.text());
    colourText();
    setAccessibleName(status.text());
}

void SyncStatusLabel::colourText()
{
    if (!shown)
        return;
    const QColor colour = shown->needsAttention() ? platform::readableOn(warningOrange(), palette())
                                                  : palette().color(QPalette::WindowText);
    // Starts from the label's own palette, so its other roles stay as they are.
    QPalette textPalette = text->palette();
    // Setting the palette below is itself a palette change of the label being followed. Stopping
    // when the colour is already in place keeps that from going round again.
    if (textPalette.color(QPalette::Active, QPalette::WindowText) == colour &&
        textPalette.color(QPalette::Disabled, QPalette::WindowText) == colour)
        return;
    // Set for every group, so the line keeps its colour inside a disabled or inactive window.
    textPalette.setColor(QPalette::WindowText, colour);
    text->setPalette(textPalette);
}

// Drawing again from here gives a new palette to the child label only, not to this widget, so it
// doesn't bring on another event of the same type.
void SyncStatusLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icon and the line's colour were drawn in the palette's colours of the time.
    if (event->type() == QEvent::PaletteChange && shown)
        setStatus(*shown);
}

// The details popup.

SyncDetailsPopup::SyncDetailsPopup(storage::SyncService *syncService, QWidget *parent)
    : QFrame(parent, Qt::Popup), service(syncService)
{
    setFrameShape(QFrame::StyledPanel);
    // Closing deletes the popup, so the status button holds it in a QPointer and makes a new one
    // for each opening.
    setAttribute(Qt::WA_DeleteOnClose);
    // A click on the status button while the popup is open only closes it, as the button toggles it.
    setAttribute(Qt::WA_NoMouseReplay);
    setMinimumWidth(320);
    setMaximumWidth(360);
    content = new QVBoxLayout(this);
    content->setContentsMargins(14, 12, 14, 12);
}

SyncDetailsPopup::~SyncDetailsPopup() = default;

// refresh() compares this text with the last one to decide whether to rebuild. A value newly shown
// in the popup has to be added here too, or a change in it alone would leave the old contents
// standing.
QString SyncDetailsPopup::signature() const
{
    // Every value the popup shows, each closed by a separator so that two different sets of values
    // never read alike.
    const QChar end(0x1F);
    QString text;
    // Without the separator, 1 conflict with 12 arriving changes would read "112", just like 11
    // conflicts with 2.
    const auto add = [&text, end](const QString &value) {
        text += value;
        text += end;
    };
    add(service->status.text());
    add(service->status.message);
    add(QString::number(service->conflicts().size()));
    add(QString::number(service->arrivingChanges));
    // The instant goes in, not its wording, so "5 minutes ago" turning into "6 minutes ago" is no
    // reason to rebuild. With no sync yet it counts as 0.
    add(QString::number(service->lastSynced.value_or(0)));
    add(service->redundantStatus ? service->redundantStatus->text() : QString());
    add(service->redundantStatus ? service->redundantStatus->message : QString());
    add(service->isSyncing() ? QStringLiteral("1") : QStringLiteral("0"));
    if (const std::optional<storage::StorageSettings> settings = service->storage()) {
        add(QString::number(int(settings->primary.kind)));
        add(settings->primary.account ? settings->primary.account->label : QString());
        // With no second storage an empty value is still added, which differs from the number of
        // any kind.
        add(settings->secondary ? QString::number(int(settings->secondary->kind)) : QString());
    }
    return text;
}

void SyncDetailsPopup::refresh()
{
    const QString wanted = signature();
    // The service may report a change that alters nothing shown here; the widgets then stay, along
    // with any focus or half-made click on them. The flag lets the first call through.
    if (shownOnce && wanted == shownSignature)
        return;
    shownOnce = true;
    shownSignature = wanted;
    clearLayout(content);
    content->setSpacing(8);

    const storage::SyncStatus status = service->status;
    const std::optional<storage::StorageSettings> settings = service->storage();
    if (settings) {
        auto *title = new QWidget(this);
        auto *row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(glyphLabel(providerGlyph(settings->primary.kind), palette().color(QPalette::Text), 20, title));
        const QString name = storage::providerDisplayName(settings->primary.kind);
        row->addWidget(headingLabel(name, title, 16), 1);
        content->addWidget(title);
        // A label equal to the provider's name would only repeat the heading.
        if (settings->primary.account && settings->primary.account->label != name)
            content->addWidget(wrappedLabel(settings->primary.account->label, this, true));
    }

    auto *statusLine = new SyncStatusLabel(this);
    statusLine->setStatus(status);
    content->addWidget(statusLine);
    // Only a sync problem has its message spelled out; for other kinds the status line stands
    // alone.
    if (status.kind == storage::SyncStatus::Kind::syncProblem)
        content->addWidget(wrappedLabel(status.message, this, false));

    if (const qsizetype conflicts = service->conflicts().size(); conflicts > 0) {
        auto *review = new QPushButton(conflicts == 1 ? tr("Review 1 Conflict…")
                                                      : tr("Review %1 Conflicts…").arg(conflicts),
                                       this);
        // Closing comes first, so the popup is off the screen before a listener opens anything.
        // Delete-on-close defers the deletion to the event loop, so the signal can still be sent
        // from here.
        connect(review, &QPushButton::clicked, this, [this] {
            close();
            emit reviewConflicts();
        });
        content->addWidget(review, 0, Qt::AlignLeft);
    }
    if (const int arriving = service->arrivingChanges; arriving > 0) {
        content->addWidget(wrappedLabel(arriving == 1 ? tr("1 change from another device is still arriving.")
                                                      : tr("%1 changes from other devices are still arriving.").arg(arriving),
                                        this, true));
    }
    // The service's own clock is used where one is set, and the system's otherwise.
    const QString last = service->lastSynced
                             ? tr("Last synced %1")
                                   .arg(relativeTimeTextAt(*service->lastSynced,
                                                           service->clock ? service->clock()
                                                                          : QDateTime::currentMSecsSinceEpoch()))
                             : tr("Not synced yet");
    content->addWidget(wrappedLabel(last, this, true));

    // Both the second storage and its status are dereferenced below, so the section needs both.
    if (settings && settings->secondary && service->redundantStatus) {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        content->addWidget(line);
        content->addWidget(
            wrappedLabel(tr("Redundant copy: %1").arg(storage::providerDisplayName(settings->secondary->kind)), this, false));
        auto *redundant = new SyncStatusLabel(this);
        redundant->setStatus(*service->redundantStatus);
        content->addWidget(redundant);
        if (service->redundantStatus->kind == storage::SyncStatus::Kind::syncProblem)
            content->addWidget(wrappedLabel(service->redundantStatus->message, this, true));
    }

    auto *buttons = new QWidget(this);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    auto *syncNow = new QPushButton(tr("Sync Now"), buttons);
    // Whether a sync is running is part of the signature, so a change in it rebuilds the popup and
    // this button with it.
    syncNow->setEnabled(!service->isSyncing());
    connect(syncNow, &QPushButton::clicked, this, [this] { service->syncNow(true); });
    auto *settingsButton = new QPushButton(tr("Settings…"), buttons);
    connect(settingsButton, &QPushButton::clicked, this, [this] {
        close();
        emit openSettings();
    });
    buttonRow->addWidget(syncNow);
    buttonRow->addStretch();
    buttonRow->addWidget(settingsButton);
    content->addWidget(buttons);
    adjustSize();
}

// The status button.

SyncStatusButton::SyncStatusButton(storage::SyncService *syncService, QWidget *parent)
    : QToolButton(parent), service(syncService)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setObjectName(QStringLiteral("syncStatus"));
    connect(this, &QToolButton::clicked, this, &SyncStatusButton::togglePopup);
    connect(service, &storage::SyncService::changed, this, &SyncStatusButton::refresh);
    // Its icon is drawn in the palette's colours, so a new look draws it again.
    look::followPalette(this, [this] { refresh(); });
}

SyncStatusButton::~SyncStatusButton() = default;

void SyncStatusButton::refresh()
{
    setVisible(service->syncsAcrossDevices());
    const storage::SyncStatus &status = service->status;
    const QColor colour = statusColour(status, palette());
    // Kind and colour together decide the picture. Statuses of one kind with different texts share
    // the icon, while a new palette colour changes the key and has it drawn again.
    const QString iconKey = QString::number(int(status.kind)) + QLatin1Char(' ') + colour.name(QColor::HexArgb);
    if (iconKey != shownIcon) {
        shownIcon = iconKey;
        setIcon(look::glyphIcon(statusGlyph(status.kind), colour, 16));
    }
    setText(status.text());
    // The button has room for the short text only, so a problem's full message goes in the
    // tooltip.
    setToolTip(plainToolTip(status.kind == storage::SyncStatus::Kind::syncProblem ? status.message : status.text()));
    setAccessibleName(tr("Sync: %1").arg(status.text()));
}

void SyncStatusButton::togglePopup()
{
    // A closed popup is deleted only once the event loop it was closed in runs again, which a
    // dialog opened from it holds up: only a popup still shown counts as open.
    if (openPopup && openPopup->isVisible()) {
        openPopup->close();
        return;
    }
    auto *popup = new SyncDetailsPopup(service, this);
    openPopup = popup;
    // The popup is the receiver, so Qt drops this connection when the popup is deleted, and
    // reopening doesn't pile up old ones.
    connect(service, &storage::SyncService::changed, popup, &SyncDetailsPopup::refresh);
    popup->refresh();
    // Passed on through the button, which outlasts its popups: listeners connect once to it and
    // not to each new popup.
    connect(popup, &SyncDetailsPopup::reviewConflicts, this, &SyncStatusButton::reviewConflicts);
    connect(popup, &SyncDetailsPopup::openSettings, this, &SyncStatusButton::openSettings);
    // The position depends on the height, so the contents must be filled in and the size settled
    // before the move.
    popup->adjustSize();
    const QPoint corner = mapToGlobal(QPoint(0, 0));
    // Opens upwards, its bottom 4 pixels above the button: with the button's top at 900 and a
    // height of 300, the popup's top is at 596.
    popup->move(corner.x(), corner.y() - popup->height() - 4);
    popup->show();
}

} // namespace velm::app
