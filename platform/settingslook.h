#pragma once

#include <QGroupBox>

// The look of the settings window's pages, shared by every page whatever library builds it.
namespace velm::app::settingslook {

// A group of settings under a title. An empty title marks the box "untitled", so the style
// sheet can drop the room a title takes.
class Section : public QGroupBox {
    Q_OBJECT
public:
    explicit Section(const QString &title, QWidget *parent = nullptr);
};

Section *section(const QString &title, QWidget *parent);

} // namespace velm::app::settingslook
