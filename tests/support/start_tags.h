// The start tags of a page as the tokenizer of links/ reads them, each
// attribute with its decoded value and the repeats of a name included, in
// page order: what a rewrite of the page has to leave as it was. Header
// only, for the fuzz targets as well.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "links/htmltokens.h"

struct TagAttribute {
    std::string name;
    std::string value;
    bool operator==(const TagAttribute&) const = default;
};

struct StartTag {
    std::string name;
    bool selfClosing;
    std::vector<TagAttribute> attributes;
    bool operator==(const StartTag&) const = default;
};

inline std::vector<StartTag> startTagsOf(std::string_view page, PageDecoding decoding) {
    struct Reading {
        std::string_view page;
        PageDecoding decoding;
        std::vector<StartTag> tags;
    } reading{page, decoding, {}};
    const auto onTag = [](void* context, const HtmlStartTag& tag) {
        Reading& r = *static_cast<Reading*>(context);
        std::vector<HtmlAttribute> all = tag.attributes;
        all.insert(all.end(), tag.repeated.begin(), tag.repeated.end());
        std::sort(all.begin(), all.end(), [](const HtmlAttribute& a, const HtmlAttribute& b) {
            return a.nameStart < b.nameStart;
        });
        StartTag read{tag.name, tag.selfClosing, {}};
        for (const HtmlAttribute& attribute : all) {
            TagAttribute named{std::string(attributeName(tag, attribute)), {}};
            decodeAttributeValue(r.page, attribute, r.decoding.encoding, named.value);
            read.attributes.push_back(std::move(named));
        }
        r.tags.push_back(std::move(read));
    };
    const auto onText = [](void*, const HtmlStartTag&, std::size_t, std::size_t) {};
    readHtmlTags(page, reading.decoding, HtmlSink{&reading, onTag, onText});
    return reading.tags;
}
