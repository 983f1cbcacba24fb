/*
 * Supplies HTML fragments in the styles that different programs put on the clipboard, each paired
 * with the block description its import should give. The markup sits in constants at the top, and
 * clipboardFragments joins each with a name and an expected string in the notation of
 * describeBlocks. The two halves belong together: a change to a constant, to the import rules or
 * to the notation has to be followed in the expected string.
 */
#include "clipboard.h"

namespace {

// Lists here are plain paragraphs whose mso-list style carries the level, so the list must be
// rebuilt from the style. The visible marker sits in a span marked mso-list:Ignore and must not
// reach the text, yet its "1." is the only sign in this fragment that level 2 is numbered, giving
// "b1/o2". The line break inside "Until March" becomes a space, the fixed-width font becomes a
// code mark, and the large bold first line stays a paragraph.
const char *wordFragment =
    R"HTML(<html xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word" xmlns="http://www.w3.org/TR/REC-html40">
<head><meta http-equiv=Content-Type content="text/html; charset=utf-8"><meta name=Generator content="Microsoft Word 15">
<style><!--
 /* Style Definitions */
 p.MsoNormal, li.MsoNormal {margin:0cm; font-size:11.0pt; font-family:"Calibri",sans-serif;}
 @list l0:level1 {mso-level-number-format:bullet; mso-level-text:\F0B7;}
--></style></head>
<body lang=EN-GB style='tab-interval:36.0pt;word-wrap:break-word'>
<!--StartFragment-->
<p class=MsoNormal><b><span style='font-size:14.0pt;line-height:107%'>Meeting notes<o:p></o:p></span></b></p>
<p class=MsoListParagraphCxSpFirst style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]><span
style='font-family:Symbol;mso-fareast-font-family:Symbol;mso-bidi-font-family:Symbol'><span
style='mso-list:Ignore'>&middot;<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;
</span></span></span><![endif]>Budget <i>approved</i><o:p></o:p></p>
<p class=MsoListParagraphCxSpLast style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]><span
style='font-family:Symbol'><span style='mso-list:Ignore'>&middot;<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;
</span></span></span><![endif]>Hiring <span style='color:#C00000'>paused</span><o:p></o:p></p>
<p class=MsoListParagraph style='margin-left:72.0pt;text-indent:-18.0pt;mso-list:l0 level2 lfo1'><![if !supportLists]><span
style='mso-list:Ignore'>1.<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp; </span></span><![endif]>Until
March<o:p></o:p></p>
<p class=MsoNormal align=center style='text-align:center'>Next meeting: <span style='font-family:"Courier New"'>room 4</span><o:p></o:p></p>
<!--EndFragment-->
</body>
</html>)HTML";

// The whole fragment is wrapped in a b element with normal weight, which must not make everything
// bold: "Owner:" alone is bold, from its weight of 700. Black text and transparent backgrounds are
// defaults and leave no mark, while #1155cc and #ffff00 do, written in capitals. The link's own
// style says no underline, but the span inside it sets one, so the mark is expected. The p inside
// each li gives one block, not two.
const char *googleDocsFragment =
    R"HTML(<meta charset="utf-8"><b style="font-weight:normal;" id="docs-internal-guid-2f1e3c4d-7fff-8a9b-1c2d-3e4f5a6b7c8d"><h2 dir="ltr" style="line-height:1.38;margin-top:18pt;margin-bottom:6pt;"><span style="font-size:16pt;font-family:Arial,sans-serif;color:#000000;background-color:transparent;font-weight:400;font-style:normal;font-variant:normal;text-decoration:none;vertical-align:baseline;white-space:pre;white-space:pre-wrap;">Launch plan</span></h2><p dir="ltr" style="line-height:1.38;margin-top:0pt;margin-bottom:0pt;"><span style="font-size:11pt;font-family:Arial,sans-serif;color:#000000;background-color:transparent;font-weight:700;font-style:normal;text-decoration:none;vertical-align:baseline;white-space:pre;white-space:pre-wrap;">Owner:</span><span style="font-size:11pt;font-family:Arial,sans-serif;color:#000000;background-color:transparent;font-weight:400;font-style:normal;text-decoration:none;vertical-align:baseline;white-space:pre;white-space:pre-wrap;"> Ann, see </span><a href="https://docs.example.com/d/1" style="text-decoration:none;"><span style="font-size:11pt;font-family:Arial,sans-serif;color:#1155cc;background-color:transparent;font-weight:400;font-style:italic;text-decoration:underline;-webkit-text-decoration-skip:none;text-decoration-skip-ink:none;vertical-align:baseline;white-space:pre;white-space:pre-wrap;">the brief</span></a></p><ul style="margin-top:0;margin-bottom:0;padding-inline-start:48px;"><li dir="ltr" style="list-style-type:disc;font-size:11pt;font-family:Arial,sans-serif;color:#000000;background-color:transparent;font-weight:400;font-style:normal;text-decoration:none;vertical-align:baseline;white-space:pre;" aria-level="1"><p dir="ltr" style="line-height:1.38;margin-top:0pt;margin-bottom:0pt;" role="presentation"><span style="font-size:11pt;font-family:Arial,sans-serif;color:#000000;background-color:#ffff00;font-weight:400;font-style:normal;text-decoration:none;vertical-align:baseline;white-space:pre;white-space:pre-wrap;">Press kit</span></p></li><li dir="ltr" style="list-style-type:disc;font-size:11pt;font-family:Arial,sans-serif;color:#000000;background-color:transparent;font-weight:400;font-style:normal;text-decoration:none;vertical-align:baseline;white-space:pre;" aria-level="1"><p dir="ltr" style="line-height:1.38;margin-top:0pt;margin-bottom:0pt;" role="presentation"><span style="font-size:11pt;font-family:Arial,sans-serif;color:#000000;background-color:transparent;font-weight:400;font-style:normal;text-decoration:line-through;vertical-align:baseline;white-space:pre;white-space:pre-wrap;">Teaser video</span></p></li></ul></b>)HTML";

// The anchor icon and the copy button must leave nothing behind. The span inside pre brings no
// mark, but the line break there is kept, so the code reads as two lines. A checkbox turns its
// item into a task, and an empty checked attribute already means ticked. The alert box is known by
// its class alone and is expected as two plain paragraphs, not as a callout. The no-break space
// survives in the text.
const char *githubFragment =
    R"HTML(<div class="markdown-body entry-content container-lg" itemprop="text"><div class="markdown-heading" dir="auto"><h2 tabindex="-1" class="heading-element" dir="auto">Install</h2><a id="user-content-install" class="anchor" aria-label="Permalink: Install" href="#install"><svg class="octicon octicon-link" viewBox="0 0 16 16" version="1.1" width="16" height="16" aria-hidden="true"><path d="m7.775 3.275 1.25-1.25a3.5 3.5 0 1 1 4.95 4.95"></path></svg></a></div>
<div class="highlight highlight-source-shell notranslate position-relative overflow-auto" dir="auto"><pre>npm install velm
npm <span class="pl-c1">test</span></pre><div class="zeroclipboard-container"><clipboard-copy aria-label="Copy" class="ClipboardButton btn" data-copy-feedback="Copied!" tabindex="0" role="button"><svg aria-hidden="true" height="16" viewBox="0 0 16 16" width="16" class="octicon"><path d="M0 6.75C0 5.784"></path></svg></clipboard-copy></div></div>
<ul class="contains-task-list">
<li class="task-list-item"><input type="checkbox" id="" disabled="" class="task-list-item-checkbox" checked=""> Write the <code>README</code></li>
<li class="task-list-item"><input type="checkbox" id="" disabled="" class="task-list-item-checkbox"> Publish to <a href="https://www.npmjs.com/" rel="nofollow">npm</a></li>
</ul>
<div class="markdown-alert markdown-alert-note" dir="auto"><p class="markdown-alert-title" dir="auto">Note</p><p dir="auto">Needs Node&nbsp;18.</p></div>
</div>)HTML";

// Links with a relative or fragment-only target lose the link and keep their text, because they
// lead nowhere outside the page. The span with display:none disappears, but the edit link beside
// the heading is visible text and becomes a paragraph of its own. In the expected string, "[edit]"
// and the inner "[1]" are therefore literal brackets, not marks. Term and definition of the dl
// become ordinary paragraphs.
const char *wikipediaFragment =
    R"HTML(<p><b>Velmora</b> is a <a href="/wiki/Note-taking" title="Note-taking">note-taking</a> application for <a href="/wiki/Microsoft_Windows" class="mw-redirect" title="Microsoft Windows">Windows</a>.<sup id="cite_ref-1" class="reference"><a href="#cite_note-1"><span class="cite-bracket">&#91;</span>1<span class="cite-bracket">&#93;</span></a></sup> It was first released in 2021<span class="noprint" style="display:none"> (edit)</span>.</p>
<div class="mw-heading mw-heading2"><h2 id="History">History</h2><span class="mw-editsection"><span class="mw-editsection-bracket">[</span><a href="/w/index.php?title=Velmora&amp;action=edit&amp;section=1" title="Edit section: History"><span>edit</span></a><span class="mw-editsection-bracket">]</span></span></div>
<dl><dt>Origin</dt><dd>A <i>fork</i> of an older editor.</dd></dl>)HTML";

// A div that holds just a br counts as an empty paragraph, written "p", and so does the br between
// the message and the quoted part. The br at the end of the "wrote:" line adds nothing. The outer
// div shares its class with the blockquote, yet only the blockquote makes a quote, so the "wrote:"
// line stays outside q1. Inside the quote a br between two texts is a hard break, and &amp; in the
// address is decoded.
const char *gmailFragment =
    R"HTML(<div dir="ltr">Hi Ann,<div><br></div><div>See <a href="https://docs.example.com/x?a=1&amp;b=2">the doc</a>.</div><div><br></div><div>Thanks,</div><div>Bo</div></div><br><div class="gmail_quote"><div dir="ltr" class="gmail_attr">On Mon, 4 Mar 2024 at 09:12, Ann &lt;<a href="mailto:ann@example.com">ann@example.com</a>&gt; wrote:<br></div><blockquote class="gmail_quote" style="margin:0px 0px 0px 0.8ex;border-left:1px solid rgb(204,204,204);padding-left:1ex"><div dir="ltr">Can you send it?<br>A.</div></blockquote></div>)HTML";

// The language comes from the class names and is expected as cpp, while the colouring spans inside
// the code leave no marks. The line break before the closing code tag is dropped. In the expected
// string "; ;" is therefore the statement's own semicolon followed by the separator between
// blocks. White space between the tags makes no blocks.
const char *stackOverflowFragment = R"HTML(<div class="s-prose js-post-body" itemprop="text">
<p>Use <code>std::move</code>:</p>
<pre class="lang-cpp s-code-block"><code class="hljs language-cpp"><span class="hljs-keyword">auto</span> b = std::<span class="hljs-built_in">move</span>(a);
</code></pre>
<blockquote>
<p><strong>Note:</strong> <em>a</em> is left valid but undefined.</p>
</blockquote>
</div>)HTML";

// Covers the containers in one go, with the data attributes giving task state, tone and language.
// The numbers run on across kinds: t1, b2, c3, g4, o5. The nested list sits inside the second
// task, hence "t1/b2". A details element without open is closed, and its summary and body share
// g4. The mark element names no colour, so the expected #FEF08A is the default. The list keeps
// start 3 and type i as "o5(3)[i]".
const char *velmoraFragment =
    R"HTML(<meta charset="utf-8"><h1 style="text-align: right">Trip</h1><ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>Book <mark>train</mark></p></li><li data-type="taskItem" data-checked="false"><p>Pack</p><ul><li><p>socks</p></li></ul></li></ul><aside data-type="callout" data-tone="success"><p>All set</p></aside><details><summary>Packing list</summary><p>Shoes, <s>tent</s></p></details><ol start="3" type="i"><li><p>third</p></li></ol><pre data-language="json"><code>{"a": 1}</code></pre><hr>)HTML";

// A complete page rather than a fragment: the doctype, the empty title, the style sheet and the
// link colours on the body must give no blocks. Font face and size leave no mark, but the color
// attribute of the inner font element does, in capitals. The pre element has no known language, so
// it shows "code(-)", and its line break is kept.
const char *writerFragment = R"HTML(<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">
<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"/><title></title><meta name="generator" content="LibreOffice 7.4.7.2 (Linux)"/><style type="text/css">p { line-height: 115%; margin-bottom: 0.25cm; background: transparent }</style></head>
<body lang="en-GB" link="#000080" vlink="#800000" dir="ltr"><p style="line-height: 100%; margin-bottom: 0cm"><font face="Liberation Serif, serif"><font size="3" style="font-size: 12pt"><u>Under</u> and <font color="#c9211e">red</font></font></font></p>
<h1 class="western">Title</h1>
<p align="center" style="line-height: 100%; margin-bottom: 0cm">Centered</p>
<pre class="western">x = 1
y = 2</pre>
<p style="line-height: 100%; margin-bottom: 0cm">H<sub>2</sub>O and E=mc<sup>2</sup></p>
</body></html>)HTML";

} // namespace

// Each entry holds a name to tell the cases apart, the HTML and the expected description, in that
// order. The list is built anew on each call, so a caller may change its copy.
QList<ClipboardFragment> clipboardFragments()
{
    // The expected strings are cut into pieces that the compiler joins without adding anything,
    // sometimes in the middle of a word or an address. A space at the end of a piece is thus part
    // of the expected text, and moving a cut must neither lose nor double one. Separators are
    // written out as " ; " between blocks.
    return {
        {"word", QString::fromUtf8(wordFragment),
         QStringLiteral(
             "p:[bold|Meeting notes] ; b1 p:Budget [italic|approved] ; b1 p:Hiring "
             "[textColor=#C00000|paused] ; b1/o2 p:Until March ; p@center:Next meeting: [code|room 4]")},
        {"google docs", QString::fromUtf8(googleDocsFragment),
         QStringLiteral(
             "h2:Launch plan ; p:[bold|Owner:] Ann, see [italic,underline,link=https://docs.example.com/"
             "d/1,textColor=#1155CC|the brief] ; b1 p:[highlight=#FFFF00|Press kit] ; b1 p:[strike|Teaser "
             "video]")},
        {"github", QString::fromUtf8(githubFragment),
         QStringLiteral(
             "h2:Install ; code(-):npm install velm\nnpm test ; t1 [x]p:Write the [code|README] ; t1 "
             "p:Publish to [link=https://www.npmjs.com/|npm] ; p:Note ; p:Needs Node\u00a018.")},
        {"wikipedia", QString::fromUtf8(wikipediaFragment),
         QStringLiteral(
             "p:[bold|Velmora] is a note-taking application for Windows.[superscript|[1]] It was first "
             "released in 2021. ; h2:History ; p:[edit] ; p:Origin ; p:A [italic|fork] of an older "
             "editor.")},
        {"gmail", QString::fromUtf8(gmailFragment),
         QStringLiteral(
             "p:Hi Ann, ; p ; p:See [link=https://docs.example.com/x?a=1&b=2|the doc]. ; p ; p:Thanks, "
             "; p:Bo ; p ; p:On Mon, 4 Mar 2024 at 09:12, Ann <[link=mailto:ann@example.com|ann@example."
             "com]> wrote: ; q1 p:Can you send it?<br>A.")},
        {"stack overflow", QString::fromUtf8(stackOverflowFragment),
         QStringLiteral(
             "p:Use [code|std::move]: ; code(cpp):auto b = std::move(a); ; q1 p:[bold|Note:] [italic|a] is "
             "left valid but undefined.")},
        {"own program", QString::fromUtf8(velmoraFragment),
         QStringLiteral(
             "h1@right:Trip ; t1 [x]p:Book [highlight=#FEF08A|train] ; t1 p:Pack ; t1/b2 p:socks ; "
             "c3(success) p:All set ; g4(closed) p:Packing list ; g4(closed) p:Shoes, [strike|tent] ; "
             "o5(3)[i] p:third ; code(json):{\"a\": 1} ; horizontalRule")},
        {"writer", QString::fromUtf8(writerFragment),
         QStringLiteral("p:[underline|Under] and [textColor=#C9211E|red] ; h1:Title ; p@center:Centered ; "
                        "code(-):x = 1\ny = 2 ; p:H[subscript|2]O and E=mc[superscript|2]")},
    };
}
