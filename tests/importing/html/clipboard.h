#pragma once

#include <QList>
#include <QString>

// Clipboard fragments written the way office programs, editors and sites put HTML on the
// clipboard, each with the block list it should import to (as describeBlocks writes it).
struct ClipboardFragment {
    const char *name;
    QString html;
    QString blocks;
};

QList<ClipboardFragment> clipboardFragments();
