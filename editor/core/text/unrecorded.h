#pragma once

class QTextDocument;

namespace velm::editor {

// Format changes made while it lives are no undo steps; the history stays as it was. For changes
// that only derive how the document is shown (a restyle, a table's columns fitted to the width).
class Unrecorded {
public:
    explicit Unrecorded(QTextDocument *document);
    ~Unrecorded();
    Unrecorded(const Unrecorded &) = delete;
    Unrecorded &operator=(const Unrecorded &) = delete;

private:
    bool &flag;
    bool was;
};

} // namespace velm::editor
