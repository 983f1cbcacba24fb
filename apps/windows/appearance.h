#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QSize>
#include <QString>

#include <optional>

#include "platform/colorscheme.h"
#include "platform/glyphicon.h"
#include "platform/secondarytext.h"
#include "process/ui/scaledsize.h"

class QWidget;

namespace velm::app {

// The colour scheme requested from the platform for an "appearance" preference value.
platform::ColorScheme colorSchemeForAppearance(const QString &appearance);

// Requests the scheme of the "appearance" preference, then applies the palette.
void applyColorScheme();
// The green-screen palette for "greenScreen", else the palette of the scheme in effect.
void applyPalette();
// The style sheet on widget; without a flag the "appearance" preference decides.
void applyLook(QWidget *widget, std::optional<bool> greenScreen = std::nullopt);
QPalette greenScreenPalette();

// Keeps window's look current: a change of the desktop's scheme re-applies the palette
// and the style sheet, a change of "appearance" the scheme and the style sheet.
void followAppearance(QWidget *window);

namespace look {

struct SurfaceColours {
    bool dark = false;
    bool green = false;
    QColor side;
    QColor list;
    QColor page;
    QColor line;
    QColor card;
    QColor cardLine;
    QColor secondary;
};

SurfaceColours surfaceColours(const QPalette &palette, bool greenScreen);

QString styleSheetTemplate();
// The template with every colour placeholder filled from palette.
QString styleSheet(const QPalette &palette, bool greenScreen);
void applyStyleSheet(QWidget *widget, bool greenScreen);
bool isGreenScreen();

// Qt 6.4 has no QPalette::Accent; the highlight colour stands in for it.
QColor accentColour(const QPalette &palette);

} // namespace look

} // namespace velm::app
