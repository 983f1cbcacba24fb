/*
 * Builds small note documents as JSON text and opens them in a real editor, so tests can query the
 * accessible tree a screen reader would see. The node functions each return one JSON object as
 * bytes, and Opened wraps that content in a document, loads it and then shows the window. Tests
 * reach the editor's accessible interfaces through Opened, which owns the editor, so those
 * pointers must not be used after it is destroyed.
 */
#pragma once

// A shown note editor with its accessible interface, and the node JSON of each object kind.
#include "editorfixture.h"

#include "editor/core/noteeditor.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <QUuid>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace accessiblefixture {

// Notes keep ids as lowercase UUIDs; a tag names one here.
inline QByteArray id(const char *tag)
{
    // A version 5 UUID is a hash of its input, so the same tag gives the same id in every call and
    // every run.
    return QUuid::createUuidV5(QUuid(), QByteArray(tag)).toString(QUuid::WithoutBraces).toUtf8();
}

inline QByteArray paragraph(const QByteArray &text)
{
    return editorfixture::paragraphJson(text);
}

inline QByteArray divider()
{
    return R"({"type":"horizontalRule"})";
}

inline QByteArray contents()
{
    return R"({"type":"tableOfContents"})";
}

inline QByteArray heading(const QByteArray &text)
{
    // The text is inserted as it stands, so a quote or backslash in it must already be escaped for
    // JSON.
    return R"({"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":")" + text + R"("}]})";
}

inline QByteArray picture(const QByteArray &resourceId, const QByteArray &alt, bool signature = false)
{
    QByteArray attrs = R"("resourceId":")" + resourceId + '"';
    // An empty alt leaves the attribute out altogether instead of writing an empty string. For
    // example, picture("r1", "cat") has the attrs "resourceId":"r1","alt":"cat".
    if (!alt.isEmpty())
        attrs += R"(,"alt":")" + alt + '"';
    if (signature)
        attrs += R"(,"signature":true)";
    return R"({"type":"image","attrs":{)" + attrs + "}}";
}

inline QByteArray attachment(const QByteArray &resourceId, const QByteArray &fileName)
{
    QByteArray attrs = R"("resourceId":")" + resourceId + '"';
    if (!fileName.isEmpty())
        attrs += R"(,"filename":")" + fileName + '"';
    return R"({"type":"attachment","attrs":{)" + attrs + "}}";
}

inline QByteArray taskRow(const QByteArray &taskId, const QByteArray &blockId)
{
    return R"({"type":"task","attrs":{"taskId":")" + taskId + R"(","blockId":")" + blockId + R"("}})";
}

inline QByteArray eventCard(const QByteArray &linkId)
{
    return R"({"type":"calendarEvent","attrs":{"linkId":")" + linkId + R"("}})";
}

// Whether a screen reader is listening, as the platform would report it.
inline void setClientActive(bool active)
{
    // A platform without accessibility support returns null here, and the call then does nothing.
    // The setting is process-wide and outlasts the calling test.
    if (QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility())
        platform->setActive(active);
}

struct Opened {
    velm::editor::NoteEditor editor;

    explicit Opened(const QByteArray &content, bool show = true)
    {
        editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(content)));
        editor.resize(640, 480);
        if (show) {
            editor.show();
            QApplication::setActiveWindow(&editor);
            if (!QTest::qWaitForWindowExposed(&editor))
                qWarning("the editor was not exposed");
        }
    }

    QAccessibleInterface *iface() { return QAccessible::queryAccessibleInterface(&editor); }
    QAccessibleTextInterface *text() { return iface()->textInterface(); }
    QAccessibleEditableTextInterface *editable() { return iface()->editableTextInterface(); }

    // The object children (after the editor's child widgets), in document order.
    QList<QAccessibleInterface *> objects()
    {
        // Child widgets are backed by a QObject, while the interfaces for objects inside the note
        // are not, so a null object() tells them apart.
        QList<QAccessibleInterface *> result;
        QAccessibleInterface *root = iface();
        for (int i = 0; i < root->childCount(); ++i)
            if (QAccessibleInterface *child = root->child(i); child && !child->object())
                result << child;
        return result;
    }

    // A block number out of range also gives 0, the same as the first block.
    int position(int blockNumber) { return editor.document()->findBlockByNumber(blockNumber).position(); }
};

} // namespace accessiblefixture
