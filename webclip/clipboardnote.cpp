#include "webclip/clipboardnote.h"

#include "document/blockconversion.h"
#include "document/output.h"
#include "editor/core/noteeditor.h"
#include "notes/resourcelibrary.h"
#include "webclip/core/clip.h"

namespace velm::app::clipnote {

std::optional<ClipboardNote> fromClipboard(const QMimeData *data, ResourceLibrary &resources)
{
    if (!data)
        return std::nullopt;
    // A hidden editor pastes the data, so that a note from the clipboard is exactly a paste into a
    // new note; text is taken as it stands and to-do lines stay text, with no bar to answer.
    editor::NoteEditor editor;
    editor.setResourceProvider(&resources);
    editor.setMarkdownPaste(false);
    editor.setPastedTodoMode(QStringLiteral("keepAsText"));
    editor.loadDocument(doc::emptyDocument());
    editor.pasteMimeData(data);
    const std::optional<doc::Node> document = editor.document(nullptr);
    if (!document)
        return std::nullopt;
    const blocks::BlockList blockList = blocks::fromDocument(*document);

    bool content = false;
    bool titled = false;
    QString title;
    for (const blocks::Block &block : blockList) {
        const bool node = block.kind == blocks::BlockKind::node;
        const QString text = block.plainText().trimmed();
        if (node || !text.isEmpty())
            content = true;
        if (!titled && !node && !text.isEmpty()) {
            title = text;
            titled = true;
        }
    }
    if (!content)
        return std::nullopt;
    return ClipboardNote{velm::webclip::normalizeText(title, 80), QList<blocks::Block>(blockList.begin(), blockList.end())};
}

} // namespace velm::app::clipnote
