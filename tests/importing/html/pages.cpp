/*
 * Holds whole HTML documents as raw string literals and hands them out as name and text pairs.
 * Each literal sits in the unnamed namespace and is reached through samplePages(), which turns its
 * bytes into a QString on every call. In the raw form quotes, backslashes and line ends reach the
 * reader exactly as typed, up to the closing delimiter, so there is no C++ escaping to undo. The
 * irregular markup is the test input itself: reindenting it, closing a tag or quoting an attribute
 * changes what is being tested.
 */
#include "pages.h"

namespace {

// Well-formed page whose difficulty lies in the raw text. The head script contains "innerWidth <
// 700 && document", which must be read neither as a tag nor as an entity, because script content
// ends only at its end tag. The right single quote is written as a named, a decimal and a
// hexadecimal reference, and all three give U+2019. One link has a bare "&body=Hi" and another an
// escaped "&amp;sort=new"; by HTML's rules both yield a plain ampersand.
const char *blogArticle = R"HTML(<!DOCTYPE html>
<html lang="en-GB" class="no-js">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>Sourdough at altitude &mdash; Notes from the Hills</title>
  <link rel="stylesheet" href="/assets/main.css?v=3&amp;t=1712">
  <script async src="https://www.googletagmanager.com/gtag/js?id=G-XYZ"></script>
  <script>
    window.dataLayer = window.dataLayer || [];
    function gtag(){dataLayer.push(arguments);}
    if (window.innerWidth < 700 && document.cookie.indexOf("seen=1") < 0) { gtag('event', 'narrow'); }
  </script>
  <style>
    body > header a:hover { color: #c33; }
    .post p:first-child::first-letter { font-size: 2em; }
  </style>
</head>
<body class="post-template">
<!-- Site header -->
<header class="site-header">
  <nav aria-label="Main"><ul>
    <li><a href="/" class="active">Home</a></li>
    <li><a href="/archive/">Archive</a></li>
    <li><a href="/about/" title="About me &amp; this blog">About</a></li>
  </ul></nav>
</header>
<main id="content">
<article class="post">
  <h1 class="post-title">Sourdough at altitude</h1>
  <p class="meta">Posted on <time datetime="2024-03-02">2 March 2024</time> by <a href="/author/ann">Ann</a> &middot; 6&nbsp;min read</p>
  <p>Baking bread at 2,000&nbsp;m is <em>different</em>. Water boils at about 93&deg;C, dough rises faster,
  and the crust sets before the crumb is done. Here&rsquo;s what I changed &ndash; and what didn&#8217;t work.</p>
  <h2 id="hydration">1. Hydration</h2>
  <p>I went from 70&nbsp;% to 75&nbsp;%. Use the ratio <code>water / flour &times; 100</code>; for 500&nbsp;g flour that&#x2019;s 375&nbsp;g water.</p>
  <figure>
    <img src="/images/crumb.jpg" alt="Open crumb of a sourdough loaf" width="800" height="533" loading="lazy">
    <figcaption>The crumb after the third try &copy; Ann</figcaption>
  </figure>
  <h2 id="timing">2. Timing</h2>
  <ol>
    <li>Autolyse: 45 min</li>
    <li>Bulk: 3&frac12; h at 24&deg;C<br>(check every 30 min)</li>
    <li>Proof: overnight &rarr; bake cold</li>
  </ol>
  <blockquote><p>&ldquo;Bread is a living thing.&rdquo; &mdash; my grandmother</p></blockquote>
  <p>Questions? <a href="mailto:ann@example.org?subject=Bread&body=Hi">Mail me</a> or see the <a href="/search?q=altitude&amp;sort=new">other posts</a>.</p>
</article>
</main>
<footer><p>&copy; 2024 Ann &bull; <a href="/rss.xml">RSS</a></p></footer>
<script type="text/javascript">
  document.documentElement.className = document.documentElement.className.replace("no-js", "js");
  var links = document.querySelectorAll("a[href^='http']"); for (var i = 0; i < links.length; i++) { links[i].rel = "noopener"; }
</script>
</body>
</html>
)HTML";

// Relies on HTML's optional end tags and unquoted attributes. A new td or tr closes the open cell,
// so the row starting with "Greens" has three cells without one end tag. In "href=/>" the slash
// belongs to the value and does not close the element. The "a<b." in the note opens a tag whose
// name runs on through the next "<", so the paragraph's own end tag is swallowed and the paragraph
// ends at the following div. Inside textarea the b tags are text, not elements.
const char *newsPage = R"HTML(<!doctype html>
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />
<title>City council approves new tram line | The Daily Post</title>
<!--[if lt IE 9]><script src="/js/html5shiv.js"></script><![endif]-->
<noscript><link rel="stylesheet" href="/css/noscript.css"></noscript>
</head>
<body>
<div id=wrapper class=page-news data-section=local>
  <div class="breadcrumbs"><a href=/>Home</a> &rsaquo; <a href=/local>Local</a> &rsaquo; Transport</div>
  <div class="article-body">
    <h1>City council approves new tram line</h1>
    <div class="byline">By <strong>J. M&uuml;ller</strong> &amp; <strong>S. O&#39;Brien</strong> | Updated 14:05</div>
    <iframe src="https://player.example.com/embed/123" width="560" height="315" frameborder="0" allowfullscreen></iframe>
    <p>The &euro;420m project will link the station to the university in under 12 minutes. Councillors voted 31&ndash;9.</p>
    <p>&quot;It&apos;s the biggest investment in a generation,&quot; said the mayor.</p>
    <table class="results" border=1 cellpadding=4>
      <caption>Vote by party</caption>
      <thead><tr><th>Party<th>For<th>Against</tr></thead>
      <tbody>
      <tr><td>Greens<td align=right>12<td align=right>0
      <tr><td>Social Democrats<td align=right>11<td align=right>2
      <tr><td>Conservatives<td align=right>8<td align=right>7
      </tbody>
    </table>
    <p class=note>Costs in 2024 prices; 1 &lt; 2 &gt; 0 is not a formula &amp; neither is a<b.</p>
    <div class="ad-slot" id="ad-300x250"><script>googletag.cmd.push(function() { googletag.display('ad-300x250'); });</script></div>
    <p>Related: <a href="/2023/05/bus-lanes.html" target=_blank rel="noopener noreferrer">Bus lanes one year on</a></p>
  </div>
  <form action="/newsletter" method=post class=signup>
    <label for=email>Get the morning briefing</label>
    <input type=email id=email name=email placeholder="you@example.com" required>
    <input type=checkbox name=terms checked disabled> <span>I agree</span>
    <textarea name="comment" rows=3>Your <b>comment</b> here</textarea>
    <button type=submit>Sign up</button>
  </form>
</div>
<div class="cookie-banner" hidden>We use cookies. <a href="/privacy">Learn more</a>.</div>
</body>
</html>
)HTML";

// Mixes foreign content into the body. The second icon has an svg inside an svg, so a reader that
// skips to the first closing tag would leave the outer one half read; nesting has to be counted.
// In HTML content both the php instruction and the CDATA section are bogus comments that end at
// the first ">". For the CDATA line that is the one after "raw", which leaves " text ]]>" as
// visible text.
const char *recipeWithIcons = R"HTML(<!DOCTYPE html>
<html lang="de">
<head><meta charset="utf-8"><title>Apfelstrudel</title>
<style type="text/css">.icon{width:1em;height:1em}</style>
</head>
<body>
<h1>Apfelstrudel <small>(f&uuml;r 6 Personen)</small></h1>
<p class="rating"><svg class="icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 2l3 7h7l-5.5 4 2 7L12 16l-6.5 4 2-7L2 9h7z"/></svg>
<svg class="icon" viewBox="0 0 24 24"><g fill="none" stroke="currentColor"><svg x="2"><circle cx="5" cy="5" r="4"/></svg><path d="M1 1L23 23"/></g></svg> 4,8 von 5</p>
<h2>Zutaten</h2>
<ul class="ingredients">
  <li>250&nbsp;g Mehl</li>
  <li>1 Prise Salz &amp; 1&nbsp;EL &Ouml;l</li>
  <li>1&nbsp;kg &Auml;pfel (z.&nbsp;B. Boskop)</li>
  <li>80&nbsp;g Zucker, &frac12; TL Zimt</li>
</ul>
<h2>Zubereitung</h2>
<p>Teig kneten, bis er glatt ist &ndash; mindestens 10&nbsp;Minuten.<br/>
Dann 30&nbsp;Minuten ruhen lassen.</p>
<p>Temperatur: 180&#176;C Umluft, Backzeit &asymp; 40&nbsp;min.</p>
<math display="block"><mi>x</mi><mo>=</mo><mfrac><mn>1</mn><mn>2</mn></mfrac></math>
<p>Formel oben: die H&auml;lfte.</p>
<template id="row"><tr><td class="name"></td><td class="amount"></td></tr></template>
<object data="/video/strudel.swf" type="application/x-shockwave-flash"><param name="quality" value="high"><p>Kein Flash.</p></object>
<p>Guten Appetit! &hearts;</p>
<?php echo "server side"; ?>
<![CDATA[ raw > text ]]>
</body>
</html>
)HTML";

// A bare fragment without html or body, full of near-tags. "3 < 5" stays text because a space
// follows the sign, while "x<y" starts a tag named y that runs to the next ">" and takes the
// closing div with it. References differ by place: "&copy=1" in an attribute stays literal because
// "=" follows, but "&copy 2009" in text becomes the sign, and "&notit;" becomes the not sign plus
// "it;". "<!--->" is already a complete comment, so the x after it is text.
const char *forumPost = R"HTML(<div class="post" id="p1234">
<div class="author"><img src="/avatars/42.png" alt=""> <b>old_timer</b> wrote:</div>
<div class="quote"><div class="quote-head">Quote:</div>I think 3 < 5 and 7 > 2, right? Also x<y and a <= b.</div>
<p>Yes. See <a href="http://example.com/viewtopic.php?t=77&start=20&amp;sid=abc&copy=1&reg">this thread</a> and
<a href='http://example.com/?a=1&lang=en&para;=x'>that one</a>. &copy 2009 &reg old_timer &notit;</p>
<P ALIGN="CENTER"><FONT FACE="Verdana, Arial" SIZE=2 COLOR=#333333>Signature text</FONT></P>
<p>Unclosed <b>bold <i>and italic</p>
<p>Empty end tag: </> and </ 3> and </!bogus> stay out.</p>
<br/ ><br /><br/>
<input value="a&quot;b&#x27;c" data-x='say "hi"' data-y=unquoted&amp;more>
<p>Numbers: &#169; &#x263A; &#128512; &#x1F600; &#8364;</p>
<!-- edited by moderator -- reason: spam --><p>after comment</p>
<!----><p>empty comment</p><!--->x
</div>
)HTML";

// Word-processor mail with upper-case tags and names containing a colon, such as o:p. The XML
// declaration at the top is a bogus comment in HTML. The comment marks inside STYLE are part of
// its raw text, so the style ends at its end tag and not at "-->". "&#150;" is a control code by
// number, but HTML maps it to the en dash U+2013.
const char *mailMessage = R"HTML(<?xml version="1.0" encoding="utf-8"?>
<HTML><HEAD>
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=utf-8">
<STYLE>
<!--
p.MsoNormal { margin:0cm; font-family:"Calibri",sans-serif; }
-->
</STYLE>
</HEAD>
<BODY LANG=EN-US LINK="#0563C1" VLINK="#954F72">
<DIV class=WordSection1>
<P class=MsoNormal>Hi all,<o:p></o:p></P>
<P class=MsoNormal><o:p>&nbsp;</o:p></P>
<P class=MsoNormal>Please find the minutes attached. Action items:<o:p></o:p></P>
<UL type=disc>
<LI class=MsoNormal>Budget &#8211; due Friday<o:p></o:p></LI>
<LI class=MsoNormal>Slides for the &#8220;Q3 review&#8221;<o:p></o:p></LI>
</UL>
<P class=MsoNormal>Best regards,<BR>Maria<o:p></o:p></P>
<TABLE class=MsoNormalTable border=0 cellspacing=0 cellpadding=0>
<TR><TD width=200 style='width:150.0pt;padding:0cm'><P class=MsoNormal><B>Maria Gonz&aacute;lez</B></P></TD></TR>
<TR><TD><P class=MsoNormal><SPAN style='font-size:9.0pt;color:gray'>This e-mail is confidential &#150; if received in error, delete it.</SPAN></P></TD></TR>
</TABLE>
</DIV>
<NOSCRIPT><IMG SRC="https://track.example.com/pixel.gif" WIDTH=1 HEIGHT=1></NOSCRIPT>
</BODY></HTML>
)HTML";

} // namespace

// A new page needs both a literal above and an entry here, or no caller sees it. The names are
// string literals, so the pointers in SamplePage stay valid for the whole run.
QList<SamplePage> samplePages()
{
    // fromUtf8() without a length reads up to the terminating null, so a literal must not contain
    // a null character.
    return {
        {"blog article", QString::fromUtf8(blogArticle)},
        {"news page", QString::fromUtf8(newsPage)},
        {"recipe with icons", QString::fromUtf8(recipeWithIcons)},
        {"forum post", QString::fromUtf8(forumPost)},
        {"mail message", QString::fromUtf8(mailMessage)},
    };
}
