// A look chosen in Settings while the program runs: every open window takes it whole, so that
// text stays readable on the backgrounds it is drawn on. Contrast is read from the pixels the
// windows show, not from the colours they were given.
#include "windowtestbed.h"

#include "apps/windows/appearance.h"
#include "apps/windows/settingsdialog.h"
#include "platform/colorscheme.h"
#include "preferences/preferences.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/storagesetupdialog.h"
#include "tasks/center/taskswindow.h"
#include "tests/contrast.h"
#include "tests/testmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>

namespace tst_livelook {

using namespace velm;
using namespace velm::app;

namespace {

using velm::testing::contrast;

// What a region of the window shows: its background (the colour most of it has) and the
// contrast of the pixel that stands out most from it, the core of the text's strokes.
struct Shown {
    QColor background;
    double contrast = 1;
};

Shown shownIn(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb most = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    }
    Shown shown;
    shown.background = QColor::fromRgb(most);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        shown.contrast = std::max(shown.contrast, contrast(QColor::fromRgb(it.key()), shown.background));
    return shown;
}

// The widget's rectangle as its window shows it.
Shown shownAt(QWidget *widget, QRect rect = {})
{
    if (rect.isNull())
        rect = widget->rect();
    QWidget *window = widget->window();
    const QRect inWindow(widget->mapTo(window, rect.topLeft()), rect.size());
    return shownIn(window->grab(inWindow).toImage().convertToFormat(QImage::Format_RGB32));
}

// The tab that holds the widget.
int tabOf(QTabWidget *tabs, QWidget *widget)
{
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(widget))
            return i;
    return -1;
}

template <typename T>
T *withText(QWidget *root, const QString &text)
{
    for (T *widget : root->findChildren<T *>())
        if (widget->text() == text && widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

class TestLiveLook : public testbed::WindowTestCase {
    Q_OBJECT

private slots:
    void cleanup()
    {
        window.reset();
        library.reset();
        Preferences::instance().setValue(Preferences::appearance, QStringLiteral("system"));
        platform::ColorSchemeHints::instance().setColorScheme(platform::ColorScheme::Unknown);
        QApplication::setPalette(QPalette());
    }

    void switchingTheLookInSettings_data()
    {
        QTest::addColumn<QStringList>("looks");
        QTest::newRow("light to dark") << QStringList{"light", "dark"};
        QTest::newRow("dark to light") << QStringList{"dark", "light"};
        QTest::newRow("light to green screen and back") << QStringList{"light", "greenScreen", "light"};
    }

    // Settings and the main window open as the program opens them, the looks chosen one after
    // the other with the Appearance tab's buttons; after each, the named texts read on what is
    // behind them.
    void switchingTheLookInSettings()
    {
        QFETCH(QStringList, looks);
        QVERIFY(Preferences::instance().setValue(Preferences::appearance, looks.first()));
        applyColorScheme();
        window = std::make_unique<MainWindow>(*library);
        applyLook(window.get());
        followAppearance(window.get());
        window->resize(1100, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        std::unique_ptr<SettingsDialog> settings = window->makeSettings();
        settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(settings.get()));
        QTabWidget *tabs = settings->tabWidget();

        for (const QString &look : looks.mid(1)) {
            auto *choice = settings->findChild<QRadioButton *>("appearance-" + look);
            QVERIFY(choice);
            tabs->setCurrentIndex(tabOf(tabs, choice));
            QVERIFY(choice->isVisible());
            QTest::mouseClick(choice, Qt::LeftButton, Qt::NoModifier, QPoint(8, choice->height() / 2));
            QCOMPARE(Preferences::instance().value(Preferences::appearance).toString(), look);
            QApplication::processEvents();

            QStringList unreadable;
            const auto check = [&](const QString &name, QWidget *widget, QRect rect = {}) {
                if (!widget) {
                    unreadable << name + QStringLiteral(" (not found)");
                    return;
                }
                const Shown shown = shownAt(widget, rect);
                if (shown.contrast < 4.5)
                    unreadable << QStringLiteral("%1: %2 on %3").arg(name).arg(shown.contrast, 0, 'f', 2).arg(
                                      shown.background.name());
            };
            // The main window: the sidebar's items, its buttons and the list's title.
            auto *sidebar = window->findChild<QTreeWidget *>(QStringLiteral("sidebar"));
            const QList<QTreeWidgetItem *> allNotes = sidebar->findItems(QStringLiteral("All Notes"), Qt::MatchExactly);
            QVERIFY(!allNotes.isEmpty());
            check(QStringLiteral("All Notes"), sidebar->viewport(), sidebar->visualItemRect(allNotes.first()));
            check(QStringLiteral("+ New"), window->findChild<QToolButton *>(QStringLiteral("sidebarNew")));
            // Settings: a tab's section title, a form label and a check box on General ...
            tabs->setCurrentIndex(tabOf(tabs, settings->findChild<QCheckBox *>(QStringLiteral("vimMode"))));
            QApplication::processEvents();
            check(QStringLiteral("Text size:"), withText<QLabel>(settings.get(), QStringLiteral("Text size:")));
            check(QStringLiteral("Vim mode"), settings->findChild<QCheckBox *>(QStringLiteral("vimMode")));
            QGroupBox *editor = nullptr;
            for (QGroupBox *box : settings->findChildren<QGroupBox *>())
                if (box->title() == QStringLiteral("Editor"))
                    editor = box;
            QVERIFY(editor);
            check(QStringLiteral("Editor"), editor, QRect(0, 0, editor->width() / 2, 22));
            // ... and the tab names.
            check(QStringLiteral("General tab"), tabs->tabBar(), tabs->tabBar()->tabRect(tabs->currentIndex()));
            QVERIFY2(unreadable.isEmpty(), qPrintable(look + QStringLiteral(": ") + unreadable.join(QStringLiteral("; "))));
        }
    }

    void mutedTextReads_data()
    {
        QTest::addColumn<QString>("look");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
        QTest::newRow("green screen") << "greenScreen";
        QTest::newRow("system") << "system";
    }

    // Muted text (the setup dialog's subtitle and its cards' notes, a settings page's notes) reads
    // on its background at 4.5:1 or better, in the dialog shown before the main window's look is
    // set and in Settings under it.
    void mutedTextReads()
    {
        QFETCH(QString, look);
        QVERIFY(Preferences::instance().setValue(Preferences::appearance, look));
        applyColorScheme();
        storage::SyncService sync(std::nullopt);
        QStringList faint;
        const auto check = [&](const QString &name, QWidget *widget) {
            if (!widget) {
                faint << name + QStringLiteral(" (not found)");
                return;
            }
            const Shown shown = shownAt(widget);
            if (shown.contrast < 4.5)
                faint << QStringLiteral("%1: %2 on %3").arg(name).arg(shown.contrast, 0, 'f', 2).arg(shown.background.name());
        };
        {
            StorageSetupDialog setup(&sync, library.get());
            setup.show();
            QVERIFY(QTest::qWaitForWindowExposed(&setup));
            for (QLabel *label : setup.findChildren<QLabel *>()) {
                // A card for storage not offered yet is disabled as a whole, and says so.
                if (label->isVisible() && label->isEnabled() && label->property("secondary").toBool())
                    check(label->text().left(30), label);
            }
            check(QStringLiteral("subtitle"),
                  withText<QLabel>(&setup, QStringLiteral("Choose where Velmora stores your notes. Cloud storage allows "
                                                          "your Velmora data to be synchronized between your devices. "
                                                          "You can change this later in Settings.")));
        }
        window = std::make_unique<MainWindow>(*library);
        window->setSyncService(&sync, dir.filePath(QStringLiteral("library.sqlite3")));
        applyLook(window.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        std::unique_ptr<SettingsDialog> settings = window->makeSettings();
        settings->showStoragePage();
        settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(settings.get()));
        QTabWidget *tabs = settings->tabWidget();
        int notes = 0;
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QApplication::processEvents();
            for (QLabel *label : tabs->currentWidget()->findChildren<QLabel *>()) {
                // Those scrolled into view whole; the rest read the same once scrolled to.
                if (label->isVisible() && label->isEnabled() && label->property("secondary").toBool() &&
                    !label->text().isEmpty() && label->visibleRegion() == QRegion(label->rect())) {
                    ++notes;
                    check(tabs->tabText(i) + QStringLiteral(": ") + label->text().left(30), label);
                }
            }
        }
        QVERIFY(notes > 0);
        settings.reset();
        // The Tasks window's own hints: what an empty view says, and the pane with no task chosen.
        QWidget *tasks = window->tasksWindow();
        QVERIFY(QTest::qWaitForWindowExposed(tasks));
        int hints = 0;
        for (QLabel *label : tasks->findChildren<QLabel *>()) {
            if (label->isVisible() && !label->text().isEmpty() && label->property("secondary").toBool()) {
                ++hints;
                check(QStringLiteral("Tasks: ") + label->text().left(30), label);
            }
        }
        QCOMPARE(hints, 2);
        window.reset();
        QVERIFY2(faint.isEmpty(), qPrintable(look + QStringLiteral(": ") + faint.join(QStringLiteral("; "))));
    }
};

} // namespace tst_livelook

VELM_TEST_MAIN(tst_livelook::TestLiveLook)
#include "tst_livelook.moc"
