/*
 * Turns a position from the platform layer into a note location, and shows a location on a tool
 * button with a menu. The button's face and menu both depend on the location, whether it may be
 * edited and whether a search is running; the setters store these and call refresh, while the menu
 * is rebuilt each time it opens. Choosing to add, replace or remove only emits a signal, so the
 * button changes once setFinding or setLocation is called. A failed lookup leaves currentLocation
 * as a LocationError, whose kind selects the message.
 */
#include "notes/notelocation.h"

#include "notes/exportgate.h"

#include "editor/core/clipboard/appclipboard.h"
#include "platform/clocktime.h"
#include "platform/geolocation.h"
#include "platform/iconfont.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QLocale>
#include <QMenu>
#include <QUrl>

#include <cmath>

namespace velm::app {

namespace {

// Asks the system's location service, through the platform layer, on the calling thread.
class SystemFixer : public LocationFixing {
public:
    LocationFix locate() override
    {
        const auto outcome = platform::requestPosition();
        // Each failure leaves by an exception, so std::get below is reached only when the outcome
        // holds no GeoFailure.
        if (const auto *failure = std::get_if<platform::GeoFailure>(&outcome)) {
            switch (*failure) {
            case platform::GeoFailure::denied:
                throw LocationError(LocationError::denied);
            case platform::GeoFailure::unavailable:
                throw LocationError(LocationError::unavailable);
            case platform::GeoFailure::notFound:
                break;
            }
            throw LocationError(LocationError::notFound);
        }
        const platform::GeoFix &fix = std::get<platform::GeoFix>(outcome);
        return LocationFix{fix.latitude, fix.longitude, fix.accuracy, fix.capturedAt};
    }
};

} // namespace

LocationChip::LocationChip(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto *menu = new QMenu(this);
    setMenu(menu);
    connect(menu, &QMenu::aboutToShow, this, &LocationChip::fillMenu);
    refresh();
}

void LocationChip::setLocation(const std::optional<payload::NoteLocation> &newLocation, bool newEditable)
{
    location = newLocation;
    editable = newEditable;
    refresh();
}

void LocationChip::setFinding(bool newFinding)
{
    finding = newFinding;
    refresh();
}

void LocationChip::refresh()
{
    // A running search hides even a location already set; if it ends without a new one,
    // setFinding(false) brings the old one back.
    if (finding) {
        setText(tr("Finding your location…"));
        setToolTip(tr("Finding your location"));
        setAccessibleName(text());
        setVisible(true);
    } else if (location) {
        const QString shortText = payload::locationShortText(*location);
        setText(platform::symbolText(positionIndicator) + QLatin1Char(' ') + shortText);
        // capturedAt counts milliseconds since the epoch, and the resulting time is local. The
        // accuracy below is rounded to whole metres, halves away from zero: 12.5 shows as 13.
        const QString added =
            platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(location->capturedAt));
        // One substitution for all three, so a place name holding "%2" stays as it is.
        setToolTip(tr("%1, within about %2 m, added %3")
                       .arg(payload::locationLabel(*location),
                            QString::number(std::lround(location->accuracy)), added));
        setAccessibleName(tr("Location: %1").arg(shortText));
        setVisible(true);
    } else {
        setText(platform::symbolText(positionIndicator));
        setToolTip(tr("Add Location"));
        setAccessibleName(tr("Add Location"));
        // With no location the menu offers only adding one, so a read-only note hides the button.
        setVisible(editable);
    }
}

void LocationChip::fillMenu()
{
    QMenu *popup = menu();
    // Deletes the previous opening's actions along with their connections; without this, entries
    // would pile up.
    popup->clear();
    if (!location) {
        QAction *add = popup->addAction(tr("Add Location"));
        connect(add, &QAction::triggered, this, &LocationChip::locateRequested);
        add->setEnabled(editable && !finding);
        return;
    }
    // The handlers capture this copy, so they act on the location the menu was opened for even if
    // setLocation replaces or empties the member meanwhile.
    const payload::NoteLocation shown = *location;
    connect(popup->addAction(tr("Show in Maps")), &QAction::triggered, this, [this, shown] {
        if (!exportsAllowed(window()))
            return;
        const QString link = payload::mapLink(shown);
        if (openLink)
            openLink(link);
        else
            QDesktopServices::openUrl(QUrl(link));
    });
    connect(popup->addAction(tr("Copy Location")), &QAction::triggered, this,
            [shown] { editor::AppClipboard::setText(payload::locationLabel(shown)); });
    popup->addSeparator();
    QAction *replace = popup->addAction(tr("Replace with Current Location"));
    connect(replace, &QAction::triggered, this, &LocationChip::locateRequested);
    replace->setEnabled(editable && !finding);
    QAction *remove = popup->addAction(tr("Remove Location"));
    connect(remove, &QAction::triggered, this, &LocationChip::removeRequested);
    // Unlike replacing, removing stays possible while a search is running.
    remove->setEnabled(editable);
}

// what() is the same for every kind; text for the user comes from message().
LocationError::LocationError(int kind) : std::runtime_error("location"), kind(kind) {}

QString LocationError::message() const
{
    switch (kind) {
    case denied:
        return QCoreApplication::translate(
            "velm::app::LocationError",
            "Velmora isn't allowed to use your location. You can allow it in your desktop's privacy "
            "settings (Location Services).");
    case unavailable:
        return QCoreApplication::translate("velm::app::LocationError",
                                           "Location isn't available on this PC.");
    // kind is a plain int, so notFound and any unlisted value share this text.
    default:
        return QCoreApplication::translate("velm::app::LocationError",
                                           "Your location couldn't be found. Try again in a moment.");
    }
}

std::shared_ptr<LocationFixing> makeLocationFixer()
{
    return std::make_shared<SystemFixer>();
}

payload::NoteLocation currentLocation(LocationFixing *fixer, const QString &source)
{
    if (!fixer)
        throw LocationError(LocationError::notFound);
    const LocationFix fix = fixer->locate();
    const std::optional<payload::NoteLocation> location = payload::makeLocation(
        fix.latitude, fix.longitude, fix.accuracy, fix.capturedAt, std::nullopt, source);
    // Values makeLocation turns down are reported like a missing fixer, as notFound; errors thrown
    // by locate pass through unchanged.
    if (!location)
        throw LocationError(LocationError::notFound);
    return *location;
}

} // namespace velm::app
