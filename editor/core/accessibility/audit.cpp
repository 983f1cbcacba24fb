/*
 * Walks an accessible tree depth first and collects the paths of interactive controls that have no
 * name, and passes on two desktop settings from the platform layer. unnamedControls starts a Walk
 * at the root; the walk carries one count of visited nodes across the whole tree and hands each
 * child its depth and the path so far. An invisible node ends its branch, so nothing under it is
 * reported.
 */
#include "editor/core/accessibility/editoraccessibility.h"

#include "platform/contrasthints.h"
#include "platform/motionhints.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QObject>

namespace velm::editor::accessibility {

namespace {

// Past these the tree is taken to be broken or cyclic rather than walked on.
constexpr int maxVisitedNodes = 20000;
constexpr int maxDepth = 60;

const QString pathSeparator = QStringLiteral(" \u203a ");

// These are roles a user acts on or moves through. A nameless node of another role, such as plain
// text, is passed over without a finding.
bool roleNeedsName(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Table:
    case QAccessible::Link:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::Tree:
    case QAccessible::TreeItem:
    case QAccessible::PageTab:
    case QAccessible::EditableText:
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropGrid:
        return true;
    default:
        return false;
    }
}

struct Walk {
    QStringList *lines = nullptr;
    QStringList found;
    int visited = 0;

    void visit(QAccessibleInterface *iface, int depth, const QString &path)
    {
        if (!iface || !iface->isValid())
            return;
        ++visited;
        if (visited > maxVisitedNodes || depth > maxDepth)
            return;
        const QAccessible::State state = iface->state();
        if (state.invisible)
            return;
        const QAccessible::Role role = iface->role();
        const QString roleName = qAccessibleRoleString(role);
        const QString name = iface->text(QAccessible::Name).trimmed();
        QString label = roleName;
        if (QObject *object = iface->object()) {
            label += QLatin1String(" (") + QLatin1String(object->metaObject()->className());
            if (!object->objectName().isEmpty())
                label += QLatin1Char(' ') + object->objectName();
            label += QLatin1Char(')');
        }
        bool needsName = roleNeedsName(role);
        // An unnamed entry is let off when it is disabled, when it can be neither selected nor
        // focused, or when it sits in a later column of its row, with a column index of 1 or
        // above.
        if (needsName && name.isEmpty() && (role == QAccessible::ListItem || role == QAccessible::TreeItem)) {
            const QAccessibleTableCellInterface *cell = iface->tableCellInterface();
            if (state.disabled || (!state.selectable && !state.focusable) || (cell && cell->columnIndex() >= 1))
                needsName = false;
        }
        const bool unnamed = needsName && name.isEmpty();
        if (lines) {
            QString line = QString(depth * 2, QLatin1Char(' ')) + label + QLatin1String(" \"") + name + QLatin1Char('"');
            const QString description = iface->text(QAccessible::Description);
            if (!description.isEmpty())
                line += QStringLiteral(" \u2014 ") + description;
            if (unnamed)
                line += QLatin1String("   <- no name");
            lines->append(line);
        }
        // The path ends in the node's role, class and object name, so a nameless button can still
        // be told from its siblings.
        if (unnamed)
            found << (path.isEmpty() ? label : path + pathSeparator + label);
        // A combo box's popup list is Qt's own and is named through the box.
        if (role == QAccessible::ComboBox)
            return;
        // Ancestors appear in the path by name, or by role when they have none.
        const QString segment = name.isEmpty() ? roleName : name;
        const QString childPath = path.isEmpty() ? segment : path + pathSeparator + segment;
        for (int i = 0; i < iface->childCount(); ++i)
            visit(iface->child(i), depth + 1, childPath);
    }
};

} // namespace

QStringList unnamedControls(QAccessibleInterface *root, QStringList *lines)
{
    Walk walk;
    walk.lines = lines;
    walk.visit(root, 0, QString());
    return walk.found;
}

bool highContrastEnabled()
{
    return velm::platform::prefersHighContrast();
}

bool reducedMotionPreferred()
{
    return velm::platform::prefersReducedMotion();
}

} // namespace velm::editor::accessibility
