/*
 * Builds an HTML page by repeating one chapter template between a fixed head and the closing tags
 * until the requested size is reached. The content is the same on each call with the same size.
 */
#include "htmlpages.h"

QString largeHtmlPage(qsizetype targetBytes)
{
    const QString head = QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><meta "
                                        "charset=\"utf-8\"><title>Long read &mdash; archive</title>"
                                        "<script>var t = 0; for (var i = 0; i < 10; i++) { t += i; }</script>"
                                        "<style>body > p { margin: 0 }</style></head><body>\n"
                                        "<nav><ul><li><a href=\"/\">Home</a></li><li><a "
                                        "href=\"/a?x=1&amp;y=2\">Archive</a></li></ul></nav>\n");
    // arg puts the chapter number in at each of the three %1 marks. The bare percent signs in the
    // prose stay as they are, because no digit follows them.
    const QString section = QStringLiteral(
        "<section class=\"chapter\" id=\"c%1\"><h2>Chapter %1 &ndash; the long road</h2>\n"
        "<p class=\"lead\">It was the <em>best</em> of times, it was the <strong>worst</strong> of times; "
        "prices rose by 5&nbsp;% &amp; wages by 3&#8239;%. &ldquo;Nobody saw it coming,&rdquo; said "
        "<a href=\"https://example.com/people/anne?ref=c%1&amp;src=rss\" title=\"Anne&rsquo;s "
        "page\">Anne</a>.</p>\n"
        "<!-- editorial note: check the figures -->\n"
        "<p>Temperatures stayed between 12&deg;C and 18&deg;C, and the caf&eacute; on the corner sold "
        "cr&egrave;me br&ucirc;l&eacute;e for &euro;4.50 &mdash; a bargain.<br>New line &hellip; and more "
        "text to read, with <code>x &lt; y</code> and <span style=\"color:#c33\">coloured words</span>.</p>\n"
        "<table><tr><th>Year</th><th>Value</th></tr><tr><td>2023</td><td align=right>1,204</td></tr>"
        "<tr><td>2024</td><td align=right>1,377</td></tr></table>\n"
        "<p><svg class=icon viewBox=\"0 0 24 24\"><path d=\"M12 2l3 7h7l-5 4 2 7-7-4-7 4 2-7-5-4h7z\"/></svg>"
        " Rated 4.5 of 5 by 1,024 readers.</p></section>\n");
    QString page = head;
    // The size is checked before each append, so the page can pass the target by up to one section
    // plus the closing tags. A target no longer than the head gives no chapters.
    for (int chapter = 1; page.size() < targetBytes; ++chapter)
        page += section.arg(chapter);
    page += QStringLiteral("</body></html>\n");
    return page;
}
