// The completions popup under the search field, alone and in the main window.
#include "apps/windows/searchsuggestions.h"

#include "windowtestbed.h"
#include "tests/testmain.h"

#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>

namespace velm::app {

namespace {

using store::Suggestion;
using store::SuggestionKind;
using store::SuggestionSection;

// Builds one section whose heading and items all share the given kind. The third field of an item
// is "find:" plus its label, so "menus" carries "find:menus"; the tests use that difference to
// tell the text shown in a row from the text a pick puts into the field.
SuggestionSection section(SuggestionKind kind, const QStringList &labels)
{
    SuggestionSection out{kind, {}};
    for (const QString &label : labels)
        out.items.push_back(Suggestion{kind, label, QStringLiteral("find:") + label, QString()});
    return out;
}

// Notes (two), Tags (one), Saved Searches (one): seven rows, three of them headers.
std::vector<SuggestionSection> sample()
{
    // With the headers counted, the rows are 0 Notes, 1 Menu plan, 2 Menu ideas, 3 Tags, 4 menus,
    // 5 Saved Searches, 6 Menus this week. The tests address rows by these numbers, so a change
    // here shifts the header and item rows they expect.
    return {section(SuggestionKind::notes, {"Menu plan", "Menu ideas"}),
            section(SuggestionKind::tags, {"menus"}),
            section(SuggestionKind::savedSearches, {"Menus this week"})};
}

// A window with a search field at its top, as the main window lays it out.
struct Host {
    QWidget window;
    QLineEdit *field;
    SearchSuggestionPopup *popup;
    QListWidget *list;

    // A fieldWidth of 0 leaves the field at the width its layout gives it; a positive one fixes
    // it, which the geometry test needs to know the popup's expected width.
    explicit Host(QSize size = QSize(600, 500), int fieldWidth = 0)
    {
        auto *layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        if (fieldWidth > 0)
            field->setFixedWidth(fieldWidth);
        // The alignment keeps the field at its own width instead of stretching it across the
        // window; followsTheWindow() has to take it off again.
        layout->addWidget(field, 0, Qt::AlignLeft | Qt::AlignTop);
        layout->addStretch(1);
        popup = new SearchSuggestionPopup(field, &window);
        list = popup->findChild<QListWidget *>();
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        field->setFocus();
    }

    // Sends real key events, which make a line edit report a user's edit; setText() does not, and
    // showsAfterTyping() rests on that difference.
    void type(const QString &text) { QTest::keyClicks(field, text); }

    // Returns every row from top to bottom, headers included, so a comparison also checks where
    // the headers stand.
    QStringList texts() const
    {
        QStringList out;
        for (int row = 0; row < list->count(); ++row)
            out << list->item(row)->text();
        return out;
    }
    // The label of the selected suggestion, or empty when none is selected.
    QString selected() const
    {
        const QList<QListWidgetItem *> items = list->selectedItems();
        return items.isEmpty() ? QString() : items.first()->text();
    }
};

} // namespace

// Each test but the last builds its own Host, and so does each data row, so neither a selection
// nor the typed state carries over from one case to the next. inTheMainWindow() works on a real
// window and library instead.
class TestSearchSuggestions : public testbed::WindowTestCase {
    Q_OBJECT

private slots:
    void contents()
    {
        Host host;
        host.type("me");
        std::vector<SuggestionSection> sections = sample();
        // A kind with no heading text still gets its header row: row 7 is empty and "odd" follows
        // at row 8.
        sections.push_back(section(SuggestionKind(9), {"odd"}));
        host.popup->setSuggestions(sections);
        QVERIFY(host.popup->isVisible());
        QCOMPARE(host.texts(), (QStringList{"Notes", "Menu plan", "Menu ideas", "Tags", "menus",
                                            "Saved Searches", "Menus this week", "", "odd"}));
        const QColor placeholder = host.popup->palette().color(QPalette::PlaceholderText);
        for (int row : {0, 3, 5, 7}) {
            const QListWidgetItem *header = host.list->item(row);
            // Without flags a header can be neither selected nor enabled, which keeps it from
            // being picked.
            QCOMPARE(header->flags(), Qt::NoItemFlags);
            QCOMPARE(header->font().weight(), QFont::Bold);
            QCOMPARE(header->foreground().color(), placeholder);
            QVERIFY(header->toolTip().isEmpty());
        }
        for (int row : {1, 2, 4, 6, 8}) {
            const QListWidgetItem *item = host.list->item(row);
            QCOMPARE(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // The tooltip holds the text a pick would enter, not the label; inTheMainWindow()
            // reads the completion from there.
            QCOMPARE(item->toolTip(), "find:" + item->text());
            QVERIFY(!item->icon().isNull());
        }
        QCOMPARE(host.selected(), QString());
        // Neither the popup nor its list may take the focus: typing has to go on in the field
        // while they show, and a field that loses the focus dismisses the popup.
        QCOMPARE(host.popup->focusPolicy(), Qt::NoFocus);
        QCOMPARE(host.list->focusPolicy(), Qt::NoFocus);
        QCOMPARE(host.popup->objectName(), QStringLiteral("searchSuggestions"));

        // A new list replaces the old one.
        host.popup->setSuggestions({section(SuggestionKind::stacks, {"Travel"})});
        // The nine rows from before are gone, not added to.
        QCOMPARE(host.texts(), (QStringList{"Stacks", "Travel"}));
    }

    // The popup shows only after the user typed, and never for an empty list.
    void showsAfterTyping()
    {
        Host host;
        host.popup->setSuggestions(sample());
        QVERIFY(!host.popup->isVisible());
        host.field->setText("menu"); // not typed by the user
        host.popup->setSuggestions(sample());
        QVERIFY(!host.popup->isVisible());
        // The field already holds "menu", so this one key makes it "menus". A single typed
        // character is enough to let the next list show.
        host.type("s");
        QVERIFY(host.popup->userTyped());
        host.popup->setSuggestions(sample());
        QVERIFY(host.popup->isVisible());
        host.popup->setSuggestions({});
        QVERIFY(!host.popup->isVisible());
        // An empty list hides the popup but leaves the typed state set, unlike a dismissal by key
        // or by loss of focus, which clears it.
        QVERIFY(host.popup->userTyped());
    }

    void keys_data()
    {
        QTest::addColumn<QString>("keys"); // D down, U up, E Enter, X Escape, as typed in order
        // Compared only while the popup is still visible at the end; for rows that close it, the
        // field text and the signal counts decide.
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("fieldText");
        QTest::addColumn<bool>("fieldGotEnter");

        QTest::newRow("down picks the first suggestion") << "D"
                                                         << "Menu plan" << true << "me" << false;
        // Three presses go through rows 1, 2 and 4, stepping over the Tags header at row 3.
        QTest::newRow("headers are skipped") << "DDD"
                                             << "menus" << true << "me" << false;
        QTest::newRow("down to the last") << "DDDD"
                                          << "Menus this week" << true << "me" << false;
        // Row 6 is the last, so the fifth press selects nothing rather than wrapping round to the
        // top.
        QTest::newRow("down past the last clears") << "DDDDD"
                                                   << "" << true << "me" << false;
        QTest::newRow("up with nothing selected") << "U"
                                                  << "" << true << "me" << false;
        QTest::newRow("up on the first clears") << "DU"
                                                << "" << true << "me" << false;
        // Down reaches row 4, and Up returns to row 2 across the header at row 3.
        QTest::newRow("up across a header") << "DDDU"
                                            << "Menu ideas" << true << "me" << false;
        QTest::newRow("after clearing, down starts again") << "DUD"
                                                           << "Menu plan" << true << "me" << false;
        // A pick consumes the Enter: the field takes "find:menus" but emits no returnPressed.
        QTest::newRow("enter picks") << "DDDE"
                                     << "" << false << "find:menus" << false;
        // With nothing selected the Enter closes the popup and still reaches the field, so the
        // text as typed can be searched for.
        QTest::newRow("enter with nothing selected") << "E"
                                                     << "" << false << "me" << true;
        QTest::newRow("escape") << "DX"
                                << "Menu plan" << false << "me" << false;
    }

    void keys()
    {
        QFETCH(QString, keys);
        QFETCH(QString, selected);
        QFETCH(bool, visible);
        QFETCH(QString, fieldText);
        QFETCH(bool, fieldGotEnter);

        Host host;
        host.type("me");
        host.popup->setSuggestions(sample());
        // Both spies start after the typing and the first list, so they count only what the
        // scripted keys cause.
        QSignalSpy picked(host.popup, &SearchSuggestionPopup::picked);
        QSignalSpy enter(host.field, &QLineEdit::returnPressed);
        for (const QChar key : keys) {
            const Qt::Key code = key == u'D'   ? Qt::Key_Down
                                 : key == u'U' ? Qt::Key_Up
                                 : key == u'E' ? Qt::Key_Return
                                               : Qt::Key_Escape;
            // The keys go to the field, not to the list, as they would for a user whose focus
            // stays there.
            QTest::keyClick(host.field, code);
        }
        QCOMPARE(host.popup->isVisible(), visible);
        if (visible)
            QCOMPARE(host.selected(), selected);
        QCOMPARE(host.field->text(), fieldText);
        QCOMPARE(enter.count(), fieldGotEnter ? 1 : 0);
        // A row expects a pick exactly when its final field text differs from the typed "me".
        const bool wasPicked = fieldText != QLatin1String("me");
        QCOMPARE(picked.count(), wasPicked ? 1 : 0);
        if (wasPicked) {
            QCOMPARE(picked.first().first().toString(), fieldText);
            // The cursor ends behind the entered text, at 10 for "find:menus", so that further
            // typing extends it.
            QCOMPARE(host.field->cursorPosition(), int(fieldText.size()));
        }
        // Dismissed by a key, the popup stays away while the list is rebuilt until the next edit.
        if (!visible) {
            QVERIFY(!host.popup->userTyped());
            host.popup->setSuggestions(sample());
            QVERIFY(!host.popup->isVisible());
        }
    }

    void clicks()
    {
        Host host;
        host.type("me");
        host.popup->setSuggestions(sample());
        QSignalSpy picked(host.popup, &SearchSuggestionPopup::picked);
        QWidget *viewport = host.list->viewport();
        // Row 3 is the Tags header: clicking it neither picks nor closes. The click goes to the
        // viewport because visualItemRect() gives viewport coordinates.
        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          host.list->visualItemRect(host.list->item(3)).center());
        QVERIFY(host.popup->isVisible());
        QCOMPARE(picked.count(), 0);
        QCOMPARE(host.field->text(), QStringLiteral("me"));

        QTest::mouseClick(viewport, Qt::LeftButton, {},
                          host.list->visualItemRect(host.list->item(4)).center());
        QVERIFY(!host.popup->isVisible());
        QCOMPARE(picked.count(), 1);
        QCOMPARE(host.field->text(), QStringLiteral("find:menus"));
    }

    void focusOutDismisses()
    {
        Host host;
        host.type("me");
        host.popup->setSuggestions(sample());
        QVERIFY(host.popup->isVisible());
        // The event is sent straight to the field, so the test doesn't depend on another widget
        // taking the real focus.
        QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
        QApplication::sendEvent(host.field, &out);
        QVERIFY(!host.popup->isVisible());
        QVERIFY(!host.popup->userTyped());
    }

    void geometry_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("fieldWidth");
        QTest::addColumn<int>("sections");
        QTest::addColumn<bool>("minimumHeight");

        QTest::newRow("short window") << QSize(600, 150) << 400 << 3 << true;
        QTest::newRow("narrow field") << QSize(600, 500) << 100 << 1 << false;
        // Each section adds a header and one item, so 30 sections make 60 rows, more than the
        // window has room for.
        QTest::newRow("wide field, long list") << QSize(600, 500) << 450 << 30 << false;
    }

    void geometry()
    {
        QFETCH(QSize, window);
        QFETCH(int, fieldWidth);
        QFETCH(int, sections);
        QFETCH(bool, minimumHeight);

        Host host(window, fieldWidth);
        host.type("me");
        std::vector<SuggestionSection> list;
        for (int i = 0; i < sections; ++i)
            list.push_back(section(SuggestionKind::notes, {QStringLiteral("Note %1").arg(i)}));
        host.popup->setSuggestions(list);
        const QRect geometry = host.popup->geometry();
        // The popup starts 2 pixels below the field, at its left edge, in the window's
        // coordinates.
        const QPoint corner = host.field->mapTo(&host.window, QPoint(0, host.field->height() + 2));
        QCOMPARE(geometry.topLeft(), corner);
        // The width follows the field but never drops below 280: a field of 100 gives 280, one of
        // 450 gives 450.
        QCOMPARE(geometry.width(), std::max(fieldWidth, 280));
        // The height needed to show every row without scrolling: the frame on both sides, 8 pixels
        // more, and the sum of the row heights.
        int content = 2 * host.popup->frameWidth() + 8;
        for (int row = 0; row < host.list->count(); ++row)
            content += host.list->sizeHintForRow(row);
        // The room left under the field, keeping 12 pixels free at the window's bottom.
        const int available = host.window.height() - (corner.y() + 12);
        // In the short window less than 120 is left, so 120 applies even if the popup then reaches
        // past the bottom. Otherwise the room left is the limit. In both cases a list that needs
        // less gets only its content height.
        if (minimumHeight)
            QCOMPARE(geometry.height(), std::min(120, content));
        else
            QCOMPARE(geometry.height(), std::min(std::max(available, 120), content));
        QVERIFY(geometry.height() > 0);
    }

    // Resizing the window while the popup shows moves and sizes it with the field.
    void followsTheWindow()
    {
        Host host(QSize(600, 500));
        host.field->setMinimumWidth(10);
        host.field->setMaximumWidth(QWIDGETSIZE_MAX);
        // Without clearing the alignment the layout would hold the field at its preferred width,
        // and the wider window would change nothing.
        static_cast<QVBoxLayout *>(host.window.layout())->setAlignment(host.field, Qt::Alignment());
        host.type("me");
        host.popup->setSuggestions(sample());
        const int before = host.popup->width();
        host.window.resize(900, 500);
        QTRY_COMPARE(host.popup->width(), std::max(host.field->width(), 280));
        // Rules out a popup that merely stayed at its minimum width of 280.
        QVERIFY(host.popup->width() > before);
    }

    // In the main window: typing shows the library's completions, and a pick runs as the search.
    void inTheMainWindow()
    {
        // The notebook and the note both match "menu", so the completions must come in two
        // sections.
        library->createNotebook(QStringLiteral("Menus"), QString());
        library->createNote(QString(), QStringLiteral("Menu plan"));
        window = std::make_unique<MainWindow>(*library);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *popup = window->findChild<SearchSuggestionPopup *>();
        QVERIFY(popup);
        QLineEdit *field = nullptr;
        // The search field is told from any other line edit in the window by its placeholder text.
        for (QLineEdit *edit : window->findChildren<QLineEdit *>())
            if (edit->placeholderText() == QLatin1String("Search"))
                field = edit;
        QVERIFY(field);
        field->setFocus();
        QTest::keyClicks(field, "menu");
        QTRY_VERIFY(popup->isVisible());
        auto *list = popup->findChild<QListWidget *>();
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text();
        QVERIFY2(texts.contains("Notes") && texts.contains("Menu plan"), qPrintable(texts.join('|')));
        QVERIFY2(texts.contains("Notebooks") && texts.contains("Menus"), qPrintable(texts.join('|')));
        QTest::keyClick(field, Qt::Key_Down);
        // Read before Return, because the pick closes the popup. Down has just selected the first
        // suggestion, so there is a selected item to read.
        const QString completion = list->selectedItems().first()->toolTip();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->text(), completion);
        QVERIFY(!popup->isVisible());
        // The search runs on the picked text and the rebuilt list doesn't bring the popup back.
        QTest::qWait(300);
        QVERIFY(!popup->isVisible());
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestSearchSuggestions)
#include "tst_searchsuggestions.moc"
