/*
 * Holds a fixed table from class names to their inheritance chains and answers lookups from it.
 * The table is built on first use and shared by every later call, so lookups need no set-up.
 */
#include "notability/classes.h"

namespace velm::notability {

namespace {

// An entry's key and the first name of its chain are written separately because they can differ,
// as with the paper layout model. A new class needs its complete chain, in order, up to its root.
QHash<QString, ClassChain> buildClasses()
{
    const auto chain = [](std::initializer_list<const char *> names) {
        std::vector<QString> result;
        for (const char *name : names)
            result.push_back(QString::fromLatin1(name));
        return ClassChain(std::move(result));
    };
    // An entry holding nullopt is still a known class: knownClasses() contains it, though
    // classChain gives the same empty result as for an unknown name.
    return {
        {QStringLiteral("NoteTakingSession"), chain({"NoteTakingSession", "NSObject"})},
        {QStringLiteral("FormattedString"), chain({"FormattedString", "NSObject"})},
        {QStringLiteral("NSArray"), chain({"NSArray", "NSObject"})},
        {QStringLiteral("NSMutableArray"), chain({"NSMutableArray", "NSArray", "NSObject"})},
        {QStringLiteral("NSMutableDictionary"), chain({"NSMutableDictionary", "NSDictionary", "NSObject"})},
        {QStringLiteral("NSMutableString"), chain({"NSMutableString", "NSString", "NSObject"})},
        {QStringLiteral("NSDate"), chain({"NSDate", "NSObject"})},
        {QStringLiteral("NSUUID"), chain({"NSUUID", "NSObject"})},
        {QStringLiteral("NBReflowStateLocked"), chain({"NBReflowStateLocked", "NBReflowState", "NSObject"})},
        {QStringLiteral("ImageMediaObject"), chain({"ImageMediaObject", "GenericMediaObject", "NSObject"})},
        {QStringLiteral("UIColor"), chain({"UIColor", "NSObject"})},
        {QStringLiteral("Figure"), chain({"Figure", "NSObject"})},
        {QStringLiteral("ImageObject"), chain({"ImageObject", "DrawObject", "NSObject"})},
        {QStringLiteral("GLSnapshot"), chain({"GLSnapshot", "NSObject"})},
        {QStringLiteral("HandwritingObject"), chain({"HandwritingObject", "NSObject"})},
        // Notability writes this one with its name only.
        {QStringLiteral("InkedSpatialHash"), std::nullopt},
        {QStringLiteral("NBAttributedString"), chain({"NBAttributedString", "NSObject"})},
        // The chain drops the module prefix that the class name carries.
        {QStringLiteral("Notability.NoteDocumentPaperLayoutModel"), chain({"NoteDocumentPaperLayoutModel", "NSObject"})},
        {QStringLiteral("GLModel.PaperAttributes"), chain({"GLModel.PaperAttributes", "NSObject"})},
        {QStringLiteral("NBCPEventManager"), chain({"NBCPEventManager", "NSObject"})},
        {QStringLiteral("SessionInfo"), chain({"SessionInfo", "NSObject"})},
    };
}

} // namespace

const QHash<QString, ClassChain> &knownClasses()
{
    // C++ initialises a local static once even when threads race here, and the returned reference
    // stays valid between calls.
    static const QHash<QString, ClassChain> table = buildClasses();
    return table;
}

ClassChain classChain(const QString &className)
{
    // A missing name yields a default-constructed ClassChain, which is an empty optional rather
    // than an empty list.
    return knownClasses().value(className);
}

} // namespace velm::notability
