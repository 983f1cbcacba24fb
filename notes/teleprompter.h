#pragma once

// The teleprompter's model, without widgets: the script read from a note, its word count, the
// reader's four settings, and the playback that counts down, scrolls at the chosen speed, slows to
// a stop at the end and follows the reader's commands.

#include "document/blocks.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QSettings;

namespace velm::doc {
struct Node;
}

namespace velm::teleprompter {

struct TextRun {
    // May hold line feeds, from hard breaks and code blocks.
    QString text;
    bool bold = false;
    bool italic = false;

    friend bool operator==(const TextRun &, const TextRun &) = default;
};

// An item is a paragraph that carries a label.
enum class ParagraphKind { heading = 0, paragraph = 1, item = 2 };

struct Paragraph {
    ParagraphKind kind = ParagraphKind::paragraph;
    int headingLevel = 0;
    // "•" or a number with a full stop ("3.").
    std::optional<QString> label;
    int depth = 0;
    // Inside a blockquote or a callout.
    bool quoted = false;
    // Never empty.
    std::vector<TextRun> runs;

    friend bool operator==(const Paragraph &, const Paragraph &) = default;
};

struct Script {
    std::vector<Paragraph> paragraphs;
};

// The current title of a live task, or nothing. May be empty, which leaves every task out.
using TaskTitleLookup = std::function<std::optional<QString>(const QString &taskId)>;

struct Settings {
    int wordsPerMinute = 140; // 60 to 250
    double textScale = 1.0;   // 0.5 to 2.0 in steps of 0.1
    bool mirrored = false;
    bool countdown = true;
};

enum class PlaybackState { ready = 0, countingDown = 1, playing = 2, paused = 3, finished = 4 };

enum class Command {
    togglePlay = 0,
    faster = 1,
    slower = 2,
    back = 3,
    forward = 4,
    largerText = 5,
    smallerText = 6,
    restart = 7,
    toggleMirror = 8,
    toggleCountdown = 9,
    close = 10, // carried out by the window
};

// text stands for any other key, judged by the text it types.
enum class KeyKind {
    space = 0,
    up = 1,
    down = 2,
    left = 3,
    right = 4,
    pageUp = 5,
    pageDown = 6,
    escape = 7,
    text = 8
};

// Nothing for a Paper Note; otherwise the script, which may hold no paragraph.
std::optional<Script> scriptFor(const doc::Node &document, const TaskTitleLookup &lookup);
Script buildScript(const std::vector<blocks::Block> &blocks, const TaskTitleLookup &lookup);
// Nothing when no readable text is left.
std::optional<std::vector<TextRun>> textRuns(const QList<blocks::Run> &runs);
int wordCount(const Script &script);
// Why the teleprompter has nothing to show.
QString emptyScriptText(bool nothingToRead);

Settings loadSettings(QSettings &settings);
void saveSettings(const Settings &values, QSettings &settings);
double normalizedTextScale(double scale);
// The pixel size of body text for a window of that width.
double baseTextSize(double width, double textScale);
// 7:05 below an hour, 1:02:09 from an hour on.
QString formatDuration(double seconds);
std::optional<Command> commandForKey(KeyKind kind, const QString &text);

// Lengths are pixels of the laid-out script, times seconds.
struct Playback {
    Settings settings;
    int words = 0;
    PlaybackState state = PlaybackState::ready;
    double countdownLeft = 0;
    // How far the script has moved up; 0 puts its top at the reading line.
    double position = 0;
    // Where the script is done.
    double extent = 0;
    // One line of body text, the unit of keyboard and wheel moves.
    double lineStep = 0;
    // Reading time, counted only while the text moves by itself.
    double elapsed = 0;
    // Time since the reader last did something.
    double idle = 0;
    bool dragging = false;
    bool resumeAfterDrag = false;

    void advance(double seconds);
    void apply(Command command);
    // The reading place, as a fraction of the extent, survives a new layout.
    void setLayout(double newExtent, double newLineStep);
    void setPosition(double y);
    void beginDrag();
    void endDrag();
    double progress() const;
    // 3, 2, 1 while counting down.
    std::optional<int> countdownNumber() const;

private:
    void scroll(double seconds);
    void start();
};

} // namespace velm::teleprompter
