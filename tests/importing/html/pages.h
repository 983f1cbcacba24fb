#pragma once

#include <QList>
#include <QString>

// Small pages written the way real sites, mail programs and editors write them: heads full of
// scripts and styles, inline SVG icons, comments, entities, sloppy and legacy markup.
struct SamplePage {
    const char *name;
    QString html;
};

QList<SamplePage> samplePages();
