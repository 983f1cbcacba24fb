// Feeds arbitrary text to the HTML tokenizer and to the visible-text extraction built on it. A
// crash, a sanitizer report, a hang (libFuzzer's -timeout) or a token that breaks the stream's
// promises (empty text, nameless tags, more than 64 attributes) is a finding.
//
//   cmake -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON
//   cmake --build build/fuzz --target fuzz_htmltokenizer
//   build/fuzz/tests/fuzz/fuzz_htmltokenizer -max_total_time=300 -timeout=5 corpus/

#include "importing/html/tokenizer.h"
#include "transfer/files/filekinds.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    velm::html::Tokenizer tokenizer;
    tokenizer.setInput(html);
    qsizetype tokens = 0;
    while (const std::optional<velm::html::Token> token = tokenizer.next()) {
        ++tokens;
        switch (token->kind) {
        case velm::html::Token::Kind::text:
            if (token->data.isEmpty() || !token->name.isEmpty() || !token->attributes.isEmpty())
                std::abort();
            break;
        case velm::html::Token::Kind::startTag:
        case velm::html::Token::Kind::endTag:
            if (token->name.isEmpty() || token->attributes.size() > 64)
                std::abort();
            for (const QString &name : token->attributes.keys()) {
                if (name.isEmpty())
                    std::abort();
            }
            break;
        }
        // Every token consumes at least one code point.
        if (tokens > html.size() + 1)
            std::abort();
    }
    const QString text = velm::files::htmlText(html, 1000);
    if (text.size() > 1000)
        std::abort();
    return 0;
}
