#pragma once

#include <QMap>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>

// The one HTML tokenizer of the program: every reader of HTML (import, paste, image scan, text
// extraction of attachments) sees a page as a flat stream of start tags, end tags and text.
// Comments, doctypes and elements whose content is never note text produce nothing.
namespace velm::html {

struct Token {
    enum class Kind { startTag = 0, endTag = 1, text = 2 };

    Kind kind = Kind::text;
    // Tag name with ASCII letters lower-cased; empty for text.
    QString name;
    // Start tags only: lower-cased attribute names to decoded values.
    QMap<QString, QString> attributes;
    bool selfClosing = false;
    // Text only: the characters with character references decoded, never empty.
    QString data;
};

// Reads one text at a time; belongs to one thread. Linear in the input: no step looks more than
// a fixed distance back or rescans what an earlier step consumed.
class Tokenizer {
public:
    // Starts over on html (surrogate pairs joined, lone surrogates become U+FFFD).
    void setInput(const QString &html);
    // The next token, or nothing once the input is used up.
    std::optional<Token> next();

private:
    QString readText();
    std::optional<Token> readTag();
    QString readTagName();
    std::pair<QString, QString> readAttribute();
    void readCharacterReference(bool inAttribute, QString &out);
    void skipMarkupDeclaration();
    void skipPast(char32_t codePoint);
    void skipElementContent(const QString &name);
    bool matchesTagAt(std::u32string_view pattern) const;

    bool atEnd() const { return position >= input.size(); }
    void skipWhiteSpace();

    std::u32string input;
    std::size_t position = 0;
};

// The character of a named reference (without "&" and ";", matched exactly), as a one-character
// string; nothing for a name the program does not know.
std::optional<QString> namedCharacter(const QString &name);

} // namespace velm::html
