#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// Small text helpers shared by the importers, exporters, records and engines. All are pure
// functions and safe from any thread. Grapheme clusters are those Qt's boundary finder reports.
namespace velm::text {

// Removes spaces (tab, U+0020, U+00A0, U+1680, U+2000-U+200B, U+202F, U+205F, U+3000) from both
// ends; with lineBreaksToo also U+000A-U+000D, U+0085, U+2028 and U+2029.
QString trimSpaces(const QString &text, bool lineBreaksToo);

// Number of grapheme clusters; 0 for the empty text. Every limit counted in clusters uses it.
qint64 graphemeCount(const QString &text);

// Imported text made uniform: CR LF and CR become LF, NEXT LINE becomes LINE SEPARATOR,
// PARAGRAPH SEPARATOR becomes LF, other control characters, U+FEFF and U+FFFC are dropped.
QString cleanImportedText(const QString &text);

// One entry per grapheme cluster.
QStringList graphemes(const QString &text);

// The same clusters as views into text, which must outlive them: no string per cluster.
QList<QStringView> graphemeViews(QStringView text);

// The same, written into parts (cleared first) so that a caller splitting line after line keeps
// one buffer instead of allocating one per line.
void graphemeViews(QStringView text, QList<QStringView> &parts);

// The first count grapheme clusters (never cutting inside one); empty for a count of 0 or less.
QString truncateGraphemes(const QString &text, qint64 count);

// The first code point (a surrogate pair combined); 0 for an empty view.
char32_t firstCodePoint(QStringView text);

// Tab, ZERO WIDTH SPACE or a space separator (category Zs). Line breaks are not blank.
bool isBlankChar(char32_t codePoint);

// The text without blank characters at either end; trimming stops at any unit from U+D800 up.
QString trimBlank(QStringView text);
// The same; with nothing to trim, text is handed back as it is, sharing its characters.
QString trimBlank(const QString &text);

// The text without surrogate units that have no partner; a pair stays whole. Other code treats a
// lone surrogate differently (SQLite pairs it with the next unit, UTF-8 makes it "?"), so text
// from outside loses them before it goes anywhere.
QString withoutLoneSurrogates(QStringView text);

// The text without units below U+0020, without U+007F and without lone surrogates.
QString withoutControls(QStringView text);

// At most units UTF-16 units from the start, one fewer where the cut would split a surrogate pair.
QString leftWhole(QStringView text, qsizetype units);

// The leading run of code points that are numbers in Unicode's sense (Nd, Nl, No).
QString leadingDigits(QStringView text);

// Splits at one UTF-16 unit. limit 0: the whole text as one part; below 0: every non-empty
// stretch; n above 0: n non-empty parts cut at separators, then the rest after the n-th part's
// separator as one more part, unsplit.
QStringList splitOn(QStringView text, QChar separator, qint64 limit);

// Whether the text holds a surrogate code unit without its partner. Such a unit has no UTF-8
// form, so the text would change on its way through storage.
bool hasLoneSurrogate(QStringView text);

// The text with every lone surrogate replaced by U+FFFD REPLACEMENT CHARACTER.
QString replaceLoneSurrogates(const QString &text);

// Optional sign and ASCII digits only, within the signed 64-bit range.
std::optional<qint64> parseInt64(QStringView text);

// Strict ASCII number: optional sign, then a decimal number (fixed or scientific) or "0x" and a
// hexadecimal floating-point number, read whole; inf and nan words are numbers. Out of range
// gives infinity, or 0 when the exponent is negative.
std::optional<double> parseNumber(QStringView text);

} // namespace velm::text
