#include "editor/core/clipboardformatsseam.h"

#include "exporting/plaintext.h"

#include <QMimeData>

namespace velm::editor {

void addSelectionFormats(QMimeData &data, const velm::blocks::BlockList &blocks, bool endsWithBreak,
                         qint64 length)
{
    // Only the plain text until the copy's HTML and RTF formats are part of the program.
    Q_UNUSED(length);
    const QString text = velm::exporting::plainText(blocks, endsWithBreak);
    if (!text.isEmpty())
        data.setText(text);
}

bool addResourceFormats(QMimeData &data, const velm::blocks::Block &block, ResourceProvider *provider,
                        NoteEditor *editor)
{
    // Files are not handed out on copy yet; the selection is copied like any other.
    Q_UNUSED(data);
    Q_UNUSED(block);
    Q_UNUSED(provider);
    Q_UNUSED(editor);
    return false;
}

} // namespace velm::editor
