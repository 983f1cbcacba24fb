// Colour menus with their recent colours, and stepping the font size through its steps.
#include "blocknotation.h"

#include "editor/core/menus/colourmenus.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QColorDialog>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tst_colourmenus {

using namespace velm::editor;

namespace {

// The marks of one type on the character after position, as "type:attrs" texts.
QString marksAt(NoteEditor &editor, int position, const QString &type)
{
    // QTextCursor::charFormat() gives the format of the character before the cursor, hence the +
    // 1: position 0 reads the first character of the document. The result holds the bare attribute
    // values joined by commas, so a character without a mark of that type gives an empty string,
    // and two such marks would show up as two values.
    QTextCursor cursor(editor.document());
    cursor.setPosition(position + 1);
    QStringList found;
    for (const velm::doc::Mark &mark : readMarks(cursor.charFormat())) {
        if (mark.type != type)
            continue;
        // Size marks keep their value under "size", while both colour types keep it under "color".
        const QJsonValue value = mark.attrs.value(type == QLatin1String("fontSize") ? "size" : "color");
        // A numeric size is turned into text, so a stored 14 compares equal to "14" in the data
        // rows; a colour is already a string and passes through unchanged.
        found.append(value.isDouble() ? QString::number(value.toDouble()) : value.toString());
    }
    return found.join(u',');
}

// Flattens a menu to one text per action, in menu order, so that a whole menu can be compared at
// once. A plain separator becomes "-", and a separator carrying a text, which is a section
// heading, becomes that text in brackets, such as "[Recent]".
QStringList texts(const QMenu &menu)
{
    QStringList result;
    for (QAction *action : menu.actions())
        result.append(action->isSeparator()
                          ? (action->text().isEmpty() ? QStringLiteral("-") : "[" + action->text() + "]")
                          : action->text());
    return result;
}

// Returns the first action with exactly that text, or null when there is none, so callers check
// the result before triggering it.
QAction *actionNamed(QMenu &menu, const QString &text)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// Covers the functions that read, record and label recent colours, then the menu built on them,
// then NoteEditor::stepFontSize. The colour tests pass their own QSettings to each call, so they
// share no stored colours with each other or with the user's settings.
class TestColourMenus : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after dir so that it is destroyed first: QSettings may still write its file while
    // being destroyed, and the directory has to exist then.
    std::unique_ptr<QSettings> settings;
    // Counts the settings files made so far and so gives each one a name of its own.
    int files = 0;

private slots:
    // Qt Test calls this before every test function and every data row, so each row starts with an
    // empty store and can check that a key was not written.
    void init()
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings%1.ini").arg(++files)),
                                               QSettings::IniFormat);
    }

    void keys_data()
    {
        QTest::addColumn<QString>("markType");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("firstPaletteEntry");
        QTest::newRow("highlight") << "highlight"
                                   << "settings/recentHighlightColors"
                                   << "#FEF08A";
        QTest::newRow("text colour") << "textColor"
                                     << "settings/recentTextColors"
                                     << "#6B7280";
        // Only "highlight" has a key and palette of its own here; a type that is no colour at all,
        // such as "fontSize", gets those of the text colour.
        QTest::newRow("any other type is text colour") << "fontSize"
                                                       << "settings/recentTextColors"
                                                       << "#6B7280";
    }

    void keys()
    {
        QFETCH(QString, markType);
        QFETCH(QString, key);
        QFETCH(QString, firstPaletteEntry);
        QCOMPARE(recentColorsKey(markType), key);
        QCOMPARE(colorPalette(markType).first().value, firstPaletteEntry);
    }

    void recentColorsRead_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("expected");
        // The first two entries differ only in case, so they merge into one upper case entry at
        // the first one's place. "red" is dropped, although QColor would know the name, because
        // only the # form counts.
        QTest::newRow("normalised and deduplicated")
            << QStringList{"#abcdef", "#ABCDEF", "red", "#123456"} << QStringList{"#ABCDEF", "#123456"};
        // Nine valid colours are stored; the first eight come back in their order and the ninth is
        // cut off.
        QTest::newRow("at most eight") << QStringList{"#000001", "#000002", "#000003", "#000004", "#000005",
                                                      "#000006", "#000007", "#000008", "#000009"}
                                       << QStringList{"#000001", "#000002", "#000003", "#000004",
                                                      "#000005", "#000006", "#000007", "#000008"};
        QTest::newRow("nothing stored") << QStringList{} << QStringList{};
    }

    void recentColorsRead()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, expected);
        // The empty row leaves the key unset, so it covers reading a store that has never held a
        // colour.
        if (!stored.isEmpty())
            settings->setValue(QStringLiteral("settings/recentTextColors"), stored);
        QCOMPARE(recentColors(QStringLiteral("textColor"), settings.get()), expected);
        // The two mark types have separate lists: what was stored for text colours must not appear
        // among the highlights.
        QVERIFY(recentColors(QStringLiteral("highlight"), settings.get()).isEmpty());
    }

    void rememberRecentColor_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QStringList>("expected");
        // The list is ordered by last use, newest first. Using #222222 again moves it from second
        // to first place and leaves no second copy behind.
        QTest::newRow("used again moves to the front")
            << QStringList{"#111111", "#222222"} << "#222222" << QStringList{"#222222", "#111111"};
        QTest::newRow("lower case is kept upper case")
            << QStringList{"#111111"} << "#aabbcc" << QStringList{"#AABBCC", "#111111"};
        // The list is already full with eight, so #000009 goes in front and #000008, the one at
        // the end, falls out.
        QTest::newRow("a ninth drops the oldest")
            << QStringList{"#000001", "#000002", "#000003", "#000004",
                           "#000005", "#000006", "#000007", "#000008"}
            << "#000009" << QStringList{"#000009", "#000001", "#000002", "#000003",
                                        "#000004", "#000005", "#000006", "#000007"};
        // "#11111" has five digits and is no colour, so the stored list must come back exactly as
        // it was.
        QTest::newRow("an invalid colour is never recorded")
            << QStringList{"#111111"} << "#11111" << QStringList{"#111111"};
    }

    void rememberRecentColor()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, used);
        QFETCH(QStringList, expected);
        settings->setValue(QStringLiteral("settings/recentHighlightColors"), stored);
        // The namespace is spelled out because this slot has the same name as the function it
        // tests; inside the class the plain name would find the slot.
        velm::editor::rememberRecentColor(used, QStringLiteral("highlight"), settings.get());
        // Compares the raw stored value and not recentColors(), which normalises while reading and
        // would hide a colour written in lower case.
        QCOMPARE(settings->value(QStringLiteral("settings/recentHighlightColors")).toStringList(), expected);
    }

    void invalidColourWritesNothing()
    {
        velm::editor::rememberRecentColor(QStringLiteral("blue"), QStringLiteral("textColor"),
                                          settings.get());
        // Checks that the key is absent, which is stricter than an empty list: a refused colour
        // must not even create the entry.
        QVERIFY(!settings->contains(QStringLiteral("settings/recentTextColors")));
    }

    void colorLabel_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("markType");
        QTest::addColumn<QString>("label");
        QTest::newRow("palette name") << "#FEF08A"
                                      << "highlight"
                                      << "Yellow";
        // The palette is searched without regard to case, so a colour stored in lower case still
        // gets its name.
        QTest::newRow("palette name, lower case") << "#fef08a"
                                                  << "highlight"
                                                  << "Yellow";
        // Names come only from the palette of the given mark type. #FEF08A is "Yellow" as a
        // highlight, but as a text colour it is shown by its code.
        QTest::newRow("other palette's colour") << "#FEF08A"
                                                << "textColor"
                                                << "#FEF08A";
        QTest::newRow("outside the palette") << "#123456"
                                             << "textColor"
                                             << "#123456";
        // A value that is no # colour is returned untouched, neither rejected nor changed to upper
        // case.
        QTest::newRow("invalid stays as it is") << "teal"
                                                << "textColor"
                                                << "teal";
    }

    void colorLabel()
    {
        QFETCH(QString, color);
        QFETCH(QString, markType);
        QFETCH(QString, label);
        QCOMPARE(velm::editor::colorLabel(color, markType), label);
    }

    void menuEntries_data()
    {
        QTest::addColumn<QString>("markType");
        QTest::addColumn<QStringList>("recent");
        QTest::addColumn<QString>("first");
        QTest::newRow("highlight") << "highlight" << QStringList{} << "No Highlight";
        // #FEF08A belongs to the highlight palette, so "Yellow" is expected twice, once in the
        // palette and once under Recent. #0000ff is stored in lower case and passes through the
        // normalising of recentColors().
        QTest::newRow("highlight with recent")
            << "highlight" << QStringList{"#FEF08A", "#0000ff"} << "No Highlight";
        QTest::newRow("text colour") << "textColor" << QStringList{} << "Automatic";
        QTest::newRow("text colour with recent") << "textColor" << QStringList{"#123456"} << "Automatic";
    }

    // The menu is built anew at each opening: first entry, separator, palette, the recent section when
    // there are recent colours, separator and the custom entry.
    void menuEntries()
    {
        QFETCH(QString, markType);
        QFETCH(QStringList, recent);
        QFETCH(QString, first);
        QMenu menu;
        // The menu gets a function that supplies the editor, not the editor itself. Returning null
        // is enough here, since no entry is triggered.
        colorMenu(
            &menu, markType, [] { return static_cast<NoteEditor *>(nullptr); }, settings.get());
        // The menu stays empty until it is about to show. The recent colours are stored only after
        // this point, so they can appear only if the settings are read at opening time.
        QVERIFY(menu.actions().isEmpty());
        if (!recent.isEmpty())
            settings->setValue(recentColorsKey(markType), recent);
        // The second round catches entries left over from the first: without clearing, the list
        // would come out twice as long.
        for (int opening = 0; opening < 2; ++opening) {
            emit menu.aboutToShow();
            QStringList expected{first, "-"};
            for (const PaletteEntry &entry : colorPalette(markType))
                expected.append(paletteColorName(entry));
            if (!recent.isEmpty()) {
                expected.append("[Recent]");
                for (const QString &color : recentColors(markType, settings.get()))
                    expected.append(velm::editor::colorLabel(color, markType));
            }
            expected << "-" << QStringLiteral("Custom…");
            QCOMPARE(texts(menu), expected);
        }
        // Collects the recent entries left by the second opening. Each must carry its colour as
        // data, in list order; without recent colours both lists are empty, which also shows that
        // no other action bears the name "recentColor".
        QStringList recentData;
        for (QAction *action : menu.actions()) {
            if (action->objectName() == QLatin1String("recentColor")) {
                recentData.append(action->data().toString());
                // Samples the middle of the 14 by 14 icon, where the swatch has to show the
                // entry's colour.
                QCOMPARE(action->icon().pixmap(14, 14).toImage().pixelColor(7, 7),
                         QColor(action->data().toString()));
            }
        }
        QCOMPARE(recentData, recentColors(markType, settings.get()));
    }

    void choosingColours_data()
    {
        QTest::addColumn<QString>("markType");
        QTest::addColumn<QString>("entry"); // "palette", "recent", "custom", "cancel", "clear"
        QTest::addColumn<QString>("expectedMark");
        QTest::addColumn<QStringList>("expectedRecent");
        // #0A0B0C is in the list beforehand, so a newly chosen colour is expected in front of it.
        QTest::newRow("palette highlight") << "highlight"
                                           << "palette"
                                           << "#FEF08A" << QStringList{"#FEF08A", "#0A0B0C"};
        QTest::newRow("palette text colour") << "textColor"
                                             << "palette"
                                             << "#6B7280" << QStringList{"#6B7280", "#0A0B0C"};
        QTest::newRow("recent colour") << "textColor"
                                       << "recent"
                                       << "#0A0B0C" << QStringList{"#0A0B0C"};
        QTest::newRow("custom colour") << "highlight"
                                       << "custom"
                                       << "#12AB9F" << QStringList{"#12AB9F", "#0A0B0C"};
        // Cancelling keeps both the mark the selection already had, #445566, and the list as it
        // was.
        QTest::newRow("custom cancelled") << "textColor"
                                          << "cancel"
                                          << "#445566" << QStringList{"#0A0B0C"};
        // The clearing entry removes the mark, which marksAt() shows as an empty text, and records
        // nothing since no colour was used.
        QTest::newRow("no highlight") << "highlight"
                                      << "clear"
                                      << "" << QStringList{"#0A0B0C"};
        QTest::newRow("automatic") << "textColor"
                                   << "clear"
                                   << "" << QStringList{"#0A0B0C"};
    }

    // Each entry acts on the editor's selection and records what it used.
    void choosingColours()
    {
        QFETCH(QString, markType);
        QFETCH(QString, entry);
        QFETCH(QString, expectedMark);
        QFETCH(QStringList, expectedRecent);
        NoteEditor editor;
        // The brackets mark the selection: "bc" is selected, at positions 1 and 2, while "a" at 0
        // and "d" at 3 lie outside it.
        blocknotation::load(editor, QStringLiteral(":p:a[bc]d"));
        velm::doc::Mark existing{markType, QJsonObject{{"color", "#445566"}}};
        editor.setMark(existing);
        // Stored in lower case on purpose of the rows that expect #0A0B0C: the upper case form
        // comes from normalising.
        settings->setValue(recentColorsKey(markType), QStringList{"#0a0b0c"});
        QMenu menu;
        colorMenu(
            &menu, markType, [&editor] { return &editor; }, settings.get());
        emit menu.aboutToShow();
        QAction *action = nullptr;
        // The recent entry is found by object name among the menu's children, and the clearing
        // entry by being first, so both the name and the order matter here.
        if (entry == QLatin1String("palette"))
            action = actionNamed(menu, paletteColorName(colorPalette(markType).first()));
        else if (entry == QLatin1String("recent"))
            action = menu.findChild<QAction *>(QStringLiteral("recentColor"));
        else if (entry == QLatin1String("clear"))
            action = menu.actions().first();
        else
            action = actionNamed(menu, QStringLiteral("Custom…"));
        QVERIFY(action);
        if (entry == QLatin1String("custom") || entry == QLatin1String("cancel")) {
            // Must be queued before trigger(), which does not return while the modal dialog is
            // open. The dialog's own event loop then runs this and closes it.
            QTimer::singleShot(0, [entry] {
                auto *dialog = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
                // If some other window is open instead, closing all windows keeps the test from
                // hanging. QFAIL leaves only this lambda; the failure is still recorded for the
                // test.
                if (!dialog) {
                    QApplication::closeAllWindows();
                    QFAIL("no colour dialog");
                }
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Color"));
                // The dialog starts from black, even though the selection already has the colour
                // #445566.
                QCOMPARE(dialog->currentColor(), QColor(Qt::black));
                // Set before cancelling too, so that the cancelled row shows that a colour picked
                // but not accepted is dropped.
                dialog->setCurrentColor(QColor(QStringLiteral("#12ab9f")));
                if (entry == QLatin1String("custom"))
                    dialog->accept();
                else
                    dialog->reject();
            });
        }
        action->trigger();
        // Both selected characters must have the new value, and the neighbours on either side must
        // have no mark of this type.
        QCOMPARE(marksAt(editor, 1, markType), expectedMark);
        QCOMPARE(marksAt(editor, 2, markType), expectedMark);
        QCOMPARE(marksAt(editor, 0, markType), QString());
        QCOMPARE(marksAt(editor, 3, markType), QString());
        QCOMPARE(recentColors(markType, settings.get()), expectedRecent);
    }

    // Without an editor to act on, choosing a colour changes and records nothing.
    void noEditor()
    {
        QMenu menu;
        colorMenu(
            &menu, QStringLiteral("textColor"), [] { return static_cast<NoteEditor *>(nullptr); },
            settings.get());
        emit menu.aboutToShow();
        // Triggers the clearing entry and each palette entry. The custom entry is left out, so its
        // behaviour without an editor is not covered here.
        for (QAction *action : menu.actions()) {
            if (!action->isSeparator() && action->text() != QStringLiteral("Custom…"))
                action->trigger();
        }
        QVERIFY(!settings->contains(recentColorsKey(QStringLiteral("textColor"))));
    }

    void fontSizeSteps_data()
    {
        QTest::addColumn<QJsonValue>("stored"); // null: no size mark
        QTest::addColumn<bool>("bigger");
        QTest::addColumn<QString>("expected"); // empty: no size mark
        // Text without a size mark counts as 12, whose neighbouring steps are 11 and 14.
        QTest::newRow("unmarked bigger") << QJsonValue() << true << "14";
        QTest::newRow("unmarked smaller") << QJsonValue() << false << "11";
        // Reaching 12 removes the mark instead of storing 12, so default-sized text has just one
        // form.
        QTest::newRow("14 smaller is unmarked") << QJsonValue(14) << false << "";
        // 72 and 8 are the ends of the scale; stepping past them leaves the size, and its mark, in
        // place.
        QTest::newRow("72 bigger stays") << QJsonValue(72) << true << "72";
        QTest::newRow("8 smaller stays") << QJsonValue(8) << false << "8";
        QTest::newRow("64 bigger") << QJsonValue(64) << true << "72";
        QTest::newRow("9 smaller") << QJsonValue(9) << false << "8";
        // 13 is not a step itself. It moves to the nearest step in the chosen direction: up to 14,
        // or down to 12, which means no mark.
        QTest::newRow("13 bigger") << QJsonValue(13) << true << "14";
        QTest::newRow("13 smaller is unmarked") << QJsonValue(13) << false << "";
        // Sizes outside the scale come back to its nearer end, so one step down from 500 gives 72,
        // not some value just under 500.
        QTest::newRow("beyond the top smaller") << QJsonValue(500) << false << "72";
        QTest::newRow("below the bottom bigger") << QJsonValue(2) << true << "8";
        // 1e300 does not fit into any integer type, so it must be brought into range before it is
        // treated as a whole number.
        QTest::newRow("huge number") << QJsonValue(1e300) << false << "72";
        QTest::newRow("not whole counts as 12") << QJsonValue(13.5) << true << "14";
        // The size is the string "20", not a number, so it is ignored: the step starts at 12 and
        // ends at 11.
        QTest::newRow("text counts as 12") << QJsonValue("20") << false << "11";
    }

    // With a selection the size comes from the first selected character and the new size covers the
    // whole selection.
    void fontSizeSteps()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, bigger);
        QFETCH(QString, expected);
        NoteEditor editor;
        blocknotation::load(editor, QStringLiteral(":p:x[yz]w"));
        // setMark() works on the selection, so it is narrowed to "y" for the mark and then put
        // back to "yz". Only the first selected character has the stored size when the step is
        // taken.
        if (!stored.isNull()) {
            QTextCursor first(editor.document());
            first.setPosition(1);
            first.setPosition(2, QTextCursor::KeepAnchor);
            const QTextCursor selection = editor.textCursor();
            editor.setTextCursor(first);
            editor.setMark({QStringLiteral("fontSize"), QJsonObject{{"size", stored}}});
            editor.setTextCursor(selection);
        }
        editor.stepFontSize(bigger);
        QCOMPARE(marksAt(editor, 1, QStringLiteral("fontSize")), expected);
        // "z" had no mark of its own, yet it must end at the same size as "y"; stepping each
        // character by itself would give different results for most rows.
        QCOMPARE(marksAt(editor, 2, QStringLiteral("fontSize")), expected);
        QCOMPARE(marksAt(editor, 3, QStringLiteral("fontSize")), QString());
    }

    // Without a selection the step goes to the typing format.
    void fontSizeStepWhileTyping()
    {
        NoteEditor editor;
        blocknotation::load(editor, QStringLiteral(":p:ab^"));
        editor.stepFontSize(true);
        // The second step has to start from the pending 14 of the first and reach 16. Reading the
        // size of the text before the cursor again would give 14 twice.
        editor.stepFontSize(true);
        QTest::keyClicks(&editor, QStringLiteral("c"));
        QCOMPARE(marksAt(editor, 2, QStringLiteral("fontSize")), QStringLiteral("16"));
        // "b" was there before the steps and must stay unmarked; only what is typed afterwards
        // takes the size.
        QCOMPARE(marksAt(editor, 1, QStringLiteral("fontSize")), QString());
    }
};

VELM_TEST_MAIN(TestColourMenus)

#include "tst_colourmenus.moc"

} // namespace tst_colourmenus
