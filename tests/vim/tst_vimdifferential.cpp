// The engine against Vim itself on a few hundred command sequences drawn at random (with a fixed
// seed) over small random texts: one Vim process runs them all, and each final text, cursor
// and register is compared with the engine's. Where the engine leaves Vim on purpose the
// disagreement must fall into one of the named departures below; any other fails the test with
// the keys, the text and both answers. Needs the Debian package vim (scripts/install-deps).
#include "vimharness.h"
#include "tests/testmain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <random>

namespace tst_vimdifferential {

using namespace velm::vim;

namespace {

// The share that must agree is taken from this number: with 400 cases, 300 outright agreements
// pass (300 * 4 = 1200 = 400 * 3) and 299 fail.
constexpr int caseCount = 400;
// The whole run hangs on this one stream of draws. Another seed, or one draw added, dropped or
// moved in Generator, changes the cases that follow and may bring up disagreements that no
// departure covers yet.
constexpr std::uint32_t seed = 117;

// The common form both sides are brought to before they are compared. The cursor is a 0-based
// offset into the text, where each line break counts as one character, and the text ends with a
// line break.
struct Answer {
    QString text;
    int cursor = 0;
    QString registerText;

    // Exact equality in all three parts. Whole lines in the register show by their closing line
    // break, so "foo" and "foo\n" count as different answers.
    bool sameAs(const Answer &other) const
    {
        return text == other.text && cursor == other.cursor && registerText == other.registerText;
    }
    QString show() const
    {
        return QStringLiteral("text %1, cursor %2, register %3")
            .arg(escaped(text)).arg(cursor).arg(escaped(registerText));
    }
    // Backslashes are doubled first. Done last, that step would also double the ones the other
    // replacements put in, and a line break would read as \\n rather than \n.
    static QString escaped(QString s)
    {
        return u'"' + s.replace(u'\\', QStringLiteral("\\\\")).replace(u'\n', QStringLiteral("\\n"))
                          .replace(u'\t', QStringLiteral("\\t")) + u'"';
    }
};

// One sequence: a text and the commands typed on it, each in the harness's key notation.
struct Case {
    QString text;
    // Kept apart instead of joined, because the departures match single commands, leave one out or
    // replay only the first few.
    QStringList commands;

    // Joins the first count commands, or all of them when count is negative. keys(0) is empty and
    // keys(i) is what was typed before command i, which is how the departures get at the state a
    // command started from.
    QString keys(qsizetype count = -1) const
    {
        return (count < 0 ? commands : commands.mid(0, count)).join(QString());
    }
};

// Keys in the harness's notation as the characters Vim's feedkeys() takes.
QString vimKeys(const QString &keys)
{
    // A literal < is written <lt> in the notation, so that it can't be taken for the start of a
    // key name. No name here is the beginning of another, so their order does not matter.
    static const QList<std::pair<QString, QString>> names = {
        {QStringLiteral("<Esc>"), QStringLiteral("\x1b")}, {QStringLiteral("<CR>"), QStringLiteral("\r")},
        {QStringLiteral("<BS>"), QStringLiteral("\x08")}, {QStringLiteral("<Tab>"), QStringLiteral("\t")},
        {QStringLiteral("<C-R>"), QStringLiteral("\x12")}, {QStringLiteral("<lt>"), QStringLiteral("<")},
    };
    QString out;
    // Works from left to right and never reads its own output again: <lt>CR> becomes the four
    // characters <CR>, not a carriage return. Replacing name by name over the whole string could
    // turn such a result into a key.
    for (qsizetype i = 0; i < keys.size();) {
        bool named = false;
        for (const auto &[name, raw] : names) {
            if (QStringView(keys).mid(i).startsWith(name)) {
                out += raw;
                i += name.size();
                named = true;
                break;
            }
        }
        // A < that starts none of the names goes through as an ordinary character.
        if (!named)
            out += keys.at(i++);
    }
    return out;
}

// The commands a sequence is made of. Texts are ASCII, so Vim's byte columns are our offsets.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : random(seed) {}

    // The text is drawn before the number of commands (1 to 3) and the commands themselves. That
    // order is part of what the seed stands for.
    Case next()
    {
        Case c;
        c.text = text();
        const int commands = 1 + pick(3);
        for (int i = 0; i < commands; ++i)
            c.commands << command();
        return c;
    }

private:
    std::mt19937 random;

    // Gives 0 to n - 1, both included, so n must be at least 1.
    int pick(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); }
    // Each entry is equally likely, so repeating an entry raises its share: the three empty
    // strings among the six indents leave half of the non-blank lines without one.
    template <typename T, std::size_t N> const T &one(const T (&items)[N]) { return items[pick(int(N))]; }
    // Empty three times out of four, otherwise 2 or 3. The second draw happens only when there is
    // a count, so the number of draws used varies.
    QString count() { return pick(4) == 0 ? QString::number(2 + pick(2)) : QString(); }

    // Builds 1 to 4 lines and ends each with a line break, the last one too, so the text is never
    // empty. vimAnswers() relies on that when it cuts off the last character.
    QString text()
    {
        // The words give the commands something to hit: brackets and quotes for the pair objects,
        // foo inside foobar for the word-boundary patterns, Foo beside foo for case, and
        // punctuation where a word motion stops.
        static const char *const words[] = {"foo", "bar", "foobar", "baz", "a", "b", "x1", "(q)",
                                            "\"s t\"", ",", ".", "$", "-", "+", "foo.", "Foo"};
        static const char *const indents[] = {"", "", "", "  ", "\t", "    "};
        QString out;
        const int lines = 1 + pick(4);
        for (int line = 0; line < lines; ++line) {
            if (pick(6) == 0) {
                out += u'\n';
                continue;
            }
            out += QLatin1String(one(indents));
            const int n = 1 + pick(5);
            for (int w = 0; w < n; ++w) {
                if (w > 0)
                    out += pick(5) == 0 ? QStringLiteral("  ") : QStringLiteral(" ");
                out += QLatin1String(one(words));
            }
            // Blanks at a line's end matter to e, $, J and the word objects, so about one
            // non-blank line in eight gets an extra one.
            if (pick(8) == 0)
                out += u' ';
            out += u'\n';
        }
        return out;
    }

    QString pattern()
    {
        // None of these holds a / or a ?, so each can stand in a search in either direction and
        // between the slashes of :s without being escaped.
        static const char *const patterns[] = {
            "foo", "bar", "o", "oo\\>", "foo\\>", "\\<foo\\>", "\\<b", "r\\>", "$", "^", "\\n",
            "o\\+", "[[:space:]]", "[[:punct:]]", "\\s", "x", "b.r", "[^ a-z]", "\\w\\+", "a\\|b",
            "Foo", "^\\s\\+", "[[:alpha:]]\\+", "\\d",
        };
        QString p = QLatin1String(one(patterns));
        // Turns \<foo\> into \<lt>foo\>, which vimKeys() turns back for Vim. The expressions in
        // departures() see the <lt> form too.
        return p.replace(u'<', QStringLiteral("<lt>"));
    }

    // Each draw is its own statement: the order of operands of one expression is up to the
    // compiler, and the seed must give the same cases whichever compiler built the test. The
    // order is the one the recorded departures were found with.
    QString command()
    {
        static const char *const motions[] = {"h", "l", "j", "k", "w", "b", "e", "W", "B", "E", "0",
                                              "^", "$", "G", "gg", "}", "{", "fo", "to", "Fo", "f.",
                                              "fo;", "fo,", "+", "-"};
        static const char *const objects[] = {"iw", "aw", "iW", "aW", "i(", "a(", "i\"", "a\"", "ip", "ap"};
        // Commands that enter insert mode carry their own <Esc>, so that the next command of the
        // sequence starts in normal mode.
        static const char *const edits[] = {"x", "X", "D", "J", "p", "P", "~", "rZ", "dd", "yy", "cc!<Esc>",
                                            "S!<Esc>", "s!<Esc>", "C!<Esc>", "ifoo<Esc>", "a!<Esc>",
                                            "A!<Esc>", "I!<Esc>", "ofoo<Esc>", "Ofoo<Esc>", "u", "<C-R>",
                                            ".", ">>", "<lt><lt>", "yyp", "ddp", "xp", "Y", "n", "N",
                                            "*", "#"};
        static const char *const operators[] = {"d", "c", "y", ">", "<lt>", "g~"};
        static const char *const visualOps[] = {"d", "y", "c!<Esc>", ">", "<lt>", "~", "J", "rZ", "p", "x"};
        static const char *const substitutions[] = {"", "g"};
        static const char *const replacements[] = {"", "-", "[&]", "\\r"};
        // Of the nine equal shares, plain motions and searches get two each; operators, single
        // edits, visual commands, substitutions and the deletion of a text object get one each.
        switch (pick(9)) {
        case 0:
        case 1: {
            const QString motion = QLatin1String(one(motions));
            return count() + motion;
        }
        case 2: {
            QString op = QLatin1String(one(operators));
            // One time in three the operator is doubled to act on lines, as in dd or g~g~;
            // otherwise a motion is drawn. The next draw may still replace either with a text
            // object, so the shares come to 2/9 doubled, 4/9 motion and 1/3 object.
            QString target = pick(3) == 0 ? QString(op == u"g~" ? QStringLiteral("g~") : op)
                                          : QString(QLatin1String(one(motions)));
            if (pick(3) == 0)
                target = QLatin1String(one(objects));
            QString keys = count() + op + target;
            // c leaves the editor in insert mode, so it gets a text to insert and an <Esc>: a
            // count of 2 with iw gives 2ciw!<Esc>.
            if (op == u"c")
                keys += QStringLiteral("!<Esc>");
            return keys;
        }
        case 3: {
            const QString edit = QLatin1String(one(edits));
            return count() + edit;
        }
        case 4: {
            // The start of a visual command, then what it selects, then the operator, for example
            // v2wd or Vjd. Only a motion gets a count here, not a text object.
            const QString v = pick(3) == 0 ? QStringLiteral("V") : QStringLiteral("v");
            QString extent;
            if (pick(3) == 0) {
                extent = QLatin1String(one(objects));
            } else {
                const QString motion = QLatin1String(one(motions));
                extent = count() + motion;
            }
            return v + extent + QLatin1String(one(visualOps));
        }
        case 5:
        case 6: {
            const QString searched = pattern();
            const QString direction = pick(2) ? QStringLiteral("/") : QStringLiteral("?");
            return count() + direction + searched + QStringLiteral("<CR>");
        }
        case 7: {
            // Without % the substitution works on the caret's line alone. A full draw looks like
            // :%s/o/[&]/g<CR>, which puts brackets around each o; the replacement \r splits the
            // line at the match.
            const QString range = pick(2) ? QStringLiteral("%") : QString();
            const QString flags = QLatin1String(one(substitutions));
            const QString replacement = QLatin1String(one(replacements));
            const QString searched = pattern();
            return QStringLiteral(":") + range + QStringLiteral("s/") + searched + u'/' + replacement + u'/' + flags
                + QStringLiteral("<CR>");
        }
        default:
            return QStringLiteral("d") + QLatin1String(one(objects));
        }
    }
};

// Each call plays the keys in a new session, so nothing carries over between calls and the
// departures can replay shortened sequences freely. An engine whose register was never filled
// answers with an empty string, which is also what the Vim script sets before each case.
Answer engineAnswer(const QString &text, const QString &keys)
{
    testing::Session session(text);
    session.type(keys);
    session.finish();
    Answer answer;
    answer.text = session.buffer.text();
    answer.cursor = session.cursor();
    answer.registerText = session.engine.registerContent ? session.engine.registerContent->text : QString();
    return answer;
}

// Runs every case in one Vim: each on a fresh buffer with no undo history, an empty register
// and no last search. A Vim script loop ends at the first error, so each case is called from a
// script line of its own.
const char *const vimScript = R"vim(
let g:velm_cases = json_decode(join(readfile(g:velm_input), "\n"))
let g:velm_out = []
function! VelmRun(i)
  let c = g:velm_cases[a:i]
  enew!
  setlocal undolevels=-1
  call setline(1, c.lines)
  setlocal undolevels=1000
  call cursor(1, 1)
  call setreg('"', '')
  let @/ = ''
  " Silenced, an error (a pattern not found) leaves no message standing, for which Vim would
  " pause a second before the next insert; the keys run on as they do without it.
  silent! call feedkeys(c.keys, 'xt')
  call add(g:velm_out, {'i': a:i, 'lines': getline(1, '$'), 'pos': getpos('.'), 'reg': getreg('"')})
endfunction
call writefile(map(range(len(g:velm_cases)), '"call VelmRun(" . v:val . ")"'), g:velm_output . '.vim')
execute 'source ' . fnameescape(g:velm_output . '.vim')
call writefile([json_encode(g:velm_out)], g:velm_output)
qa!
)vim";

// Returns the answers in the order of the cases, exactly one for each, or nullopt with the cause
// in error. The temporary directory lives until the return, so it must not be destroyed before Vim
// has ended and its output has been read.
std::optional<QList<Answer>> vimAnswers(const QList<Case> &cases, QString &error)
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("cases.json"));
    const QString output = dir.filePath(QStringLiteral("answers.json"));
    const QString script = dir.filePath(QStringLiteral("run.vim"));
    QJsonArray list;
    for (const Case &c : cases) {
        QString text = c.text;
        // setline() takes lines without their breaks. "a\nb\n" becomes "a\nb" and splits into two
        // lines; with the last break left on, the split would yield a third, empty line and Vim
        // would work on a different text. The text "\n" becomes one empty line.
        text.chop(1);
        list.append(QJsonObject{{QStringLiteral("lines"), QJsonArray::fromStringList(text.split(u'\n'))},
                                {QStringLiteral("keys"), vimKeys(c.keys())}});
    }
    QFile in(input);
    QFile code(script);
    if (!in.open(QIODevice::WriteOnly) || !code.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write the cases");
        return std::nullopt;
    }
    in.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
    // Closing writes out what is still buffered. Both files must be complete on disk before Vim
    // starts and reads them.
    in.close();
    code.write(vimScript);
    code.close();
    QProcess vim;
    // In this mode Vim reads Ex commands from its standard input. The null device ends that input
    // at once, so Vim can't sit waiting for someone to type.
    vim.setStandardInputFile(QProcess::nullDevice());
    // No vimrc and no viminfo are read, so the user's own setup can't change the answers. The
    // --cmd arguments run before the script, which needs the two file names. The options fix what
    // the answers depend on: a shift by > is one tab, and with ignorecase and smartcase the typed
    // pattern foo also finds Foo, but Foo finds only itself.
    vim.start(QStringLiteral("vim"),
              {QStringLiteral("-Es"), QStringLiteral("-u"), QStringLiteral("NONE"), QStringLiteral("-N"),
               QStringLiteral("-i"), QStringLiteral("NONE"), QStringLiteral("--cmd"),
               QStringLiteral("let g:velm_input = '%1' | let g:velm_output = '%2'").arg(input, output),
               QStringLiteral("--cmd"), QStringLiteral("set nojoinspaces sw=8 ts=8 noet ignorecase smartcase noshowmode report=9999"),
               QStringLiteral("-S"), script});
    // The two minutes are for the whole batch, not for one case. The wait also fails when Vim
    // could not be started. After kill() a second wait lets the process end before its QProcess
    // object is destroyed.
    if (!vim.waitForFinished(120000)) {
        vim.kill();
        vim.waitForFinished();
        error = QStringLiteral("vim did not finish");
        return std::nullopt;
    }
    QFile out(output);
    // The exit code is not looked at. The script writes this file as its last step before
    // quitting, so a missing file means that it did not get that far.
    if (!out.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("vim wrote no answers: ") + QString::fromUtf8(vim.readAllStandardError());
        return std::nullopt;
    }
    const QJsonArray results = QJsonDocument::fromJson(out.readAll()).array();
    // Answers are matched to cases by position, so one missing answer would shift all that follow.
    // Output that is not valid JSON gives an empty array and ends here as well.
    if (results.size() != cases.size()) {
        error = QStringLiteral("vim answered %1 of %2 cases").arg(results.size()).arg(cases.size());
        return std::nullopt;
    }
    QList<Answer> answers;
    for (const QJsonValue &value : results) {
        const QJsonObject r = value.toObject();
        QStringList lines;
        for (const QJsonValue &line : r.value(QStringLiteral("lines")).toArray())
            lines << line.toString();
        // getpos() gives buffer, line, column and offset, with line and column counted from 1.
        const QJsonArray pos = r.value(QStringLiteral("pos")).toArray();
        const int line = pos.at(1).toInt();
        const int column = pos.at(2).toInt();
        Answer answer;
        // Puts back the last line break that was cut off before the text was sent, so that both
        // texts end alike.
        answer.text = lines.join(u'\n') + u'\n';
        for (int i = 0; i < line - 1 && i < lines.size(); ++i)
            answer.cursor += int(lines.at(i).size()) + 1;
        answer.cursor += column - 1;
        answer.registerText = r.value(QStringLiteral("reg")).toString();
        answers << answer;
    }
    return answers;
}

// A place where the engine departs from Vim by design, told by the keys, the text and both
// answers.
struct Departure {
    // Also the key under which the test counts how often the departure applied, so two entries
    // with the same name would share one count.
    const char *name;
    const char *reason;
    // Asked only about cases whose answers differ. It sees the whole case and not which command
    // caused the difference, so a true result accepts everything that differs in it.
    std::function<bool(const Case &, const Answer &engine, const Answer &vim)> covers;
};

// Whether one of the commands matches the expression.
bool anyCommand(const Case &c, const QString &pattern)
{
    // The match may lie anywhere in a command unless the expression has ^ or $. Commands are in
    // key notation, so a typed < must be written <lt> in the expression.
    const QRegularExpression expression(pattern);
    return std::any_of(c.commands.cbegin(), c.commands.cend(),
                       [&expression](const QString &command) { return expression.match(command).hasMatch(); });
}

// Whether a command that matches the expression did nothing in the engine: the answer is the
// same with that command left out.
bool didNothing(const Case &c, const Answer &engine, const QString &pattern)
{
    // Tries each matching command by itself and leaves out only that one. For the commands x and *
    // the full answer is compared with that of x alone; if they are equal, the * made no
    // difference. Only final answers are compared, not the states in between.
    const QRegularExpression expression(pattern);
    for (qsizetype i = 0; i < c.commands.size(); ++i) {
        if (!expression.match(c.commands.at(i)).hasMatch())
            continue;
        QStringList without = c.commands;
        without.removeAt(i);
        if (engineAnswer(c.text, without.join(QString())).sameAs(engine))
            return true;
    }
    return false;
}

// Whether the engine's state met the test when a command that matches the expression began.
bool engineStateAt(const Case &c, const QString &pattern, const std::function<bool(const testing::Session &)> &test)
{
    // The commands before the matching one are replayed in a new session and the test looks at
    // that session. For the first command nothing is typed, so the test sees the untouched text
    // with the caret where a session starts.
    const QRegularExpression expression(pattern);
    for (qsizetype i = 0; i < c.commands.size(); ++i) {
        if (!expression.match(c.commands.at(i)).hasMatch())
            continue;
        testing::Session session(c.text);
        session.type(c.keys(i));
        session.finish();
        if (test(session))
            return true;
    }
    return false;
}

bool caretOnLineEndAt(const Case &c, const QString &pattern)
{
    return engineStateAt(c, pattern, [](const testing::Session &session) {
        // The bound is checked before the character is read, since a caret at the very end of the
        // text has no character under it.
        const QString &text = session.buffer.text();
        return session.cursor() < text.size() && text.at(session.cursor()) == u'\n';
    });
}

// Leaves the register out, for a departure that shows only there.
bool sameTextAndCaret(const Answer &a, const Answer &b)
{
    return a.text == b.text && a.cursor == b.cursor;
}

const QList<Departure> &departures()
{
    // Static, so the list is built once and the pointer the test keeps to an entry stays valid.
    // The first entry that covers a case gets the count, so the order decides under which name a
    // case that fits several is reported.
    static const QList<Departure> list = {
        {"count before an insert", "a count before i, a, o, I, A or O is dropped",
         [](const Case &c, const Answer &, const Answer &) { return anyCommand(c, QStringLiteral(R"(^\d+[iaoIAO])")); }},
        {"brace on the first paragraph", "{ ends at the start of the first line, also on a text of one line",
         [](const Case &c, const Answer &, const Answer &) { return anyCommand(c, QStringLiteral("\\{")); }},
        {"final line break", "the text's last line break is never deleted, yet a delete that reached it fills the register",
         [](const Case &, const Answer &engine, const Answer &vim) {
             // True when the engine's register holds nothing but line breaks. The check for empty
             // is needed because an empty register would pass the comparison too, as 0 == 0.
             return sameTextAndCaret(engine, vim) && !engine.registerText.isEmpty()
                 && engine.registerText.count(u'\n') == engine.registerText.size();
         }},
        {"visual put of nothing", "a visual p or P with an empty register leaves the selection in place",
         [](const Case &c, const Answer &, const Answer &) {
             // The state is tested just before the visual command, because an earlier command of
             // the same sequence may have filled the register.
             return engineStateAt(c, QStringLiteral("^[vV].*[pP]$"), [](const testing::Session &session) {
                 return !session.engine.registerContent || session.engine.registerContent->text.isEmpty();
             });
         }},
        {"star off a word", "* and # take the word under the caret only; off a word they fail with E348",
         [](const Case &c, const Answer &engine, const Answer &) {
             return didNothing(c, engine, QStringLiteral(R"(^\d*[*#]$)"));
         }},
        {"pairs on the caret's line", "outside any pair, only the caret's own line is searched for the next pair",
         [](const Case &c, const Answer &engine, const Answer &) {
             // The first half is for an operator such as di(, which changes nothing when no pair
             // is found. In vi(d the d still deletes the selected character, so leaving the
             // command out does change the answer; visual forms are therefore accepted by their
             // keys alone.
             return didNothing(c, engine, QStringLiteral("[ia][(\"]$")) || anyCommand(c, QStringLiteral("^[vV][ia][(\"]"));
         }},
        {"word object on an empty line", "a word object on a line end is an empty range: an operator on it fails, a selection keeps its kind",
         [](const Case &c, const Answer &engine, const Answer &) {
             // Here too a visual command may act although its object found nothing, so the second
             // half asks instead whether the caret stood on a line break when the command began.
             return didNothing(c, engine, QStringLiteral("[ia][wW]$")) || caretOnLineEndAt(c, QStringLiteral("[ia][wW]"));
         }},
        {"word objects stay on their line", "a count of word objects stops at the line's end",
         [](const Case &c, const Answer &, const Answer &) { return anyCommand(c, QStringLiteral(R"(\d\D*[ia][wW])")); }},
        {"lines put over characters", "lines put over a characterwise selection stand between the two halves of the split line, an empty half included",
         [](const Case &c, const Answer &engine, const Answer &) {
             return engine.registerText.endsWith(u'\n') && anyCommand(c, QStringLiteral("^v.*[pP]$"));
         }},
        {"operator on a failed motion", "an operator whose motion fails does nothing, also c (Vim may still change an empty stretch)",
         [](const Case &c, const Answer &engine, const Answer &) {
             return didNothing(c, engine, QStringLiteral("^\\d*(c|d|y|<lt>|>|g~)"));
         }},
        {"backward search before the caret", "a backward search looks only at the text before the caret: a match that runs on past it is not found there",
         [](const Case &c, const Answer &engine, const Answer &vim) {
             // Only the caret and the register may differ. Once a later edit has made the texts
             // differ, this entry no longer covers the case.
             return engine.text == vim.text && anyCommand(c, QStringLiteral(R"(^\d*(\?|N$|#$))"));
         }},
        {"caret after a line-splitting substitution",
         "after a substitution the caret goes to the last matched line as numbered before the change",
         [](const Case &c, const Answer &, const Answer &) {
             // The raw string looks for a backslash and an r as they were typed, as in
             // :%s/foo/\r/g<CR>, not for a carriage return.
             return anyCommand(c, QStringLiteral(R"(^:.*s/.*/\\r/)"));
         }},
        {"final line break outside :s", "the text's last line break is not part of what :s searches",
         [](const Case &c, const Answer &, const Answer &) {
             // [^/]* can't cross a slash, so the \n must stand in the searched pattern and not in
             // the replacement.
             return anyCommand(c, QStringLiteral(R"(^:.*s/[^/]*\\n)"));
         }},
        {"columns in characters", "j and k keep the column in characters, where Vim keeps screen columns (a tab spans several)",
         [](const Case &c, const Answer &engine, const Answer &vim) {
             // With abcd above a line made of a tab and foo, j from the c keeps character column 2
             // and lands on the first o. In Vim, screen column 2 lies inside the tab, so the
             // cursor lands on the tab.
             return c.text.contains(u'\t') && engine.text == vim.text && anyCommand(c, QStringLiteral("[jk]"));
         }},
        {"caret after a yank", "a linewise yank that starts on the caret's line leaves the caret; a visual yank leaves it at the selection's lower end",
         [](const Case &c, const Answer &, const Answer &) {
             return anyCommand(c, QStringLiteral("^\\d*y")) || anyCommand(c, QStringLiteral("^[vV].*y$"));
         }},
        {"undo caret", "after undo the caret is at the start of the stretch the undo changed",
         [](const Case &c, const Answer &engine, const Answer &vim) {
             return engine.text == vim.text && anyCommand(c, QStringLiteral("^\\d*u$"));
         }},
        {"keys after a failure", "a command that fails does nothing else: the keys after it still run (Vim drops them)",
         [](const Case &c, const Answer &, const Answer &vim) {
             // Looks for a command k that changed nothing in the engine and before which the
             // engine stood exactly where Vim ended. On the text a, the commands fo and x fit: fo
             // finds no o and Vim stops there, while the engine goes on and deletes the a. The
             // last command is left out of the loop, since no keys follow it that Vim could drop.
             for (qsizetype k = 0; k + 1 < c.commands.size(); ++k) {
                 const Answer before = engineAnswer(c.text, c.keys(k));
                 if (before.sameAs(vim) && engineAnswer(c.text, c.keys(k + 1)).sameAs(before))
                     return true;
             }
             return false;
         }},
    };
    return list;
}

} // namespace

class TestVimDifferential : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt Test runs this function first, and a skip here skips the other test functions too,
        // including the one that needs no Vim.
        if (QStandardPaths::findExecutable(QStringLiteral("vim")).isEmpty())
            QSKIP("vim is not installed (scripts/install-deps installs it): the engine is not compared with Vim");
    }

    // The key notation reaches Vim as the keys themselves.
    void vimKeysConvert()
    {
        // Covers names in the middle and at the end of the keys, and two in a row. In the expected
        // string the escape \x1b ends at the colon; a hex digit right after it would be read as
        // part of the escape.
        QCOMPARE(vimKeys(QStringLiteral("cwx<Esc>:s/a/b/<CR>3<lt><lt><C-R>")),
                 QStringLiteral("cwx\x1b:s/a/b/\r3<<\x12"));
    }

    void agreesWithVim()
    {
        Generator generator(seed);
        QList<Case> cases;
        // All cases are drawn before Vim is started, because one process gets them as a single
        // batch.
        for (int i = 0; i < caseCount; ++i)
            cases << generator.next();
        QString error;
        const auto vim = vimAnswers(cases, error);
        // A failed check returns from the function, so the loop below can use the answers without
        // testing for them again.
        QVERIFY2(vim, qPrintable(error));
        QHash<QString, int> counted;
        QStringList undeclared;
        int agreed = 0;
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const Case &c = cases.at(i);
            const Answer engine = engineAnswer(c.text, c.keys());
            // The index is valid because vimAnswers() returns only lists as long as the list of
            // cases.
            const Answer &theirs = vim->at(i);
            if (engine.sameAs(theirs)) {
                ++agreed;
                continue;
            }
            const Departure *departure = nullptr;
            for (const Departure &d : departures()) {
                if (d.covers(c, engine, theirs)) {
                    departure = &d;
                    break;
                }
            }
            if (departure) {
                ++counted[QString::fromLatin1(departure->name)];
                continue;
            }
            // The loop goes on after a disagreement that no departure covers, so one run reports
            // them all; the test fails on them only at the end.
            undeclared << c.keys();
            qWarning("undeclared: keys %s on %s\n  engine: %s\n  vim:    %s", qPrintable(c.keys()),
                     qPrintable(Answer::escaped(c.text)), qPrintable(engine.show()), qPrintable(theirs.show()));
        }
        // Most sequences must agree outright, or the departures are covering up a broken run.
        QVERIFY2(agreed * 4 >= caseCount * 3, qPrintable(QStringLiteral("only %1 of %2 agree").arg(agreed).arg(caseCount)));
        // Printed before the last check, so the counts are there to read even when uncovered
        // disagreements then fail the test. They come in no particular order, since a QHash has
        // none.
        for (auto it = counted.cbegin(); it != counted.cend(); ++it)
            qInfo("%s: %d", qPrintable(it.key()), it.value());
        QVERIFY2(undeclared.isEmpty(), qPrintable(QStringLiteral("%1 disagreements that no departure covers (above): %2")
                                                  .arg(undeclared.size()).arg(undeclared.join(QStringLiteral(", ")))));
    }
};

VELM_TEST_APPLESS_MAIN(TestVimDifferential)

#include "tst_vimdifferential.moc"

} // namespace tst_vimdifferential
