/*
 * Turns a written string of keys into calls on the engine and plays the part of the editor around
 * it. typeKeys cuts the string into keys and offers each to handleKey; when the engine declines
 * one, editorTypes edits the buffer and reports the change back. Session ties one buffer to one
 * engine, so both see the same text and selection.
 */
#include "vimharness.h"

namespace velm::vim::testing {

namespace {

VimKey namedKey(const QString &name)
{
    if (name == u"Esc")
        return {QString(), VimKeyKind::escape, false};
    if (name == u"CR")
        return {QString(), VimKeyKind::enter, false};
    if (name == u"BS")
        return {QString(), VimKeyKind::backspace, false};
    if (name == u"Tab")
        return {QString(), VimKeyKind::tab, false};
    if (name == u"Up")
        return {QString(), VimKeyKind::up, false};
    if (name == u"Down")
        return {QString(), VimKeyKind::down, false};
    if (name == u"lt")
        return parseKey(QStringLiteral("<"), false);
    // The letter is lower-cased, so <C-R> and <C-r> are the same key.
    if (name.startsWith(u"C-"))
        return parseKey(name.mid(2).toLower(), true);
    // A name not listed above gets its brackets back and is parsed as written.
    return parseKey(QLatin1Char('<') + name + QLatin1Char('>'), false);
}

// What the editor does with a key the engine leaves to it in insert mode.
void editorTypes(VimEngine &engine, PlainBuffer &buffer, const VimKey &key)
{
    // The engine is told the range as it stands after the edit and the net change in length: 1 for
    // a line break, -1 for a backspace with an empty range where the character was.
    VimRange changed;
    int delta = 0;
    if (key.kind == VimKeyKind::text && !key.control) {
        changed = buffer.type(key.text);
        delta = changed.length;
    } else if (key.kind == VimKeyKind::enter) {
        changed = buffer.type(QStringLiteral("\n"));
        delta = 1;
    } else if (key.kind == VimKeyKind::backspace && buffer.selection().start > 0) {
        const int at = buffer.selection().start - 1;
        buffer.replace({at, 1}, QString());
        buffer.setSelection({at, 0}, false);
        changed = {at, 0};
        delta = -1;
    } else {
        // Arrows, Tab, control keys and a backspace at offset 0 change nothing, so the engine
        // hears of no edit.
        return;
    }
    engine.textChanged(changed, delta);
    engine.cursorMoved();
}

} // namespace

void typeKeys(VimEngine &engine, PlainBuffer &buffer, const QString &keys)
{
    for (int i = 0; i < keys.size();) {
        VimKey key;
        const int close = keys.indexOf(u'>', i);
        // A < opens a name when a > follows later with something in between; "<>" and a lone < are
        // plain keys. Text that needs a literal < before a later > has to write <lt>.
        if (keys.at(i) == u'<' && close > i + 1) {
            key = namedKey(keys.mid(i + 1, close - i - 1));
            i = close + 1;
        } else {
            key = parseKey(keys.mid(i, 1), false);
            i += 1;
        }
        if (!engine.handleKey(key))
            editorTypes(engine, buffer, key);
    }
}

// Three Escapes at most, so an engine that never gets back to normal mode cannot hang the test.
void Session::finish()
{
    // As Vim ends keys fed to it: whatever mode they leave is closed with Escape.
    for (int guard = 0; engine.mode != VimMode::normal && guard < 3; ++guard)
        engine.handleKey({QString(), VimKeyKind::escape, false});
}

// The engine is given the address of the buffer beside it, so buffer has to stay declared before
// engine: members are built in that order.
Session::Session(const QString &text)
    : buffer(text), engine(&buffer, VimOptions{0, 0, 0, 0})
{
    buffer.setSelection({0, 0}, false);
}

} // namespace velm::vim::testing
