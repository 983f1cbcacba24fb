#pragma once

#include "document/blockconversion.h"
#include "document/blocks.h"

#include <QString>

// Pasted plain text that reads as Markdown is pasted as formatted blocks.
namespace velm::markdown {

// The blocks of pasted Markdown (headings at most level 4), tidied for insertion.
velm::blocks::BlockList pasteBlocks(const QString &text, const velm::blocks::ToDocumentOptions &options);

// Whether the first 400 non-empty lines read as Markdown rather than as plain text or program code.
bool looksLikeMarkdown(const QString &text);

// A line that looks like program code: ends in ";", "{" or "}", a call ending in ":", or a
// keyword such as "def " or "#include" at its start.
bool isCodeLine(const QString &line);

// A line holding "[text](" followed by an http, https or mailto address.
bool hasWebLink(const QString &line);

} // namespace velm::markdown
