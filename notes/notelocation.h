#pragma once

#include "document/payloadlocation.h"

#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velm::app {

// The note view's chip that shows where the note was written and offers to show, copy, replace
// or remove it. Its location and whether it may change always come from the view.
class LocationChip : public QToolButton {
    Q_OBJECT
public:
    explicit LocationChip(QWidget *parent = nullptr);

    // The position indicator before the place, shown through its stand-in where no font has it.
    static constexpr char16_t positionIndicator = 0x2316;

    // Opens a map link; empty means the desktop's handler.
    std::function<void(const QString &)> openLink;

    void setLocation(const std::optional<payload::NoteLocation> &location, bool editable);
    void setFinding(bool finding);
    void refresh();

    const std::optional<payload::NoteLocation> &shownLocation() const { return location; }
    bool isFinding() const { return finding; }

signals:
    void locateRequested();
    void removeRequested();

private:
    void fillMenu();

    std::optional<payload::NoteLocation> location;
    bool editable = true;
    bool finding = false;
};

struct LocationFix {
    double latitude = 0;
    double longitude = 0;
    double accuracy = 0;   // metres
    qint64 capturedAt = 0; // epoch milliseconds
};

// Why no location could be had; what() is always "location", message() is for the user.
struct LocationError : std::runtime_error {
    enum Kind { denied = 0, unavailable = 1, notFound = 2 };
    explicit LocationError(int kind);
    QString message() const;
    int kind;
};

// A source of the current position. locate() blocks until there is one and throws LocationError
// when there is none; it never runs on the GUI thread.
class LocationFixing {
public:
    virtual ~LocationFixing() = default;
    virtual LocationFix locate() = 0;
};

// The system's location service.
std::shared_ptr<LocationFixing> makeLocationFixer();

// One position from the fixer as a note location recorded as coming from the source.
payload::NoteLocation currentLocation(LocationFixing *fixer, const QString &source);

} // namespace velm::app
