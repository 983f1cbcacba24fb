#include "platform/motionhints.h"

#include "platform/desktopsettings.h"

namespace velm::platform {

namespace {

std::function<bool()> &testSource()
{
    static std::function<bool()> source;
    return source;
}

bool desktopReducedMotion()
{
    // The portal's own key where the desktop fills it: 1 asks for reduced motion, every other
    // value means no preference.
    if (const std::optional<QVariant> motion =
            desktopSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion")))
        return motion->typeId() == QMetaType::UInt && motion->toUInt() == 1;
    // GNOME's switch, which its portal passes on: animations off.
    if (const std::optional<QVariant> animations =
            desktopSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")))
        return animations->typeId() == QMetaType::Bool && !animations->toBool();
    return false;
}

} // namespace

bool prefersReducedMotion()
{
    if (testSource())
        return testSource()();
    return desktopReducedMotion();
}

void setReducedMotionSourceForTesting(std::function<bool()> source)
{
    testSource() = std::move(source);
}

} // namespace velm::platform
