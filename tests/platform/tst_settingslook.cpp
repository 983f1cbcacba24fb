// The settings pages' shared look: sections with their titles and properties, the label makers and
// the confirmation before a destructive action.

#include "platform/contrast.h"
#include "platform/settingslook.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>

namespace tst_settingslook {

using namespace velm::app;

namespace {

// The rightmost column holding ink in the rows from top to bottom, or -1.
int rightmostInk(const QImage &image, int top, int bottom, QRgb background)
{
    int found = -1;
    // Both ends are inclusive, like QRect's top() and bottom(), and are clamped to the image.
    // Pixels are compared whole, alpha included, so the image should be opaque and the background
    // made with qRgb().
    for (int y = qMax(0, top); y <= qMin(image.height() - 1, bottom); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                found = qMax(found, x);
    return found;
}

// Answers the next message box with a key.
void pressInNextBox(int key)
{
    // Call this before opening the box: the box blocks its caller in an event loop of its own, and
    // the timer fires inside that loop. With no modal widget open by then, no key is sent.
    QTimer::singleShot(0, [key] {
        if (QWidget *box = QApplication::activeModalWidget())
            QTest::keyClick(box, Qt::Key(key));
    });
}

} // namespace

// Looks at the sections in two ways: by the dynamic properties they set, and by rendering them on
// white and searching for pixels of another colour. The confirmation is driven by zero timers
// started before the blocking call.
class TestSettingsLook : public QObject {
    Q_OBJECT

private slots:
    // One fixed style keeps the measured rectangles and drawn pixels independent of the desktop
    // the tests run on.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void untitledAndCollapsed()
    {
        QWidget parent;
        settingslook::Section *untitled = settingslook::section(QString(), &parent);
        // Style sheets can select on these properties, as the [collapsed="true"] rule in
        // checkableSectionShowsItsBox() does.
        QCOMPARE(untitled->property("untitled").toBool(), true);
        settingslook::Section *titled = settingslook::section(QStringLiteral("General"), &parent);
        QVERIFY(!titled->property("untitled").toBool());
        titled->setCheckable(true);
        // The collapsed property is the reverse of the checked state and has to follow it in both
        // directions.
        titled->setChecked(false);
        QCOMPARE(titled->property("collapsed").toBool(), true);
        titled->setChecked(true);
        QCOMPARE(titled->property("collapsed").toBool(), false);
    }

    // An untitled section draws no title; a titled one draws it semi-bold, past the room the style
    // measured in the regular weight.
    void titlesDrawnWhole()
    {
        // A long title makes the difference between regular and semi-bold width large enough to
        // measure.
        const QString title = QStringLiteral("Synchronisation and Storage Preferences WWWW");
        settingslook::Section *section = settingslook::section(title, nullptr);
        std::unique_ptr<QWidget> owner(section);
        section->resize(900, 120);
        QPalette palette = section->palette();
        // With everything behind the title white, any other colour in its rows is ink.
        palette.setColor(QPalette::Window, Qt::white);
        section->setPalette(palette);
        section->setAutoFillBackground(true);
        QImage image(section->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        section->render(&image);

        // Rebuilds by hand what a group box hands to its style, to learn the label rectangle
        // measured in the regular weight.
        QStyleOptionGroupBox option;
        option.initFrom(section);
        option.text = title;
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.lineWidth = 1;
        const QRect label =
            section->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, section);
        QFont bold = section->font();
        bold.setWeight(QFont::DemiBold);
        const int boldWidth = QFontMetrics(bold).horizontalAdvance(title);
        // If the semi-bold weight were no wider here, ink beyond the label would prove nothing.
        QVERIFY(boldWidth > QFontMetrics(section->font()).horizontalAdvance(title));
        // The whole image width is searched, so these rows must hold only the title: a row of the
        // frame would report its right border instead.
        const int ink = rightmostInk(image, label.top() + 2, label.bottom() - 2, qRgb(255, 255, 255));
        QVERIFY2(ink > label.right(), qPrintable(QStringLiteral("ink %1, label %2").arg(ink).arg(label.right())));
        // The advance width includes blank space after the last letter, so the ink may stop a
        // little short. With the label at 8 and a width of 400, the ink must reach column 402.
        QVERIFY(ink >= label.left() + boldWidth - 6);

        // Untitled, it looks like a bare group box without a title.
        settingslook::Section *untitled = settingslook::section(QString(), nullptr);
        std::unique_ptr<QWidget> untitledOwner(untitled);
        QGroupBox bare;
        for (QWidget *box : {static_cast<QWidget *>(untitled), static_cast<QWidget *>(&bare)}) {
            box->setPalette(palette);
            box->resize(900, 120);
        }
        // The images need no fill first, because render() paints the widget's window background by
        // default.
        QImage drawn(untitled->size(), QImage::Format_RGB32);
        QImage expected(bare.size(), QImage::Format_RGB32);
        untitled->render(&drawn);
        bare.render(&expected);
        QCOMPARE(drawn, expected);
    }

    // A section that can be switched off shows its check box beside the title, also under the
    // settings window's style sheet, which places the title itself.
    void checkableSectionShowsItsBox_data()
    {
        QTest::addColumn<bool>("styleSheet");
        QTest::addColumn<bool>("checked");
        QTest::newRow("plain, off") << false << false;
        QTest::newRow("plain, on") << false << true;
        QTest::newRow("style sheet, off") << true << false;
        QTest::newRow("style sheet, on") << true << true;
    }

    void checkableSectionShowsItsBox()
    {
        QFETCH(bool, styleSheet);
        QFETCH(bool, checked);
        QWidget window;
        // The name has to match the #settingsTabs selector below, or the style sheet would apply
        // to nothing.
        window.setObjectName(QStringLiteral("settingsTabs"));
        if (styleSheet)
            window.setStyleSheet(QStringLiteral(
                "QWidget#settingsTabs QGroupBox { background: white; border: 1px solid #cccccc; border-radius: 8px; "
                "margin-top: 24px; padding: 6px 6px 4px 6px; } QWidget#settingsTabs QGroupBox::title { "
                "subcontrol-origin: margin; subcontrol-position: top left; left: 3px; top: 1px; padding: 0px; } "
                "QWidget#settingsTabs QGroupBox[collapsed=\"true\"] { background: transparent; "
                "border-color: transparent; }"));
        QPalette palette = window.palette();
        // The sheet makes a collapsed section transparent, so the window shows through it and must
        // be white too.
        palette.setColor(QPalette::Window, Qt::white);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        settingslook::Section *section = settingslook::section(QStringLiteral("Advanced"), &window);
        section->setCheckable(true);
        section->setChecked(checked);
        section->setGeometry(0, 0, 300, 100);
        window.resize(300, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The grabbed pixmap may have another pixel format; RGB32 makes each pixel opaque, to
        // match the qRgb() white compared with below.
        const QImage image = window.grab().toImage().convertToFormat(QImage::Format_RGB32);

        // The rectangle is asked of the section's own style, which takes the style sheet into
        // account when one is set, so it follows the title to where the sheet puts it.
        QStyleOptionGroupBox option;
        option.initFrom(section);
        option.text = section->title();
        option.subControls = QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.features = QStyleOptionFrame::None;
        option.lineWidth = 1;
        const QRect box =
            section->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, section);
        // A style that lays out no check box would give an empty rectangle, with no place to look
        // for ink.
        QVERIFY(!box.isEmpty());
        const int ink = rightmostInk(image, box.top(), box.bottom(), qRgb(255, 255, 255));
        QVERIFY2(ink >= box.left(), qPrintable(QStringLiteral("no ink beside the title at %1,%2 %3x%4")
                                                   .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())));
    }

    void labels()
    {
        QWidget parent;
        // The tags in the text matter: with automatic format detection it would show as bold,
        // while plain text shows the tags as typed.
        QLabel *secondary = settingslook::note(QStringLiteral("<b>hint</b>"), &parent, true);
        QCOMPARE(secondary->textFormat(), Qt::PlainText);
        QVERIFY(secondary->wordWrap());
        QCOMPARE(secondary->property("secondary").toBool(), true);
        QCOMPARE(secondary->foregroundRole(), QPalette::PlaceholderText);
        QLabel *primary = settingslook::note(QStringLiteral("text"), &parent, false);
        // A primary note doesn't carry the property at all, which is stricter than having it set
        // to false.
        QVERIFY(!primary->property("secondary").isValid());

        QLabel *error = settingslook::errorLabel(QStringLiteral("<i>failed</i>"), &parent);
        QCOMPARE(error->objectName(), QStringLiteral("accountError"));
        QCOMPARE(error->textFormat(), Qt::PlainText);
        // Orange, in every colour group, reading on the window and the fields of its look.
        const QColor orange = error->palette().color(QPalette::Active, QPalette::WindowText);
        // Compares only the order of the channels, so the exact shade may change with the palette
        // while the hue stays orange.
        QVERIFY2(orange.red() > orange.green() && orange.green() > orange.blue(), qPrintable(orange.name()));
        // The colour must not fade when the window loses focus or the label is disabled.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(error->palette().color(group, QPalette::WindowText), orange);
        // 4.5 to 1 is the WCAG minimum contrast for text of normal size.
        for (const QPalette::ColorRole ground : {QPalette::Window, QPalette::Base})
            QVERIFY(velm::platform::contrastRatio(orange, error->palette().color(ground)) >= 4.5);

        // Set before the label is made, since the label takes its text from the application's
        // version.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
        QLabel *version = settingslook::versionLabel(&parent);
        QCOMPARE(version->text(), QStringLiteral("Version 1.2.3"));
        // The label is disabled, yet its text can still be selected with the mouse, for copying
        // the version.
        QVERIFY(!version->isEnabled());
        QVERIFY(version->textInteractionFlags() & Qt::TextSelectableByMouse);
        // A parent font of 10 points gives 8.5.
        QCOMPARE(version->font().pointSizeF(), parent.font().pointSizeF() * 0.85);
    }

    void confirmation_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("Esc") << int(Qt::Key_Escape) << false;
        // Return presses the default button, so a hasty Enter must not confirm the action.
        QTest::newRow("Enter takes the default, Cancel") << int(Qt::Key_Return) << false;
    }

    void confirmation()
    {
        QFETCH(int, key);
        QFETCH(bool, confirmed);
        // Has to come first, because confirmAction() doesn't return until its box is closed.
        pressInNextBox(key);
        QCOMPARE(confirmAction(nullptr, QStringLiteral("Sign out?"), QStringLiteral("Text"), QStringLiteral("Sign Out")),
                 confirmed);
    }

    void confirmationByItsButton()
    {
        QTimer::singleShot(0, [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QCOMPARE(box->textFormat(), Qt::PlainText);
            // The button is found by the text passed to confirmAction() as its last argument.
            // Clicking it closes the box, which ends the wait and makes the call return true.
            for (QAbstractButton *button : box->buttons())
                if (button->text() == QLatin1String("Delete Account"))
                    button->click();
        });
        QVERIFY(confirmAction(nullptr, QStringLiteral("Delete?"), QStringLiteral("Text"), QStringLiteral("Delete Account")));
    }
};

} // namespace tst_settingslook

VELM_TEST_MAIN(tst_settingslook::TestSettingsLook)
#include "tst_settingslook.moc"
