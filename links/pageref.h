// One reference of a page or style sheet, as the readers of links/ yield it.
#pragma once

#include <cstddef>
#include <string>

// The first three are the default scanner's kinds, with the same numbers; the
// caller treats images and applets as requisites of the page as well.
enum PageRefKind {
    PAGE_REF_LINK = 1,      // a document to fetch and read in turn (A, AREA, FRAME, IFRAME)
    PAGE_REF_IMAGE = 2,     // an inline image (IMG, BODY BACKGROUND)
    PAGE_REF_APPLET = 3,    // an applet class or embedded object (APPLET, EMBED, OBJECT)
    PAGE_REF_REQUISITE = 4, // anything else the page needs to be shown: style, script, media
    PAGE_REF_BASE = 5,      // the page's first BASE HREF: later references resolve against it
};

// Where the value's range lies.
enum PageRefPlace {
    PLACE_PAGE = 1,            // in the page (or the style sheet) itself
    PLACE_STYLE_ATTRIBUTE = 2, // in the decoded value of a style="" attribute
};

struct PageRef {
    PageRefKind kind;
    // As UTF-8, references and escapes decoded, blanks around it removed;
    // still relative and not yet percent-encoded.
    std::string url;
    // The bytes that hold the value, without quotes: a range of the page,
    // or for PLACE_STYLE_ATTRIBUTE of the style attribute's decoded value.
    std::size_t start;
    std::size_t end;
    PageRefPlace place;
    // For PLACE_STYLE_ATTRIBUTE, the attribute value's range in the page.
    std::size_t attributeStart;
    std::size_t attributeEnd;
    // Lower-case element and attribute names ("img", "srcset"); for a style
    // sheet's own references the element is "" or "style", the attribute
    // "url" or "@import".
    std::string element;
    std::string attribute;
};

// Where a reader hands each reference as it reads it, so that a caller that
// rewrites as it goes holds no list of them; the reference may be moved from.
struct PageRefSink {
    void* context;
    void (*ref)(void* context, PageRef& ref);
};
