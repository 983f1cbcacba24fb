#pragma once

// The check of the strict readers that sealed notes use on what other devices send, shared by the
// libFuzzer target and the unit test that replays its corpus under the sanitizers: the UTF-8
// check, the JSON scanner with its member and element readers, string decoding and whole numbers.
// A sanitizer report (a read past the input, a stack overflow), or any exception but the readers'
// own "malformed", is a finding; so is a decoded string that the canonical writer does not give
// back.

#include "sealing/sealednoteerror.h"
#include "sealing/sealingtext.h"

#include <QByteArray>
#include <QString>

namespace velm::testing::sealingjsonfuzz {

using velm::seal::json::Span;

// A broken rule, by the line of this file that found it.
struct Finding {
    int line = 0;
};

// Each reader either answers or throws malformed.
template <typename Call> void strictly(Call &&call)
{
    try {
        call();
    } catch (const velm::seal::SealedNoteError &error) {
        if (error.kind() != velm::seal::SealedNoteError::Malformed)
            throw Finding{__LINE__};
    }
}

inline bool hasUnpairedSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

inline void readString(const QByteArray &bytes, Span span)
{
    strictly([&] {
        const QString text = velm::seal::json::decodeString(bytes, span);
        if (hasUnpairedSurrogate(text))
            return;
        const QByteArray written = velm::seal::json::writeString(text);
        if (velm::seal::json::decodeString(written, {0, written.size()}) != text)
            throw Finding{__LINE__};
    });
}

// Reads every part of a value the scanner accepted, depth first; the scanner caps the depth.
inline void walk(const QByteArray &bytes, Span span)
{
    const char first = bytes[span.begin];
    if (first == '[') {
        strictly([&] {
            for (const Span element : velm::seal::json::arrayElements(bytes, span)) {
                if (element.begin < span.begin || element.end > span.end || element.begin >= element.end)
                    throw Finding{__LINE__};
                walk(bytes, element);
            }
        });
    } else if (first == '{') {
        strictly([&] { velm::seal::json::objectMembers(bytes, span, {}); });
    } else if (first == '"') {
        readString(bytes, span);
    } else {
        strictly([&] { velm::seal::json::parseInteger(bytes, span); });
    }
}


// Empty when the readers kept their rules on these bytes, else what broke.
inline QString check(const QByteArray &bytes)
{
    try {
        strictly([&] {
            if (velm::seal::checkUtf8(bytes) != bytes)
                throw Finding{__LINE__};
        });
        readString(bytes, {0, bytes.size()});
        strictly([&] { velm::seal::json::parseInteger(bytes, {0, bytes.size()}); });
        strictly([&] { velm::seal::json::scanValue(bytes, 0); });
        strictly([&] {
            const Span span = velm::seal::json::valueSpan(bytes);
            if (span.begin < 0 || span.end > bytes.size() || span.begin >= span.end)
                throw Finding{__LINE__};
            walk(bytes, span);
        });
    } catch (const Finding &finding) {
        return QStringLiteral("rule broken at sealingjsoncheck.h:%1").arg(finding.line);
    } catch (const std::exception &error) {
        return QStringLiteral("unexpected exception: %1").arg(QString::fromUtf8(error.what()));
    } catch (...) {
        return QStringLiteral("unexpected exception");
    }
    return {};
}

} // namespace velm::testing::sealingjsonfuzz
