// Prints the start tags that the HTML reader's tokenizer yields, one line per
// tag: its name, then a tab and name=value per attribute, with tabs, line
// feeds, backslashes and other control characters escaped as \t \n \\ \xHH.
// The pages are named one per line on standard input; each one's tags follow
// a line "== path". scripts/html5lib_diff.py compares this with html5lib.
#include <cstdio>
#include <iostream>
#include <string>

#include "links/htmltokens.h"
#include "platform/readfile.h"

namespace {

struct Dump {
    std::string_view page;
    PageEncoding encoding;
    std::string line;
    std::string value;
};

void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
}

void onStartTag(void* context, const HtmlStartTag& tag) {
    Dump& dump = *static_cast<Dump*>(context);
    dump.line.clear();
    appendEscaped(dump.line, tag.name);
    for (const HtmlAttribute& attribute : tag.attributes) {
        dump.line += '\t';
        appendEscaped(dump.line, attributeName(tag, attribute));
        dump.line += '=';
        decodeAttributeValue(dump.page, attribute, dump.encoding, dump.value);
        appendEscaped(dump.line, dump.value);
    }
    dump.line += '\n';
    std::fwrite(dump.line.data(), 1, dump.line.size(), stdout);
}

void onRawText(void*, const HtmlStartTag&, std::size_t, std::size_t) {}

} // namespace

int main() {
    std::string path;
    int status = 0;
    while (std::getline(std::cin, path)) {
        std::string page;
        if (!readWholeFile(path, page)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            status = 1;
            continue;
        }
        std::printf("== %s\n", path.c_str());
        const PageDecoding decoding = sniffPageEncoding(page, {});
        Dump dump{page, decoding.encoding, {}, {}};
        readHtmlTags(page, decoding, HtmlSink{&dump, onStartTag, onRawText});
    }
    return status;
}
