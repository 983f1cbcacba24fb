// The calendar widgets' shared pieces: the swatch, popup placement, section labels and the
// "how long ago" words.

#include "calendar/service/widgets/calendarwidgets.h"
#include "tests/testmain.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>

namespace tst_calendarwidgets {

using namespace velm;

// The tests call the shared functions directly, without a service or a library, and look at the
// finished icon, widget or text.
class TestCalendarWidgets : public QObject {
    Q_OBJECT

private slots:
    void swatches_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QColor>("expected");
        // The empty text is turned into an absent colour below, for which the swatch falls back to
        // this grey.
        QTest::newRow("no colour") << "" << QColor(142, 142, 147);
        QTest::newRow("calendar colour") << "#2E9E5B" << QColor(0x2E, 0x9E, 0x5B);
    }

    void swatches()
    {
        QFETCH(QString, color);
        QFETCH(QColor, expected);
        const QIcon icon = app::calendarSwatch(color.isEmpty() ? std::nullopt : std::optional<QString>(color), 12);
        // Asks for 12 logical pixels at a ratio of 2, which must give 24 device pixels and not a
        // small image scaled up.
        const QPixmap pixmap = icon.pixmap(QSize(12, 12), 2.0);
        QCOMPARE(pixmap.size(), QSize(24, 24));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        const QImage image = pixmap.toImage();
        // A 10 × 10 logical square from (1, 1): device pixels 2 to 21 are painted, the edges are not.
        QCOMPARE(image.pixelColor(11, 11), expected);
        QCOMPARE(image.pixelColor(0, 11).alpha(), 0);
        QCOMPARE(image.pixelColor(23, 11).alpha(), 0);
        QCOMPARE(image.pixelColor(11, 22).alpha(), 0);
        // Columns 3 and 20 lie one pixel inside the painted span, so a square that is too narrow
        // fails here and one that is too wide fails above.
        QCOMPARE(image.pixelColor(3, 11), expected);
        QCOMPARE(image.pixelColor(20, 11), expected);
    }

    void popupsStayOnTheirScreen()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        // Without a frame pos() and geometry() name the same corner, so both can be compared with
        // the screen's area.
        QWidget popup(nullptr, Qt::FramelessWindowHint);
        popup.setFixedSize(120, 80);
        // The point is 5 pixels from the corner, too close for 120 × 80, so the popup is moved
        // back. If the area's right edge is 1919, the popup's is 1918 and its left edge 1799.
        app::placePopup(&popup, area.bottomRight() - QPoint(5, 5));
        QVERIFY(popup.isVisible());
        QCOMPARE(popup.geometry().right(), area.right() - 1);
        QCOMPARE(popup.geometry().bottom(), area.bottom() - 1);
        popup.hide();
        // Room enough: the popup opens at the point itself.
        app::placePopup(&popup, area.topLeft() + QPoint(10, 20));
        QCOMPARE(popup.pos(), area.topLeft() + QPoint(10, 20));
        popup.hide();
        // On no screen at all it opens exactly there.
        const QPoint nowhere(area.right() + 5000, area.bottom() + 5000);
        app::placePopup(&popup, nowhere);
        QCOMPARE(popup.pos(), nowhere);
    }

    void labelsShowPlainText()
    {
        QWidget parent;
        QLabel *dim = app::dimLabel(QStringLiteral("<b>Board</b> & co"), &parent);
        QCOMPARE(dim->textFormat(), Qt::PlainText);
        QCOMPARE(dim->foregroundRole(), QPalette::PlaceholderText);
        QVERIFY(dim->wordWrap());
        QLabel *section = app::sectionLabel(QStringLiteral("All Day"), &parent);
        QCOMPARE(section->text(), QStringLiteral("ALL DAY"));
        // Every ampersand is doubled, also those already in pairs: one becomes two and two become
        // four, so a widget that reads mnemonics shows the original text.
        QCOMPARE(app::mnemonicSafe(QStringLiteral("R&D && ops")), QStringLiteral("R&&D &&&& ops"));
    }

    void relativeTimes_data()
    {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("expected");
        const auto m = [](qint64 h, qint64 min) { return h * 60 + min; };
        QTest::newRow("future") << qint64(-5) << "just now";
        QTest::newRow("now") << qint64(0) << "just now";
        QTest::newRow("1 minute") << qint64(1) << "1 minute ago";
        QTest::newRow("59 minutes") << qint64(59) << "59 minutes ago";
        QTest::newRow("60 minutes") << m(1, 0) << "1 hour ago";
        // Hours are rounded down: 119 minutes are still one hour.
        QTest::newRow("1:59") << m(1, 59) << "1 hour ago";
        QTest::newRow("23:59") << m(23, 59) << "23 hours ago";
        QTest::newRow("24 hours") << m(24, 0) << "yesterday";
        // This is 2879 minutes, the last one that counts as yesterday; one more makes 2 days. The
        // words go by elapsed time and not by the date.
        QTest::newRow("47 hours") << m(47, 59) << "yesterday";
        QTest::newRow("48 hours") << m(48, 0) << "2 days ago";
        QTest::newRow("10 days") << m(240, 30) << "10 days ago";
    }

    void relativeTimes()
    {
        QFETCH(qint64, minutes);
        QFETCH(QString, expected);
        const qint64 to = 1750000000000;
        // Seconds below a whole minute do not count.
        QCOMPARE(app::relativeTimeText(to - minutes * 60000 - (minutes > 0 ? 59000 : 0), to), expected);
    }
};

VELM_TEST_MAIN(TestCalendarWidgets)

#include "tst_calendarwidgets.moc"

} // namespace tst_calendarwidgets
