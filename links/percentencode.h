// URLs as a request line carries them.
#pragma once

#include <string>
#include <string_view>

// The URL parser's clean-up and percent-encoding of a reference's text
// (UTF-8): blanks and control characters around it removed, tabs and line
// feeds inside it dropped, and every byte of the path's encode set written
// as %XX, of the query's set after "?" and of the fragment's after "#".
// A "%" is kept, so an encoded reference stays as it is. The host is left
// alone: a name that is not ASCII needs IDNA, not percent-encoding.
std::string percentEncodeUrl(std::string_view url);
