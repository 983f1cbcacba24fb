// The audit that lists controls without an accessible name, the toolbar's overflow button, and
// the desktop's contrast and motion settings.
#include "editor/core/accessibility/editoraccessibility.h"

#include "platform/contrasthints.h"
#include "platform/motionhints.h"
#include "tests/testmain.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

namespace tst_accessibilityaudit {

using velm::editor::accessibility::unnamedControls;

namespace {

// A made-up accessible tree: unnamed buttons, as wide or as deep as a test needs.
class FakeNode : public QAccessibleInterface {
public:
    // The width is the number of children of this node alone, while the depth is how many further
    // levels lie below it.
    FakeNode(FakeNode *parent, int width, int depth) : up(parent), width(width), depth(depth) {}

    bool isValid() const override { return true; }
    // With no QObject behind it, a node is labelled by its role alone, without a class or object
    // name.
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return up; }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Children are made on first use, all siblings at once, so a deep tree costs nothing until
        // it is walked. They get width 0 and one level less. The const_cast is needed because
        // child() is const while the child keeps a plain pointer to its parent.
        if (children.empty())
            for (int i = 0; i < childCount(); ++i)
                children.push_back(std::make_unique<FakeNode>(const_cast<FakeNode *>(this), 0, depth - 1));
        return children[size_t(index)].get();
    }
    // Above depth 0 there is at least one child, so width 0 with depth 3 makes a chain of four
    // nodes. At depth 0 the width alone decides, and the generated children have width 0, which
    // ends the tree.
    int childCount() const override { return depth > 0 ? std::max(width, 1) : width; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text) const override { return {}; }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override { return {}; }

private:
    FakeNode *up;
    int width;
    int depth;
    // Each node owns its children, so the raw parent pointer in a child stays valid for the
    // child's whole life. The nodes are never registered with QAccessible, which would otherwise
    // take ownership of them.
    mutable std::vector<std::unique_ptr<FakeNode>> children;
};

// One list item with the given state, for the states Qt's views don't report.
class FakeItem : public QAccessibleInterface {
public:
    explicit FakeItem(QAccessible::State given) : given(given) {}
    bool isValid() const override { return true; }
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text) const override { return {}; }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override { return given; }

private:
    QAccessible::State given;
};

// Picks the lines containing the given part, in their original order, so a test can count matches
// without depending on the rest of the tree.
QStringList linesWith(const QStringList &lines, const QString &part)
{
    QStringList found;
    for (const QString &line : lines)
        if (line.contains(part))
            found << line;
    return found;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests use real widgets where Qt can produce the needed tree, and the fake
// interfaces where it can't.
class TestAccessibilityAudit : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void unnamedToolButtonIsReportedWithItsPath();
    void namedControlsAreNotReported();
    void viewItemsThatNeedNoName();
    void listItemStates_data();
    void listItemStates();
    void comboBoxPopupIsNotWalked();
    void limits_data();
    void limits();
    void nullRootFindsNothing();
    void overflowButtonIsNamedOnlyWhenDirect();
    void preferencesFollowTheDesktop_data();
    void preferencesFollowTheDesktop();
    void contrastFromTheGtkTheme_data();
    void contrastFromTheGtkTheme();
};

// Runs after every test and every data row, also after a failed one. It drops the contrast and
// motion overrides, so that the theme test gets its answer from the settings file and not from a
// source an earlier row left behind.
void TestAccessibilityAudit::cleanup()
{
    velm::platform::setHighContrastSourceForTesting({});
    velm::platform::setReducedMotionSourceForTesting({});
}

void TestAccessibilityAudit::unnamedToolButtonIsReportedWithItsPath()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Main"));
    auto *layout = new QVBoxLayout(&window);
    auto *bar = new QToolBar(&window);
    layout->addWidget(bar);
    auto *bold = new QToolButton(bar);
    bold->setObjectName(QStringLiteral("boldButton"));
    bar->addWidget(bold);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStringList lines;
    const QStringList found = unnamedControls(QAccessible::queryAccessibleInterface(&window), &lines);
    const QString label = QStringLiteral("Button (QToolButton boldButton)");
    // The path runs from the root to the control. An ancestor appears by its name, as Main does,
    // or by its role when it has none, as ToolBar does. The control itself is given as role, class
    // and object name.
    QCOMPARE(found, QStringList{QStringLiteral("Main \u203a ToolBar \u203a ") + label});
    const QStringList buttonLines = linesWith(lines, label);
    QCOMPARE(buttonLines.size(), 1);
    // Indentation is two spaces per level, and the button is two levels below the window, hence
    // four spaces.
    QVERIFY2(buttonLines.constFirst().startsWith(QStringLiteral("    ") + label), qPrintable(buttonLines.constFirst()));
    // The name is printed in quotes, so a missing one shows as an empty pair followed by the
    // marker.
    QVERIFY2(buttonLines.constFirst().endsWith(QStringLiteral("\"\"   <- no name")), qPrintable(buttonLines.constFirst()));
    QVERIFY(lines.constFirst().startsWith(QLatin1String("Client (QWidget) \"Main\"")) ||
            lines.constFirst().contains(QLatin1String("\"Main\"")));
    // Without a list of lines the result is the same.
    QCOMPARE(unnamedControls(QAccessible::queryAccessibleInterface(&window)), found);
}

void TestAccessibilityAudit::namedControlsAreNotReported()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Main"));
    auto *layout = new QVBoxLayout(&window);
    auto *button = new QToolButton(&window);
    button->setAccessibleName(QStringLiteral("Bold"));
    button->setAccessibleDescription(QStringLiteral("Makes text bold"));
    layout->addWidget(button);
    // This button has no name either, but an explicitly hidden child stays hidden when its window
    // is shown, and the audit leaves it out.
    auto *hidden = new QToolButton(&window);
    layout->addWidget(hidden);
    hidden->hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList lines;
    QCOMPARE(unnamedControls(QAccessible::queryAccessibleInterface(&window), &lines), QStringList());
    // A description follows the name after a dash. The named button still gets its line, although
    // it isn't among the findings.
    QCOMPARE(linesWith(lines, QStringLiteral("\"Bold\" \u2014 Makes text bold")).size(), 1);
}

void TestAccessibilityAudit::viewItemsThatNeedNoName()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Main"));
    auto *layout = new QVBoxLayout(&window);
    auto *tree = new QTreeWidget(&window);
    tree->setAccessibleName(QStringLiteral("Items"));
    tree->setColumnCount(2);
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
    layout->addWidget(tree);
    // The empty second column must not be reported, since the first column already names the row.
    auto *named = new QTreeWidgetItem(tree, {QStringLiteral("Named"), QString()});
    // An item that can't be selected, in a view that takes no focus, is only shown.
    auto *shownOnly = new QTreeWidget(&window);
    shownOnly->setAccessibleName(QStringLiteral("Shown"));
    shownOnly->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(shownOnly);
    auto *inert = new QTreeWidgetItem(shownOnly, {QString()});
    // Setting only ItemIsEnabled removes the selectable flag, and the view's NoFocus policy keeps
    // the item from being focusable. Either one left in place would make the empty item count as a
    // control.
    inert->setFlags(Qt::ItemIsEnabled);
    // The text in the second column doesn't make up for the empty first one, so this row gives the
    // single finding.
    auto *unnamed = new QTreeWidgetItem(tree, {QString(), QStringLiteral("3")});
    Q_UNUSED(named);
    Q_UNUSED(unnamed);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QStringList found = unnamedControls(QAccessible::queryAccessibleInterface(&window));
    // Only the first column of the selectable, enabled item without text is missing a name.
    QVERIFY2(found.size() == 1, qPrintable(found.join(QLatin1String(" | "))));
    QVERIFY2(found.constFirst().startsWith(QStringLiteral("Main \u203a Items \u203a TreeItem")),
             qPrintable(found.constFirst()));
}

// Being selectable or focusable is enough on its own to need a name, while disabled or invisible
// overrides both. The last two kinds of row therefore set both flags, so that nothing else can
// explain the missing report.
void TestAccessibilityAudit::listItemStates_data()
{
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<bool>("selectable");
    QTest::addColumn<bool>("focusable");
    QTest::addColumn<bool>("invisible");
    QTest::addColumn<bool>("reported");
    QTest::newRow("selectable") << false << true << false << false << true;
    QTest::newRow("focusable") << false << false << true << false << true;
    QTest::newRow("disabled") << true << true << true << false << false;
    QTest::newRow("neither selectable nor focusable") << false << false << false << false << false;
    QTest::newRow("invisible") << false << true << true << true << false;
}

void TestAccessibilityAudit::listItemStates()
{
    QFETCH(bool, disabled);
    QFETCH(bool, selectable);
    QFETCH(bool, focusable);
    QFETCH(bool, invisible);
    QFETCH(bool, reported);
    QAccessible::State state;
    state.disabled = disabled;
    state.selectable = selectable;
    state.focusable = focusable;
    state.invisible = invisible;
    FakeItem item(state);
    // The item is the root and has no object, so its whole path is the bare role.
    QCOMPARE(unnamedControls(&item), reported ? QStringList{QStringLiteral("ListItem")} : QStringList());
}

void TestAccessibilityAudit::comboBoxPopupIsNotWalked()
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Main"));
    auto *layout = new QVBoxLayout(&window);
    auto *combo = new QComboBox(&window);
    // Two entries without text would each be a finding if the audit went into the popup list.
    combo->addItems({QString(), QString()});
    layout->addWidget(combo);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList lines;
    const QStringList found = unnamedControls(QAccessible::queryAccessibleInterface(&window), &lines);
    // The combo box itself has no name and is still reported; only what lies below it is skipped.
    QCOMPARE(found, QStringList{QStringLiteral("Main \u203a ComboBox (QComboBox)")});
    QCOMPARE(linesWith(lines, QStringLiteral("ListItem")).size(), 0);
    // Four spaces would mark a line two levels down, so their absence shows that nothing under the
    // combo box was listed, whatever its role.
    QCOMPARE(linesWith(lines, QStringLiteral("    ")).size(), 0);
}

void TestAccessibilityAudit::limits_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("reported");
    // The root counts towards the limit. The tree has 25001 nodes, and the walk stops after 20000:
    // the root and 19999 children.
    QTest::newRow("wide: the 20001st node is not visited") << 25000 << 1 << 20000;
    // The root and 19998 children make 19999 nodes, so the whole tree fits.
    QTest::newRow("just under the count") << 19998 << 1 << 19999;
    // Width 0 gives a chain of 81 nodes. With the root at depth 0, depths 0 to 60 are visited,
    // which makes 61.
    QTest::newRow("deep: nothing below depth 60") << 0 << 80 << 61;
    // This chain has exactly 61 nodes, so its last one sits on the limit and a check that stopped
    // one level early would report 60.
    QTest::newRow("depth 60 itself is visited") << 0 << 60 << 61;
}

void TestAccessibilityAudit::limits()
{
    QFETCH(int, width);
    QFETCH(int, depth);
    QFETCH(int, reported);
    FakeNode root(nullptr, width, depth);
    QStringList lines;
    // Every fake node is an unnamed button, so the number of findings equals the number of nodes
    // visited.
    QCOMPARE(unnamedControls(&root, &lines).size(), reported);
    // The list of lines must stop at the same limits, with one line per visited node.
    QCOMPARE(lines.size(), reported);
}

void TestAccessibilityAudit::nullRootFindsNothing()
{
    QStringList lines;
    QCOMPARE(unnamedControls(nullptr, &lines), QStringList());
    QCOMPARE(lines, QStringList());
}

void TestAccessibilityAudit::overflowButtonIsNamedOnlyWhenDirect()
{
    QToolBar bar;
    auto *direct = new QToolButton(&bar);
    direct->setObjectName(QStringLiteral("qt_toolbar_ext_button"));
    // QToolBar makes an extension button of its own with this object name, so the bar may hold two
    // direct children that match.
    velm::editor::accessibility::nameToolbarOverflow(&bar);
    // Qt's own extension button or ours: the first direct child of that name.
    QToolButton *named = bar.findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"), Qt::FindDirectChildrenOnly);
    QCOMPARE(named->accessibleName(), QStringLiteral("More"));

    QToolBar nested;
    auto *holder = new QWidget(&nested);
    auto *inner = new QToolButton(holder);
    inner->setObjectName(QStringLiteral("qt_toolbar_ext_button"));
    // Renaming the bar's own buttons leaves the nested one as the only match. Otherwise a search
    // through all descendants could stop at Qt's button and the test would pass without proving
    // anything.
    for (QToolButton *own : nested.findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly))
        own->setObjectName(QStringLiteral("own"));
    velm::editor::accessibility::nameToolbarOverflow(&nested);
    // The button sits inside another widget, so it must keep its empty name.
    QCOMPARE(inner->accessibleName(), QString());
}

void TestAccessibilityAudit::preferencesFollowTheDesktop_data()
{
    QTest::addColumn<bool>("contrast");
    QTest::addColumn<bool>("motion");
    QTest::newRow("neither") << false << false;
    QTest::newRow("high contrast") << true << false;
    QTest::newRow("reduced motion") << false << true;
    QTest::newRow("both") << true << true;
}

void TestAccessibilityAudit::preferencesFollowTheDesktop()
{
    QFETCH(bool, contrast);
    QFETCH(bool, motion);
    // Each source answers with a fixed value captured by copy. The four rows cover every
    // combination, so a mix-up between the two settings would show in the rows where they differ.
    velm::platform::setHighContrastSourceForTesting([contrast] { return contrast; });
    velm::platform::setReducedMotionSourceForTesting([motion] { return motion; });
    QCOMPARE(velm::editor::accessibility::highContrastEnabled(), contrast);
    QCOMPARE(velm::editor::accessibility::reducedMotionPreferred(), motion);
}

void TestAccessibilityAudit::contrastFromTheGtkTheme_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("expected");
    // An empty value means that no settings file is written at all, so this row covers the missing
    // file.
    QTest::newRow("no settings") << QByteArray() << false;
    QTest::newRow("high contrast theme") << QByteArray("[Settings]\ngtk-theme-name=HighContrast\n") << true;
    // The inverse variant has a longer theme name and must count as high contrast too.
    QTest::newRow("inverse high contrast") << QByteArray("[Settings]\ngtk-theme-name=HighContrastInverse\n") << true;
    QTest::newRow("ordinary theme") << QByteArray("[Settings]\ngtk-theme-name=Adwaita\n") << false;
}

void TestAccessibilityAudit::contrastFromTheGtkTheme()
{
    QFETCH(QByteArray, settings);
    QFETCH(bool, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    // Points the lookup at an empty temporary directory, so the result doesn't depend on the theme
    // of the machine running the test.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    if (!settings.isEmpty()) {
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("gtk-3.0")));
        // The file object ends with this block, which flushes and closes it before the setting is
        // read below.
        QFile file(home.path() + QStringLiteral("/gtk-3.0/settings.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    const bool answer = velm::editor::accessibility::highContrastEnabled();
    // The variable is put back before the comparison, because a failing QCOMPARE returns from the
    // function at once and would leave later tests with a deleted directory.
    qputenv("XDG_CONFIG_HOME", previous);
    QCOMPARE(answer, expected);
}

VELM_TEST_MAIN(TestAccessibilityAudit)

#include "tst_accessibilityaudit.moc"

} // namespace tst_accessibilityaudit
