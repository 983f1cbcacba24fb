// A look chosen in Settings while the program runs: every open window takes it whole, so that
// text stays readable on the backgrounds it is drawn on. Contrast is read from the pixels the
// windows show, not from the colours they were given.
#include "windowtestbed.h"

#include "apps/windows/appearance.h"
#include "apps/windows/settingsdialog.h"
#include "document/timecodec.h"
#include "editor/companions/formatbar.h"
#include "notes/versionhistorydialog.h"
#include "platform/colorscheme.h"
#include "preferences/preferences.h"
#include "store/core/statements.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/storagesetupdialog.h"
#include "sync/service/ui/syncstatus.h"
#include "tasks/center/taskswindow.h"
#include "tests/contrast.h"
#include "tests/testmain.h"
#include "transfer/export/noteexport.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/manifeststore.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QGroupBox>
#include <QHash>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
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

// What the box or circle of a check box or radio button shows against what is around it: the
// background is the colour most of the ring outside the indicator has, the contrast that of the
// pixel inside that stands out most from it, the outline's.
Shown shownIndicator(QAbstractButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const bool radio = qobject_cast<QRadioButton *>(button) != nullptr;
    const QRect box = button->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                                            : QStyle::SE_CheckBoxIndicator,
                                                      &option, button);
    QWidget *window = button->window();
    const QRect around = box.adjusted(-3, -3, 3, 3);
    const QImage image = window->grab(QRect(button->mapTo(window, around.topLeft()), around.size()))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QRect inside(box.topLeft() - around.topLeft(), box.size());
    QHash<QRgb, int> ring;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!inside.contains(x, y))
                ++ring[image.pixel(x, y) | 0xff000000u];
    Shown shown;
    int best = -1;
    for (auto it = ring.cbegin(); it != ring.cend(); ++it) {
        if (it.value() > best) {
            best = it.value();
            shown.background = QColor::fromRgb(it.key());
        }
    }
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            shown.contrast = std::max(shown.contrast, contrast(QColor::fromRgb(image.pixel(x, y)), shown.background));
    return shown;
}

// The columns a link's words take in a rich-text label, narrowed a little, so that what is
// sampled there is the link's ink and never the plain words beside it. Laid out as the label
// lays out its text: its font and width, centred.
QRect linkColumns(QLabel *label, const QString &words)
{
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    QTextOption option;
    option.setAlignment(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::ManualWrap);
    document.setDefaultTextOption(option);
    document.setHtml(label->text());
    document.setTextWidth(label->contentsRect().width());
    document.size(); // lays the text out
    const QTextCursor found = document.find(words);
    if (found.isNull())
        return {};
    const QTextBlock block = found.block();
    const QTextLayout *layout = block.layout();
    const QTextLine line = layout ? layout->lineForTextPosition(found.selectionStart() - block.position()) : QTextLine();
    if (!line.isValid())
        return {};
    const qreal left = layout->position().x() + line.cursorToX(found.selectionStart() - block.position());
    const qreal right = layout->position().x() + line.cursorToX(found.selectionEnd() - block.position());
    return QRect(label->contentsRect().left() + int(left) + 3, 0, int(right - left) - 6, label->height());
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

    void iconsAndControlsFollowTheLook_data()
    {
        QTest::addColumn<QStringList>("looks");
        QTest::addColumn<bool>("troubled");
        QTest::newRow("light") << QStringList{"light"} << false;
        QTest::newRow("dark") << QStringList{"dark"} << false;
        QTest::newRow("green screen") << QStringList{"greenScreen"} << false;
        QTest::newRow("light to dark") << QStringList{"light", "dark"} << false;
        QTest::newRow("dark to light") << QStringList{"dark", "light"} << false;
        QTest::newRow("light to green screen and back")
            << QStringList{"light", "greenScreen", "light"} << false;
        // Encrypted, and sync asking to sign in again: "On" in green, the status in orange.
        QTest::newRow("light, encrypted, signed out") << QStringList{"light"} << true;
        QTest::newRow("dark, encrypted, signed out") << QStringList{"dark"} << true;
        QTest::newRow("green screen, encrypted, signed out") << QStringList{"greenScreen"} << true;
        QTest::newRow("light to dark, encrypted, signed out") << QStringList{"light", "dark"} << true;
        QTest::newRow("dark to light, encrypted, signed out") << QStringList{"dark", "light"} << true;
    }

    // What is drawn rather than written follows the look as text does: the editor bar's icons,
    // the storage page's status and provider icons, the Import page's links, the encryption
    // state, the boxes of unchecked check boxes and radio buttons and the cross of Settings' Close,
    // in the look the program starts in and after each look chosen in Settings. Icons and boxes
    // read at 3:1 against what is around them, words at 4.5:1.
    void iconsAndControlsFollowTheLook()
    {
        QFETCH(QStringList, looks);
        QFETCH(bool, troubled);
        QVERIFY(Preferences::instance().setValue(Preferences::appearance, looks.first()));
        applyColorScheme();
        const QString data = dir.filePath(QStringLiteral("data"));
        testbed::chooseThisPc(data);
        storage::SyncService sync(data);
        if (troubled) {
            const crypto::keymanager::ManifestAndKeys made =
                crypto::keymanager::createForRootKey(crypto::randomBytes(32), crypto::randomUuid());
            sync.setVaultKeys(vault::VaultManifestStore::inMemory(made.keys, made.manifest));
            sync.status.kind = storage::SyncStatus::Kind::signInAgain;
        }
        const QString note =
            library->createNote({}, QStringLiteral("Shopping"), testbed::prepared(QStringLiteral("Milk"))).id;
        library->setNoteTags(note, {library->createTag(QStringLiteral("family"), QString()).id});
        window = std::make_unique<MainWindow>(*library);
        window->setSyncService(&sync, dir.filePath(QStringLiteral("library.sqlite3")));
        applyLook(window.get());
        followAppearance(window.get());
        window->resize(1300, 760);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->selectNote(note);
        auto *bar = window->findChild<editor::FormatBar *>(QStringLiteral("formatBar"));
        QVERIFY(bar);

        std::unique_ptr<SettingsDialog> settings = window->makeSettings();
        settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(settings.get()));
        QTabWidget *tabs = settings->tabWidget();
        const auto showTab = [&](const QString &name) {
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->widget(i)->objectName() == name || tabs->tabText(i) == name)
                    tabs->setCurrentIndex(i);
            QApplication::processEvents();
            return tabs->currentWidget();
        };

        for (qsizetype step = 0; step < looks.size(); ++step) {
            const QString look = looks[step];
            if (step > 0) {
                auto *choice = settings->findChild<QRadioButton *>("appearance-" + look);
                QVERIFY(choice);
                tabs->setCurrentIndex(tabOf(tabs, choice));
                QTest::mouseClick(choice, Qt::LeftButton, Qt::NoModifier, QPoint(8, choice->height() / 2));
                QCOMPARE(Preferences::instance().value(Preferences::appearance).toString(), look);
                QApplication::processEvents();
            }
            QStringList faint;
            const auto check = [&](const QString &name, const Shown &shown, double least) {
                if (shown.contrast < least)
                    faint << QStringLiteral("%1: %2 on %3").arg(name).arg(shown.contrast, 0, 'f', 2).arg(
                                 shown.background.name());
            };
            const auto found = [&](const QString &name, const void *widget) {
                if (!widget)
                    faint << name + QStringLiteral(" (not found)");
                return widget != nullptr;
            };

            // The editor bar: alignment (its icon, left of the menu arrow) and the three lists.
            QToolButton *align = bar->alignmentButton();
            check(QStringLiteral("Alignment icon"), shownAt(align, QRect(0, 0, align->width() - 10, align->height())), 3);
            for (const QString &list : {QStringLiteral("Bulleted List"), QStringLiteral("Numbered List"),
                                        QStringLiteral("Checklist")}) {
                QWidget *button = nullptr;
                for (QAction *action : bar->actions())
                    if (action->text().startsWith(list))
                        button = bar->widgetForAction(action);
                if (found(list, button))
                    check(list + QStringLiteral(" icon"), shownAt(button), 3);
            }

            // The note's tag chip, in the look's grey.
            QToolButton *chip = nullptr;
            for (QToolButton *button : window->findChildren<QToolButton *>())
                if (button->accessibleName() == QStringLiteral("Tag family") && button->isVisible())
                    chip = button;
            if (found(QStringLiteral("tag chip"), chip))
                check(QStringLiteral("Tag chip"), shownAt(chip), 4.5);

            // Settings: the unchecked boxes and circles of General and Appearance ...
            QWidget *general = showTab(QStringLiteral("General"));
            int boxes = 0;
            for (QCheckBox *box : general->findChildren<QCheckBox *>()) {
                if (box->isVisible() && box->isEnabled() && !box->isChecked()) {
                    ++boxes;
                    check(box->text() + QStringLiteral(" (box)"), shownIndicator(box), 3);
                }
            }
            QVERIFY(boxes > 0);
            QWidget *appearance = showTab(QStringLiteral("Appearance"));
            int circles = 0;
            for (QRadioButton *radio : appearance->findChildren<QRadioButton *>()) {
                if (radio->isVisible() && !radio->isChecked()) {
                    ++circles;
                    check(radio->text() + QStringLiteral(" (circle)"), shownIndicator(radio), 3);
                }
            }
            QCOMPARE(circles, 3);

            // ... the storage page's status line and icons ...
            QWidget *storage = showTab(QStringLiteral("Storage && Sync"));
            auto *status = storage->findChild<SyncStatusLabel *>();
            if (found(QStringLiteral("Status"), status)) {
                for (QLabel *part : status->findChildren<QLabel *>()) {
                    if (!part->text().isEmpty())
                        check(QStringLiteral("Status: ") + part->text(), shownAt(part), 4.5);
                }
            }
            int icons = 0;
            for (QLabel *label : storage->findChildren<QLabel *>()) {
                if (label->isVisible() && label->isEnabled() && !label->pixmap().isNull()) {
                    ++icons;
                    check(QStringLiteral("storage icon %1").arg(icons), shownAt(label), 3);
                }
            }
            QVERIFY(icons >= 2);

            if (troubled && status)
                QCOMPARE(status->accessibleName(), sync.status.text());

            // ... the encryption state ...
            showTab(QStringLiteral("Privacy && Security"));
            auto *state = settings->findChild<QLabel *>(QStringLiteral("encryptionState"));
            if (found(QStringLiteral("encryption state"), state)) {
                QCOMPARE(state->text(), troubled ? QStringLiteral("On") : QStringLiteral("Off"));
                check(QStringLiteral("Encryption: ") + state->text(), shownAt(state), 4.5);
            }

            // ... and the Import page's links.
            showTab(QStringLiteral("Import"));
            auto *browse = settings->findChild<QLabel *>(QStringLiteral("importBrowse"));
            if (found(QStringLiteral("import links"), browse)) {
                for (const QString &link : {QStringLiteral("browse files"), QStringLiteral("a folder")}) {
                    const QRect columns = linkColumns(browse, link);
                    QVERIFY2(columns.width() > 10, qPrintable(link));
                    check(link, shownAt(browse, columns), 4.5);
                }
            }
            // ... and the cross on Settings' Close, shown as desktops that give dialog buttons their
            // icons show it.
            QPushButton *close = nullptr;
            for (QPushButton *button : settings->findChildren<QPushButton *>())
                if (button->text() == QStringLiteral("Close") && button->isVisible())
                    close = button;
            if (found(QStringLiteral("Close"), close)) {
                if (step == 0 && close->icon().isNull())
                    close->setIcon(
                        close->style()->standardIcon(QStyle::SP_DialogCloseButton, nullptr, close));
                QVERIFY(!close->icon().isNull());
                QApplication::processEvents();
                const QSize icon = close->iconSize();
                const int group = icon.width() + 4 + close->fontMetrics().horizontalAdvance(close->text());
                const QRect cross((close->width() - group) / 2, (close->height() - icon.height()) / 2,
                                  icon.width(), icon.height());
                check(QStringLiteral("Close's cross"), shownAt(close, cross), 3);
            }
            QVERIFY2(faint.isEmpty(), qPrintable(looks.mid(0, step + 1).join(QStringLiteral(" > ")) +
                                                 QStringLiteral(": ") + faint.join(QStringLiteral("; "))));
        }
    }

    void secondaryTextReadsOnItsRow_data()
    {
        QTest::addColumn<QString>("look");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
        QTest::newRow("green screen") << "greenScreen";
    }

    // A version's lines read on the list and, chosen, on the selection's colour; the Markdown
    // export's note under its check box reads on the dialog. Each line of a row is sampled alone,
    // so the bold time can't stand in for the muted lines under it.
    void secondaryTextReadsOnItsRow()
    {
        QFETCH(QString, look);
        QVERIFY(Preferences::instance().setValue(Preferences::appearance, look));
        applyColorScheme();
        const QString note =
            library->createNote({}, QStringLiteral("Recipe"), testbed::prepared(QStringLiteral("Flour and water"))).id;
        store::execute(library->database(), QStringLiteral("DELETE FROM note_revisions WHERE note_id = ?"), {note});
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const auto &[reason, ago] : {std::pair{QStringLiteral("periodic"), 120'000}, std::pair{QStringLiteral("manual"), 0}}) {
            const QString at = time::isoUtc(now - ago);
            QVERIFY(library->recordRevision(
                note, QStringLiteral("Recipe"),
                QString::fromUtf8(QJsonDocument(testbed::documentOf(reason + QStringLiteral(": flour and water")))
                                      .toJson(QJsonDocument::Compact)),
                19, reason, at, at, false));
        }
        window = std::make_unique<MainWindow>(*library);
        applyLook(window.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        QStringList faint;
        const auto check = [&](const QString &name, const Shown &shown) {
            if (shown.contrast < 4.5)
                faint << QStringLiteral("%1: %2 on %3").arg(name).arg(shown.contrast, 0, 'f', 2).arg(shown.background.name());
        };
        {
            VersionHistoryDialog history(library.get(), nullptr, note, window.get());
            history.show();
            QVERIFY(QTest::qWaitForWindowExposed(&history));
            auto *list = history.findChild<QTreeWidget *>();
            QVERIFY(list);
            list->setFocus();
            int rows = 0;
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                QTreeWidgetItem *item = list->topLevelItem(i);
                auto *label = qobject_cast<QLabel *>(list->itemWidget(item, 0));
                if (!label)
                    continue;
                ++rows;
                const QString where = item->isSelected() ? QStringLiteral("chosen") : QStringLiteral("row");
                // Three lines: the time, the reason, the title and the words.
                const QRect text = label->contentsRect();
                const int line = text.height() / 3;
                for (int l = 0; l < 3; ++l)
                    check(QStringLiteral("%1 %2 line %3").arg(where).arg(rows).arg(l + 1),
                          shownAt(label, QRect(text.left(), text.top() + l * line, text.width(), line)));
            }
            QCOMPARE(rows, 2);
            QVERIFY(list->currentItem() && list->currentItem()->isSelected());
        }
        {
            bool seen = false;
            QTimer::singleShot(0, window.get(), [&] {
                auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                if (QTest::qWaitForWindowExposed(dialog)) {
                    for (QLabel *label : dialog->findChildren<QLabel *>()) {
                        if (label->text().startsWith(QStringLiteral("Plain Markdown has no colors"))) {
                            seen = true;
                            check(QStringLiteral("Markdown note"), shownAt(label));
                        }
                    }
                }
                dialog->reject();
            });
            QVERIFY(!transfer::exportNoteAsMarkdown(window.get(), *library, note));
            QVERIFY(seen);
        }
        QVERIFY2(faint.isEmpty(), qPrintable(look + QStringLiteral(": ") + faint.join(QStringLiteral("; "))));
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
