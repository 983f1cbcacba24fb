/*
 * Holds the two JavaScript sources that Engine::create evaluates around the bundle. The prelude
 * changes the engine's globals in place, so it only helps if it runs before highlight.js uses
 * them. The glue evaluates to a function; called with the candidate ids and the sample length, it
 * returns a frozen object whose resolve, highlight and languages functions callGlue looks up by
 * name. Those names and the positions inside the returned arrays are a contract with engine.cpp,
 * so both sides must change together. The scripts share nothing but the global object.
 */
#include "editor/companions/highlight/engine.h"

namespace velm::highlight {

// Qt's JavaScript engine lacks globalThis in older releases, rejects the freezing of primitive
// values that highlight.js does, and its regular expressions know no Unicode property classes
// (\p{...}); the prelude supplies the first two and rewrites the classes to character ranges.
QString preludeScript()
{
    // rewrite() walks a pattern once, tracking whether it is inside brackets: there a class
    // becomes bare ranges, elsewhere it gets brackets of its own, so "\p{L}+" turns into
    // "[A-Z…]+". Ranges are written from the tables, [0x30, 0x39] as "0-9" and [0x5F] as "_", with
    // characters special inside brackets escaped. Other escapes are copied as two characters, so
    // "\[" opens no class, and a class name missing from the table stays as written. The sort
    // wrapper pairs each value with its index: equal values at 0 and 2 compare as -2, keeping
    // their order.
    return QStringLiteral(R"JS(
var globalThis = (function () { return this; })();
(function () {
    "use strict";
    var O = Object;
    var primitive = function (v) { return v === null || (typeof v !== "object" && typeof v !== "function"); };
    var answering = function (original, answer) {
        return function (v) { return primitive(v) ? answer : original.call(O, v); };
    };
    var passing = function (original) {
        return function (v) { return primitive(v) ? v : original.call(O, v); };
    };
    O.isFrozen = answering(O.isFrozen, true);
    O.isSealed = answering(O.isSealed, true);
    O.isExtensible = answering(O.isExtensible, false);
    O.freeze = passing(O.freeze);
    O.seal = passing(O.seal);
    O.preventExtensions = passing(O.preventExtensions);

    var letters = [[0x41, 0x5A], [0x61, 0x7A], [0xAA], [0xB5], [0xBA], [0xC0, 0xD6], [0xD8, 0xF6],
        [0xF8, 0x2C1], [0x2C6, 0x2D1], [0x2E0, 0x2E4], [0x370, 0x373], [0x376, 0x37D], [0x386, 0x3FF],
        [0x400, 0x481], [0x48A, 0x52F], [0x531, 0x556], [0x561, 0x587], [0x5D0, 0x5EA], [0x620, 0x64A],
        [0x671, 0x6D3], [0x904, 0x939], [0xE01, 0xE30], [0x1100, 0x11FF], [0x1E00, 0x1FFF],
        [0x2C00, 0x2DFF], [0x3041, 0x3096], [0x30A1, 0x30FA], [0x3400, 0x4DBF], [0x4E00, 0x9FFF],
        [0xA000, 0xA48C], [0xAC00, 0xD7A3], [0xF900, 0xFAFF]];
    var xidStart = letters.concat([[0x2160, 0x2188]]);
    var xidContinue = xidStart.concat([[0x30, 0x39], [0x5F], [0xB7], [0x300, 0x36F], [0x660, 0x669],
        [0x6F0, 0x6F9], [0x966, 0x96F], [0x203F], [0x2040]]);
    var punctuation = [[0x21, 0x23], [0x25, 0x2A], [0x2C, 0x2F], [0x3A], [0x3B], [0x3F], [0x40],
        [0x5B, 0x5D], [0x5F], [0x7B], [0x7D], [0xA1], [0xA7], [0xAB], [0xB6], [0xB7], [0xBB], [0xBF],
        [0x2010, 0x2027], [0x2030, 0x2043], [0x2045, 0x2051], [0x2053, 0x205E], [0x3001, 0x3003],
        [0x3008, 0x3011]];
    var symbols = [[0x24], [0x2B], [0x3C, 0x3E], [0x5E], [0x60], [0x7C], [0x7E], [0xA2, 0xA6], [0xA8],
        [0xA9], [0xAC], [0xAE, 0xB1], [0xB4], [0xB8], [0xD7], [0xF7], [0x2C2, 0x2C5], [0x2044], [0x2052],
        [0x20A0, 0x20C0], [0x2100, 0x214F], [0x2190, 0x23FF], [0x2500, 0x27BF], [0x2900, 0x2BFF]];
    var character = function (code) {
        var c = String.fromCharCode(code);
        return "\\]^-[".indexOf(c) >= 0 ? "\\" + c : c;
    };
    var written = function (ranges) {
        return ranges.map(function (r) {
            return r.length === 1 ? character(r[0]) : character(r[0]) + "-" + character(r[1]);
        }).join("");
    };
    var classes = {
        L: written(letters), XID_Start: written(xidStart), XID_Continue: written(xidContinue),
        P: written(punctuation), S: written(symbols)
    };
    var rewrite = function (pattern) {
        var out = "", inClass = false, i = 0;
        while (i < pattern.length) {
            var c = pattern.charAt(i);
            if (c === "\\") {
                if (pattern.substr(i, 3) === "\\p{") {
                    var end = pattern.indexOf("}", i + 3);
                    var name = end > i + 3 ? pattern.slice(i + 3, end) : "";
                    if (/^[A-Za-z_]+$/.test(name) && O.prototype.hasOwnProperty.call(classes, name)) {
                        out += inClass ? classes[name] : "[" + classes[name] + "]";
                        i = end + 1;
                        continue;
                    }
                }
                out += pattern.substr(i, 2);
                i += 2;
                continue;
            }
            if (c === "[" && !inClass)
                inClass = true;
            else if (c === "]" && inClass)
                inClass = false;
            out += c;
            i += 1;
        }
        return out;
    };
    // Qt 6.4's sort leaves an array untouched after an unshift, which is how highlight.js ranks
    // the languages of automatic detection; sorting a copy works. Ties keep their order, which
    // settles equal relevance in favour of the earlier candidate.
    var nativeSort = Array.prototype.sort;
    var stableSort = function sort(compare) {
        var keyed = Array.prototype.map.call(this, function (value, index) { return { value: value, index: index }; });
        var order = typeof compare === "function" ? compare : function (a, b) {
            var x = String(a), y = String(b);
            return x < y ? -1 : x > y ? 1 : 0;
        };
        nativeSort.call(keyed, function (a, b) { return order(a.value, b.value) || a.index - b.index; });
        for (var i = 0; i < keyed.length; ++i)
            this[i] = keyed[i].value;
        return this;
    };
    O.defineProperty(Array.prototype, "sort", { value: stableSort, writable: true, configurable: true });

    var NativeRegExp = globalThis.RegExp;
    var Replacement = function RegExp(pattern, flags) {
        if (typeof pattern === "string" && pattern.indexOf("\\p{") >= 0)
            pattern = rewrite(pattern);
        else if (pattern instanceof NativeRegExp && pattern.source.indexOf("\\p{") >= 0)
            pattern = rewrite(pattern.source);
        return flags !== undefined ? new NativeRegExp(pattern, flags) : new NativeRegExp(pattern);
    };
    Replacement.prototype = NativeRegExp.prototype;
    globalThis.RegExp = Replacement;
    var quiet = function () {};
    globalThis.console = { log: quiet, info: quiet, warn: quiet, error: quiet, debug: quiet, trace: quiet };
})();
)JS");
}

// Wraps highlight.js in the three calls the program makes. Grammars this engine can't compile
// are found once and left out, so they stay plain instead of failing every request.
QString glueScript()
{
    // usable() compiles a grammar by highlighting an empty string and remembers failures in
    // broken. resolve() maps an alias to its id through the shared language object. Code up to
    // sampleLength takes its HTML straight from detection. Longer code is detected on a sample,
    // then highlighted whole: with 2048, a last newline at 1500 gives 1500 units, but one at 900
    // is not past half, so the sample is cut at 2048. An answer of [null, id] means the language
    // is known but its grammar is unusable; [null, null] means nothing was detected.
    return QStringLiteral(R"JS(
(function (candidates, sampleLength) {
    "use strict";
    var hljs = globalThis.hljs;
    if (hljs === null || typeof hljs !== "object" || typeof hljs.highlight !== "function")
        return null;
    var quiet = function () {};
    globalThis.console = Object.freeze({ log: quiet, info: quiet, warn: quiet, error: quiet, debug: quiet, trace: quiet });
    delete globalThis.WebAssembly;
    hljs.configure({ classPrefix: "hljs-" });

    var idByLanguage = new Map();
    hljs.listLanguages().forEach(function (id) {
        var language = hljs.getLanguage(id);
        if (language)
            idByLanguage.set(language, id);
    });
    var broken = new Set();
    var usable = function (id) {
        if (broken.has(id))
            return false;
        try {
            hljs.highlight("", { language: id, ignoreIllegals: true });
            return true;
        } catch (e) {
            broken.add(id);
            return false;
        }
    };
    var subset = candidates.filter(function (id) {
        return idByLanguage.has(hljs.getLanguage(id)) && usable(id);
    });
    var text = function (value) { return typeof value === "string" ? value : null; };

    return Object.freeze({
        resolve: function (name) {
            if (typeof name !== "string" || name === "")
                return null;
            var id = idByLanguage.get(hljs.getLanguage(name));
            return typeof id === "string" ? id : null;
        },
        highlight: function (code, id) {
            if (typeof code !== "string")
                return null;
            if (typeof id !== "string") {
                if (code.length <= sampleLength) {
                    var found = hljs.highlightAuto(code, subset);
                    return [found.value, text(found.language)];
                }
                var cut = code.lastIndexOf("\n", sampleLength);
                var sample = cut > sampleLength / 2 ? code.slice(0, cut) : code.slice(0, sampleLength);
                var detected = text(hljs.highlightAuto(sample, subset).language);
                if (detected === null)
                    return [null, null];
                id = detected;
            }
            if (!usable(id))
                return [null, id];
            return [hljs.highlight(code, { language: id, ignoreIllegals: true }).value, id];
        },
        languages: function () {
            return hljs.listLanguages().map(function (id) {
                var language = hljs.getLanguage(id);
                var name = language && typeof language.name === "string" && language.name !== "" ? language.name : id;
                var aliases = language && Array.isArray(language.aliases)
                    ? language.aliases.filter(function (alias) { return typeof alias === "string"; })
                    : [];
                return [id, name, aliases];
            });
        }
    });
})
)JS");
}

} // namespace velm::highlight
