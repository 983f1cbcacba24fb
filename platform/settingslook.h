#pragma once

#include <QGroupBox>

class QLabel;
class QVBoxLayout;

// The look of the settings window's pages, shared by every page whatever library builds it.
namespace velm::app::settingslook {

// A group of settings under a title, drawn semi-bold and never clipped. An empty title marks the box
// "untitled", so the style sheet can drop the room a title takes; a checkable box that is unchecked
// is "collapsed".
class Section : public QGroupBox {
    Q_OBJECT
public:
    explicit Section(const QString &title, QWidget *parent = nullptr);
    ~Section() override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

Section *section(const QString &title, QWidget *parent);
// Makes the page's content scroll when the window is too small for all of it, rather than squeeze its
// wrapped texts; returns the layout to fill, with the pages' margins and spacing.
QVBoxLayout *scrollingPage(QWidget *page);
// A word-wrapped plain-text label; a secondary one is drawn in the theme's secondary colour.
QLabel *note(const QString &text, QWidget *parent, bool secondary);
// A word-wrapped plain-text label in the warning colour, named "accountError".
QLabel *errorLabel(const QString &text, QWidget *parent);
// "Version" and the program's version, small, selectable and disabled.
QLabel *versionLabel(QWidget *parent);

} // namespace velm::app::settingslook

namespace velm::app {

// Asks before a destructive action: true only when the action's button was clicked; Cancel is the
// default, and Esc or closing the box count as Cancel.
bool confirmAction(QWidget *parent, const QString &title, const QString &text, const QString &actionText);

} // namespace velm::app
