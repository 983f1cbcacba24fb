/*
 * Turns a note into a plain reading script and models the playback that scrolls it. buildScript()
 * flattens blocks into labelled paragraphs, and wordCount() gives the number that, with the
 * layout's height, sets the scrolling speed. Playback holds no timer: its owner passes elapsed
 * time to advance(), user commands to apply() and new measurements to setLayout(). Positions are
 * pixels from 0 to the extent, and the state decides whether passing time moves them.
 */
#include "notes/teleprompter.h"

#include "document/blockconversion.h"
#include "document/node.h"

#include <QHash>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace velm::teleprompter {

namespace {

// Saved settings are found by these keys, so renaming one sends users back to its default.
const QString kWordsPerMinuteKey = QStringLiteral("teleprompter.wordsPerMinute");
const QString kTextScaleKey = QStringLiteral("teleprompter.textScale");
const QString kMirroredKey = QStringLiteral("teleprompter.mirrored");
const QString kCountdownKey = QStringLiteral("teleprompter.countdown");

constexpr int kMinWordsPerMinute = 60;
constexpr int kMaxWordsPerMinute = 250;
constexpr int kDefaultWordsPerMinute = 140;
constexpr double kCountdownSeconds = 3.0;
// Within this many pixels of the end the script counts as read.
constexpr double kEndSlack = 0.5;

const QString kBullet = QStringLiteral("\u2022");

bool hasMark(const blocks::Run &run, QLatin1String type)
{
    return std::any_of(run.marks.begin(), run.marks.end(),
                       [&](const doc::Mark &mark) { return mark.type == type; });
}

// Strips white space from one end of the runs; runs left empty go, and the next one is trimmed.
void trimEnd(std::vector<TextRun> &runs, bool front)
{
    while (!runs.empty()) {
        TextRun &run = front ? runs.front() : runs.back();
        qsizetype cut = 0;
        const qsizetype length = run.text.size();
        if (front) {
            while (cut < length && run.text.at(cut).isSpace())
                ++cut;
            run.text.remove(0, cut);
        } else {
            while (cut < length && run.text.at(length - 1 - cut).isSpace())
                ++cut;
            run.text.chop(cut);
        }
        if (!run.text.isEmpty())
            return;
        // An emptied run is removed and the loop goes on with its neighbour: trimming the front of
        // "  " and " Hi" leaves the single run "Hi".
        runs.erase(front ? runs.begin() : runs.end() - 1);
    }
}

// Words are stretches without white space that hold at least one letter or digit.
int wordsIn(const QString &text)
{
    // "Wait - don't go" counts as 3: the lone dash holds no letter or digit, and the apostrophe
    // doesn't split a word.
    int words = 0;
    bool inStretch = false;
    bool counted = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            inStretch = false;
            continue;
        }
        if (!inStretch) {
            inStretch = true;
            counted = false;
        }
        if (!counted && c.isLetterOrNumber()) {
            counted = true;
            ++words;
        }
    }
    return words;
}

int clampWordsPerMinute(int value)
{
    return std::clamp(value, kMinWordsPerMinute, kMaxWordsPerMinute);
}

QString twoDigits(long long value)
{
    return value > 9 ? QString::number(value) : QStringLiteral("0%1").arg(value);
}

} // namespace

std::optional<Script> scriptFor(const doc::Node &document, const TaskTitleLookup &lookup)
{
    // A document that is nothing but a paper node gives no script at all, which differs from a
    // script without paragraphs. emptyScriptText() has a text for each case.
    if (document.content.size() == 1 && document.content.front().type == QLatin1String("paper"))
        return std::nullopt;
    return buildScript(blocks::fromDocument(document), lookup);
}

Script buildScript(const std::vector<blocks::Block> &blockList, const TaskTitleLookup &lookup)
{
    Script script;
    // The last number given in each ordered list, by the list's container id.
    QHash<QString, qint64> numbers;
    for (const blocks::Block &block : blockList) {
        int depth = 0;
        bool quoted = false;
        for (const blocks::Level &level : block.levels) {
            // Toggles add no indentation. A bullet inside a quote inside a toggle has depth 2 and
            // is quoted.
            if (level.kind != blocks::LevelKind::toggle)
                ++depth;
            if (level.kind == blocks::LevelKind::quote || level.kind == blocks::LevelKind::callout)
                quoted = true;
        }

        // The label is drawn for every block that opens an item, whatever it shows, so a heading or
        // an image opening a numbered item still takes its number.
        std::optional<QString> label;
        // A continuation block belongs to an item that is already open, so it gets no label and
        // uses up no number.
        if (!block.levels.isEmpty() && !block.continuation) {
            const blocks::Level &innermost = block.levels.last();
            switch (innermost.kind) {
            case blocks::LevelKind::bullet:
            case blocks::LevelKind::task:
                label = kBullet;
                break;
            case blocks::LevelKind::ordered: {
                // A list starting at 3 gives 3, 4, 5. Because the count is kept per list id, a
                // nested list in between doesn't disturb the outer one.
                const auto found = numbers.constFind(innermost.id);
                const qint64 number = found != numbers.constEnd() ? *found + 1 : innermost.start;
                numbers.insert(innermost.id, number);
                label = QString::number(number) + QLatin1Char('.');
                break;
            }
            default:
                break;
            }
        }

        Paragraph paragraph;
        paragraph.depth = depth;
        paragraph.quoted = quoted;
        // Stays unset for blocks with nothing to read. These are skipped below, but a number they
        // took is still used up.
        std::optional<std::vector<TextRun>> runs;
        switch (block.kind) {
        case blocks::BlockKind::paragraph:
            runs = textRuns(block.runs);
            paragraph.kind = label ? ParagraphKind::item : ParagraphKind::paragraph;
            paragraph.label = label;
            break;
        case blocks::BlockKind::heading:
            runs = textRuns(block.runs);
            paragraph.kind = ParagraphKind::heading;
            paragraph.headingLevel = block.level;
            break;
        case blocks::BlockKind::codeBlock:
            // Code is read as one unstyled run. Like headings, it drops the label worked out
            // above.
            runs = textRuns({blocks::Run{block.plainText(), {}, false}});
            paragraph.kind = ParagraphKind::paragraph;
            break;
        case blocks::BlockKind::node: {
            // Tasks are the only nodes that can be read, and only when the lookup knows their
            // title.
            if (!lookup || block.objectType() != QLatin1String("task"))
                break;
            const QJsonValue taskId =
                block.node.value(QLatin1String("attrs")).toObject().value(QLatin1String("taskId"));
            const std::optional<QString> title = lookup(taskId.toString());
            if (!title)
                break;
            runs = textRuns({blocks::Run{*title, {}, false}});
            paragraph.kind = ParagraphKind::item;
            paragraph.label = kBullet;
            // The enclosing levels don't include the task itself, so one step is added: a
            // top-level task gets depth 1, like a top-level bullet.
            paragraph.depth = depth + 1;
            break;
        }
        case blocks::BlockKind::caption:
            break;
        }
        if (!runs)
            continue;
        paragraph.runs = std::move(*runs);
        script.paragraphs.push_back(std::move(paragraph));
    }
    return script;
}

std::optional<std::vector<TextRun>> textRuns(const QList<blocks::Run> &runs)
{
    std::vector<TextRun> out;
    for (const blocks::Run &run : runs) {
        TextRun piece;
        if (run.hardBreak) {
            piece.text = QStringLiteral("\n");
            // A line break takes the style before it, so it joins that run instead of splitting
            // it: bold "a", a break and bold "b" become one run.
            if (!out.empty()) {
                piece.bold = out.back().bold;
                piece.italic = out.back().italic;
            }
        } else {
            piece.text = run.text;
            piece.bold = hasMark(run, QLatin1String("bold"));
            piece.italic = hasMark(run, QLatin1String("italic"));
        }
        if (piece.text.isEmpty())
            continue;
        // Marks other than bold and italic are not kept, so runs that differed only in those merge
        // here.
        if (!out.empty() && out.back().bold == piece.bold && out.back().italic == piece.italic)
            out.back().text += piece.text;
        else
            out.push_back(std::move(piece));
    }
    // Trimming comes after merging and also removes line breaks at either end. Text made only of
    // white space ends up with no runs and gives nullopt.
    trimEnd(out, true);
    trimEnd(out, false);
    if (out.empty())
        return std::nullopt;
    return out;
}

int wordCount(const Script &script)
{
    int words = 0;
    for (const Paragraph &paragraph : script.paragraphs) {
        // Runs are joined before counting, because a word may change style in the middle: bold
        // "Hel" followed by plain "lo" is one word. Labels are not counted.
        QString text;
        for (const TextRun &run : paragraph.runs)
            text += run.text;
        words += wordsIn(text);
    }
    return words;
}

QString emptyScriptText(bool nothingToRead)
{
    return nothingToRead ? QStringLiteral("Nothing to read yet")
                         : QStringLiteral("Paper Notes have no text to read");
}

Settings loadSettings(QSettings &settings)
{
    Settings values;
    bool ok = false;
    const int words = settings.value(kWordsPerMinuteKey).toInt(&ok);
    // A missing or unreadable value gives the default, while a number out of range is pulled to
    // the nearest limit: 400 becomes 250.
    values.wordsPerMinute = ok ? clampWordsPerMinute(words) : kDefaultWordsPerMinute;
    const double scale = settings.value(kTextScaleKey).toDouble(&ok);
    values.textScale = ok ? normalizedTextScale(scale) : 1.0;
    values.mirrored = settings.value(kMirroredKey, false).toBool();
    values.countdown = settings.value(kCountdownKey, true).toBool();
    return values;
}

void saveSettings(const Settings &values, QSettings &settings)
{
    settings.setValue(kWordsPerMinuteKey, values.wordsPerMinute);
    settings.setValue(kTextScaleKey, values.textScale);
    settings.setValue(kMirroredKey, values.mirrored);
    settings.setValue(kCountdownKey, values.countdown);
}

double normalizedTextScale(double scale)
{
    // Checked first because clamping would let NaN through.
    if (!std::isfinite(scale))
        return 1.0;
    // Rounding to one decimal keeps repeated steps of 0.1 from gathering floating-point error.
    return std::round(std::clamp(scale, 0.5, 2.0) * 10) / 10;
}

double baseTextSize(double width, double textScale)
{
    const double scale = std::isfinite(textScale) ? std::clamp(textScale, 0.5, 2.0) : 1.0;
    // The limits apply before the scale. A width of 1000 gives 52, or 78 at scale 1.5; a width of
    // 3000 is held at 110 but still reaches 220 at scale 2.
    return std::round(std::min(110.0, std::max(28.0, width * 0.052)) * scale);
}

QString formatDuration(double seconds)
{
    const double rounded = std::round(seconds);
    // Also catches what isn't a number, which no clock should give.
    const long long total = rounded >= 1 && rounded < 1e15 ? static_cast<long long>(rounded) : 0;
    const long long hours = total / 3600;
    const long long minutes = (total / 60) % 60;
    const long long rest = total % 60;
    // Hours appear only when needed: 65 seconds give 1:05, and 3725 give 1:02:05.
    if (hours == 0)
        return QStringLiteral("%1:%2").arg(minutes).arg(twoDigits(rest));
    return QStringLiteral("%1:%2:%3").arg(hours).arg(twoDigits(minutes), twoDigits(rest));
}

std::optional<Command> commandForKey(KeyKind kind, const QString &text)
{
    switch (kind) {
    case KeyKind::space:
        return Command::togglePlay;
    case KeyKind::up:
        return Command::faster;
    case KeyKind::down:
        return Command::slower;
    case KeyKind::left:
    case KeyKind::pageUp:
        return Command::back;
    case KeyKind::right:
    case KeyKind::pageDown:
        return Command::forward;
    case KeyKind::escape:
        return Command::close;
    case KeyKind::text:
        break;
    }
    // Only the text kind gets this far; the other kinds have returned above. The equals sign and
    // underscore share keys with plus and minus on common layouts, so Shift doesn't matter there.
    if (text == QLatin1String("+") || text == QLatin1String("="))
        return Command::largerText;
    if (text == QLatin1String("-") || text == QLatin1String("_") || text == QStringLiteral("\u2212"))
        return Command::smallerText;
    if (text == QLatin1String(" "))
        return Command::togglePlay;
    return std::nullopt;
}

void Playback::advance(double seconds)
{
    // Written as a negation so that NaN is refused along with zero and negative times.
    if (!(seconds > 0))
        return;
    // Idle time grows in every state, paused and finished included; apply() and beginDrag() reset
    // it.
    idle += seconds;
    if (state == PlaybackState::countingDown) {
        countdownLeft -= seconds;
        if (countdownLeft > 0)
            return;
        state = PlaybackState::playing;
        // The frame's time past the end of the countdown is read at once, so none is lost.
        scroll(-countdownLeft);
        return;
    }
    if (state == PlaybackState::playing)
        scroll(seconds);
}

void Playback::scroll(double seconds)
{
    if (dragging || !(seconds > 0))
        return;
    elapsed += seconds;
    // Pixels per word times words per second. An extent of 6000 with 300 words at 120 words per
    // minute gives 20 * 2 = 40 pixels per second. The lower bound of one word prevents a division
    // by zero.
    const double speed = extent > 0 ? extent / std::max(words, 1) * settings.wordsPerMinute / 60.0 : 0.0;
    const double remaining = extent - position;
    // A script with no extent has no speed and finishes on its first frame.
    if (speed <= 0 || remaining <= kEndSlack) {
        position = extent;
        state = PlaybackState::finished;
        return;
    }
    // Less than one and a half seconds of travel left: ease into the end.
    double factor = 1;
    // At 40 pixels per second easing begins 60 pixels before the end. With 15 left the factor is
    // sqrt(0.25) = 0.5, so the speed is 20. The floor of 0.2 keeps the text moving; otherwise the
    // last pixels would take ever longer.
    if (remaining < 1.5 * speed)
        factor = std::max(std::sqrt(remaining / (1.5 * speed)), 0.2);
    position = std::min(position + speed * factor * seconds, extent);
    if (extent - position <= kEndSlack) {
        position = extent;
        state = PlaybackState::finished;
    }
}

void Playback::start()
{
    if (settings.countdown) {
        state = PlaybackState::countingDown;
        countdownLeft = kCountdownSeconds;
    } else {
        state = PlaybackState::playing;
    }
}

void Playback::apply(Command command)
{
    idle = 0;
    switch (command) {
    case Command::togglePlay:
        switch (state) {
        case PlaybackState::ready:
            start();
            break;
        case PlaybackState::countingDown:
        case PlaybackState::playing:
            // Pausing gives up a running countdown: the next toggle goes straight to playing.
            state = PlaybackState::paused;
            break;
        case PlaybackState::paused:
            state = PlaybackState::playing;
            break;
        case PlaybackState::finished:
            // Playing a finished script starts it over from the top, with the countdown if that is
            // switched on.
            position = 0;
            elapsed = 0;
            dragging = false;
            resumeAfterDrag = false;
            start();
            break;
        }
        break;
    case Command::faster:
    case Command::slower:
        settings.wordsPerMinute =
            clampWordsPerMinute(settings.wordsPerMinute + (command == Command::faster ? 10 : -10));
        break;
    case Command::back:
    case Command::forward:
        // Moves by three lines: with a line step of 40 that is 120 pixels, held within the script.
        position = std::clamp(position + (command == Command::forward ? 3 : -3) * lineStep, 0.0,
                              std::max(extent, 0.0));
        // Stepping back from the end leaves the script paused, so it doesn't run off until the
        // user plays it.
        if (state == PlaybackState::finished && position < extent)
            state = PlaybackState::paused;
        break;
    case Command::largerText:
    case Command::smallerText:
        // Only the setting changes here. The extent and line step stay as they were until
        // setLayout() brings the new measurements.
        settings.textScale =
            normalizedTextScale(settings.textScale + (command == Command::largerText ? 0.1 : -0.1));
        break;
    case Command::restart:
        position = 0;
        elapsed = 0;
        // Goes back to ready and waits, unlike toggling a finished script, which starts at once.
        state = PlaybackState::ready;
        dragging = false;
        resumeAfterDrag = false;
        break;
    case Command::toggleMirror:
        settings.mirrored = !settings.mirrored;
        break;
    case Command::toggleCountdown:
        settings.countdown = !settings.countdown;
        break;
    // Changes no playback state; closing is left to the caller.
    case Command::close:
        break;
    }
}

void Playback::setLayout(double newExtent, double newLineStep)
{
    // Must be read before the extent changes, as it depends on the old one. At 500 of 2000 the
    // fraction is 0.25, so a new extent of 3000 puts the position at 750 and the reader keeps
    // their place.
    const double fraction = progress();
    extent = std::max(newExtent, 0.0);
    lineStep = std::max(newLineStep, 0.0);
    // A finished script is pinned to the new end, which keeps the state and position in agreement.
    position = state == PlaybackState::finished ? extent : extent * fraction;
}

void Playback::setPosition(double y)
{
    position = std::clamp(y, 0.0, std::max(extent, 0.0));
    // Reaching the end this way doesn't finish the script; scroll() or endDrag() does that.
    if (state == PlaybackState::finished && position < extent)
        state = PlaybackState::paused;
}

void Playback::beginDrag()
{
    idle = 0;
    // A second call must not get past here: the state is already paused by then, and the wish to
    // resume would be lost.
    if (dragging)
        return;
    dragging = true;
    if (state == PlaybackState::countingDown || state == PlaybackState::playing) {
        // A drag during the countdown also counts as playing, so releasing it resumes without the
        // remaining seconds.
        resumeAfterDrag = true;
        state = PlaybackState::paused;
    } else {
        resumeAfterDrag = false;
    }
}

void Playback::endDrag()
{
    // Restarting during a drag clears the flag, so the release that follows changes nothing.
    if (!dragging)
        return;
    dragging = false;
    // Released at the very end, the script is finished instead of playing on. One that wasn't
    // running before the drag keeps its state.
    if (resumeAfterDrag)
        state = position >= extent ? PlaybackState::finished : PlaybackState::playing;
    resumeAfterDrag = false;
}

double Playback::progress() const
{
    // Without an extent there is nothing to divide by, and progress counts as 0.
    return extent > 0 ? std::clamp(position / extent, 0.0, 1.0) : 0.0;
}

std::optional<int> Playback::countdownNumber() const
{
    if (state != PlaybackState::countingDown)
        return std::nullopt;
    // Rounded up, so 3 shows for the whole first second: 2.01 gives 3, 2.0 gives 2 and 0.4 gives
    // 1. Zero is never shown.
    return std::max(static_cast<int>(std::ceil(countdownLeft)), 1);
}

} // namespace velm::teleprompter
