/*
 * Supplies a fixed list of twenty harmless everyday notes as pairs of title and body, built from a
 * table of literals on first use and then shared by every caller.
 */
#include "highrisk/samplenotes.h"

#include <QStringList>

namespace velm::app::highrisk {

namespace {

std::vector<std::pair<QString, QString>> buildSampleNotes()
{
    // Each entry is a title and its lines; the pointers refer to string literals, which live as
    // long as the program. Text is decoded as UTF-8, so accented letters are written as escaped
    // bytes. A hex escape runs on through any following hex digits: the "n" after \xa9 ends it,
    // but a letter from a to f would be swallowed.
    const std::vector<std::pair<const char *, std::vector<const char *>>> notes = {
        {"Groceries", {"Milk", "Eggs", "Coffee beans", "Apples", "Bread"}},
        {"Weekend", {"Walk by the water", "Try the new bakery", "Call Mum", "Finish the book"}},
        {"Books to read", {"The Overstory", "Project Hail Mary", "A Gentleman in Moscow", "Piranesi"}},
        {"Training", {"Monday: run 5 km", "Wednesday: strength", "Friday: swim", "Sunday: long walk"}},
        {"Packing list", {"Passport", "Chargers", "Rain jacket", "Walking shoes", "Toothbrush"}},
        {"Gift ideas", {"Dad: a good thermos", "Anna: pottery class", "Tom: puzzle book"}},
        {"Car", {"Tyres changed in October", "Service due at 60,000 km", "Wiper blades"}},
        {"Recipes to try", {"Lentil soup with lemon", "Shakshuka", "Banana bread, less sugar"}},
        {"Garden", {"Water the tomatoes", "Cut back the lavender", "Buy compost", "Plant bulbs before frost"}},
        {"Films", {"Past Lives", "The Holdovers", "Perfect Days", "Aftersun"}},
        {"Flat", {"Fix the dripping tap", "Ask about the radiator", "New light bulb for the hall"}},
        {"Podcasts", {"The one about sleep", "History episode on bridges", "Cooking interview"}},
        {"Birthdays", {"Gran: 14 March", "Lars: 2 June", "Sofia: 19 September"}},
        {"Spanish words", {"la cuchara: spoon", "el and\xc3\xa9n: platform", "despacio: slowly"}},
        {"To do", {"Return the library books", "Renew the gym card", "Book the dentist"}},
        {"Meeting notes", {"Agenda for Thursday", "Budget for the spring event", "Who brings the projector"}},
        {"Quotes", {"Done is better than perfect.", "Slow is smooth, smooth is fast."}},
        {"House plants", {"Fern: twice a week", "Cactus: once a month", "Monstera: when dry"}},
        {"Running routes", {"Park loop: 4 km", "River path: 7 km", "Hill one: 5 km, hard"}},
        {"Holiday ideas", {"Lake district in May", "Train to the coast", "Cabin with friends"}},
    };
    std::vector<std::pair<QString, QString>> list;
    list.reserve(notes.size());
    for (const auto &[title, lines] : notes) {
        QStringList body;
        for (const char *line : lines)
            body.append(QString::fromUtf8(line));
        // Line breaks go between lines only, so the five Groceries lines give four breaks and none
        // at the end.
        list.emplace_back(QString::fromUtf8(title), body.join(QLatin1Char('\n')));
    }
    return list;
}

} // namespace

const std::vector<std::pair<QString, QString>> &sampleNotes()
{
    // Built on the first call, and only once even if threads race to it. The returned reference
    // stays valid until the program's statics are destroyed, so callers need no copy.
    static const std::vector<std::pair<QString, QString>> notes = buildSampleNotes();
    return notes;
}

} // namespace velm::app::highrisk
