#pragma once

#include <QList>

namespace velm::editor {

// The stretches of the note an edit touched since they were last taken, each in the positions
// the note has now. Kept apart, a key's change in one cell and the results it wrote far below
// stay two short stretches, not the whole table between them. Past a few, the closest neighbours
// join, so that a change touching many places costs no more to keep than one covering them all.
class ChangedSpans
{
public:
    struct Span {
        int from = 0;
        int to = 0; // one past the last position; equal to from where text only went
    };

    // A change as QTextDocument::contentsChange reports it. Only those with record set become a
    // stretch of their own; every change moves the stretches after it.
    void note(int position, int removed, int added, bool record = true);
    // Sorted by position, without overlaps; empty when nothing changed.
    QList<Span> take();
    bool isEmpty() const { return spans.isEmpty(); }
    void clear() { spans.clear(); }

    static constexpr int kept = 16;

private:
    QList<Span> spans;
};

} // namespace velm::editor
