#include "platform/contrasthints.h"

#include "platform/desktopsettings.h"

#include <QSettings>
#include <QStandardPaths>

namespace velm::platform {

namespace {

std::function<bool()> &testSource()
{
    static std::function<bool()> source;
    return source;
}

bool desktopHighContrast()
{
    // The portal's own key where the desktop fills it: 1 asks for higher contrast, every other
    // value means no preference.
    if (const std::optional<QVariant> contrast =
            desktopSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast")))
        return contrast->typeId() == QMetaType::UInt && contrast->toUInt() == 1;
    // GNOME's accessibility switch, which its portal passes on.
    if (const std::optional<QVariant> high =
            desktopSetting(QStringLiteral("org.gnome.desktop.a11y.interface"), QStringLiteral("high-contrast")))
        return high->typeId() == QMetaType::Bool && high->toBool();
    // Without a portal, the theme the GTK settings name.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        return false;
    for (const char *version : {"gtk-4.0", "gtk-3.0"}) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(version) + QLatin1String("/settings.ini");
        QSettings settings(path, QSettings::IniFormat);
        const QString theme = settings.value(QStringLiteral("Settings/gtk-theme-name")).toString();
        if (!theme.isEmpty())
            return theme.contains(QLatin1String("HighContrast"), Qt::CaseInsensitive);
    }
    return false;
}

} // namespace

bool prefersHighContrast()
{
    if (testSource())
        return testSource()();
    return desktopHighContrast();
}

void setHighContrastSourceForTesting(std::function<bool()> source)
{
    testSource() = std::move(source);
}

} // namespace velm::platform
