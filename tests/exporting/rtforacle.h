#pragma once

#include <QByteArray>
#include <QString>

// UnRTF as an outside reader of the RTF documents the writer makes.
namespace rtforacle {

struct Reading {
    bool ran = false;
    QString error;
    // The text of UnRTF's HTML rendering: tags dropped, references decoded (surrogate pairs
    // joined), runs of white space as one space, trimmed.
    QString text;
};

Reading unrtf(const QByteArray &rtf);

} // namespace rtforacle
