#include "platform/settingslook.h"

namespace velm::app::settingslook {

Section::Section(const QString &title, QWidget *parent) : QGroupBox(title, parent)
{
    setObjectName(QStringLiteral("settingsSection"));
    if (title.isEmpty())
        setProperty("untitled", true);
}

Section *section(const QString &title, QWidget *parent)
{
    return new Section(title, parent);
}

} // namespace velm::app::settingslook
