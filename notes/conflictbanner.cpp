// The note view's conflict banner: shown while the open note also changed on another device and
// that version waits in its history.
#include "notes/noteview.h"

#include "document/timecodec.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::app {

// Builds the banner with its text and three buttons and hands it back hidden. It has to run before
// updateConflictBanner, which uses the label and button made here. The buttons change nothing
// themselves: they emit signals, and the choice is carried out by whoever is connected.
QWidget *NoteView::buildConflictBanner()
{
    conflictBanner = new QWidget(this);
    conflictBanner->setObjectName(QStringLiteral("banner"));
    auto *column = new QVBoxLayout(conflictBanner);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(6);
    conflictLabel = new QLabel(conflictBanner);
    conflictLabel->setObjectName(QStringLiteral("conflictText"));
    conflictLabel->setWordWrap(true);
    // The device name comes from another machine: it is shown, never interpreted.
    conflictLabel->setTextFormat(Qt::PlainText);
    column->addWidget(conflictLabel);

    auto *buttons = new QHBoxLayout;
    auto *compare = new QPushButton(tr("Compare Versions…"), conflictBanner);
    compare->setObjectName(QStringLiteral("compareVersions"));
    auto *keep = new QPushButton(tr("Keep This Version"), conflictBanner);
    keep->setObjectName(QStringLiteral("keepThisVersion"));
    useOtherButton = new QPushButton(tr("Use the Other"), conflictBanner);
    useOtherButton->setObjectName(QStringLiteral("useOtherVersion"));
    buttons->addWidget(compare);
    buttons->addWidget(keep);
    buttons->addWidget(useOtherButton);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Hidden explicitly, so that showing the note view doesn't show the banner along with it.
    conflictBanner->hide();

    connect(compare, &QPushButton::clicked, this, [this] { emit compareVersionsRequested(); });
    connect(keep, &QPushButton::clicked, this, [this] { emit keepThisVersionRequested(noteId); });
    // The conflict is looked up at the click, not captured here, so the button acts on what the
    // last update found, and does nothing when that was no conflict.
    connect(useOtherButton, &QPushButton::clicked, this, [this] {
        if (shownConflict)
            emit useOtherVersionRequested(*shownConflict);
    });
    return conflictBanner;
}

void NoteView::updateConflictBanner()
{
    // Dropped first: with no note open or no lookup set it stays empty, which hides the banner.
    shownConflict.reset();
    if (!noteId.isEmpty() && conflictFor)
        shownConflict = conflictFor(noteId);
    conflictBanner->setVisible(shownConflict.has_value());
    if (!shownConflict)
        return;
    // A version without a device name gets an empty one, which picks the "another device" wording
    // below.
    const QString device = shownConflict->device.value_or(QString());
    // Two devices may carry one name (two PCs both called "PC"): when the other version was made
    // tells them apart.
    QString when;
    // A missing or unreadable time leaves this empty, and the text then leaves the time out.
    if (shownConflict->changedAt)
        if (const std::optional<qint64> at = time::parseIsoUtc(*shownConflict->changedAt))
            when = QLocale().toString(QDateTime::fromMSecsSinceEpoch(*at).toLocalTime(), QLocale::ShortFormat);
    // Where both are known, name and time go through one arg call, which fills both places in a
    // single pass: a device named "%2" keeps its name instead of having the time put into it.
    if (when.isEmpty())
        conflictLabel->setText(
            device.isEmpty()
                ? tr("This note was also changed on another device. That version is in its history.")
                : tr("This note was also changed on “%1”. That version is in its history.").arg(device));
    else
        conflictLabel->setText(
            device.isEmpty()
                ? tr("This note was also changed on another device at %1. That version is in its history.").arg(when)
                : tr("This note was also changed on “%1” at %2. That version is in its history.").arg(device, when));
    useOtherButton->setToolTip(tr("Replace this version with the one from %1; this one stays in the history")
                                   .arg(device.isEmpty() ? tr("the other device") : device));
}

} // namespace velm::app
