/*
 * Builds index lines whose first word is a sortable key made from a URL, so that captures of one
 * host, and of hosts under one domain, sort near each other. The URL is normalized and lowered
 * first, then cut into authority, path and query. The host and the query are reordered by their
 * own helpers and the pieces joined again. The finished line puts that key before the capture time
 * and a JSON object that holds the URL as it was given.
 */
#include "crawl/cdxj.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/url.h"
#include "platform/text.h"

namespace {

bool isIpv4(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(),
                                        [](char c) { return isAsciiDigit(c) || c == '.'; });
}

// The host's labels last to first, joined by commas.
std::string reversedHost(std::string_view host) {
    if (host.starts_with('[') || isIpv4(host))
        return std::string(host);
    if (host.starts_with("www."))
        host.remove_prefix(4);
    std::string out;
    // Takes labels from the right: "example.co.uk" gives "uk", then "uk,co", then "uk,co,example".
    // A trailing dot yields an empty first label, which adds no comma.
    while (!host.empty()) {
        const std::size_t dot = host.rfind('.');
        const std::string_view label = dot == std::string_view::npos ? host : host.substr(dot + 1);
        if (!out.empty())
            out += ',';
        out.append(label);
        host = dot == std::string_view::npos ? std::string_view{} : host.substr(0, dot);
    }
    return out;
}

std::string sortedQuery(std::string_view query) {
    std::vector<std::string_view> parameters;
    while (true) {
        const std::size_t amp = query.find('&');
        parameters.push_back(query.substr(0, amp));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    // Compares whole "name=value" pieces bytewise and keeps duplicates: "b=2&a=1&a=0" becomes
    // "a=0&a=1&b=2". Empty pieces sort first and leave no "&" behind.
    std::sort(parameters.begin(), parameters.end());
    std::string out;
    for (std::string_view parameter : parameters) {
        if (!out.empty())
            out += '&';
        out.append(parameter);
    }
    return out;
}

// The 14 digits of a WARC-Date, "YYYYMMDDhhmmss"; zeros for what it lacks.
std::string timestampOf(std::string_view date) {
    std::string digits;
    for (char c : date) {
        if (digits.size() == 14 || c == '.' || c == 'Z')
            break;
        if (isAsciiDigit(c))
            digits += c;
    }
    // A date without a time, such as "2024-01-02", becomes "20240102000000".
    digits.resize(14, '0');
    return digits;
}

} // namespace

std::string surtKey(std::string_view url) {
    // The normal form drops the fragment and default ports and gives "/" for
    // an empty path.
    std::string text = normalizeUrl(url);
    // Lowers path and query too, so URLs that differ only in ASCII case share a key; it must
    // precede the sorting of the query.
    for (char& c : text)
        c = asciiLower(c);
    std::string_view rest = text;
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    // With no path or query the search gives npos, which remove_prefix must not be handed.
    const std::size_t pathStart = std::min(rest.find_first_of("/?"), rest.size());
    std::string_view authority = rest.substr(0, pathStart);
    rest.remove_prefix(pathStart);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // Colons inside an IPv6 literal are no port separator, so the search starts at its "]":
    // "[::1]:8080" splits into "[::1]" and ":8080".
    const std::size_t bracket = authority.starts_with('[') ? authority.find(']') : 0;
    if (const std::size_t colon =
            authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
        colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon);
    }
    const std::size_t hash = rest.find('#');
    rest = rest.substr(0, hash);
    std::string out = reversedHost(host);
    out.append(port).append(")");
    const std::size_t question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    out.append(path.empty() ? "/" : path);
    if (question != std::string_view::npos)
        out.append("?").append(sortedQuery(rest.substr(question + 1)));
    // The key is the line's first word: no blank or control byte may end it.
    std::string key;
    for (char c : out) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F)
            appendPercentEscape(key, byte);
        else
            key += c;
    }
    return key;
}

std::string cdxjLine(const CdxjEntry& entry) {
    // In the order readers of the index print them, not sorted.
    nlohmann::ordered_json fields = {{"url", entry.url}, {"mime", entry.mime}};
    if (entry.status != 0)
        fields["status"] = std::to_string(entry.status);
    if (!entry.digest.empty())
        fields["digest"] = entry.digest;
    fields["length"] = std::to_string(entry.length);
    fields["offset"] = std::to_string(entry.offset);
    fields["filename"] = entry.filename;
    // Without indentation the object stays on one line, and invalid UTF-8 is replaced where dump
    // would otherwise throw.
    return surtKey(entry.url) + " " + timestampOf(entry.date) + " " +
           fields.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
