// The connection of an item, to the server or the proxy, and the GET request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/settings.h"
#include "net/tls.h"

struct FetchRecord;
struct UrlParts;

constexpr std::size_t REQUEST_BUFFER_SIZE = 4096;

// With n >= 1 connections, items go over persistent HTTP/1.1 connections;
// with 0, each has a new HTTP/1.0 connection of its own.
bool usesPersistentConnections(const Settings& settings);

// The forms of the GET: HTTP/1.0 as the classic mode sends it, HTTP/1.1 on a
// persistent connection, and HTTP/1.1 for one request on a connection of its
// own, for a server that refuses HTTP/1.0 (505).
enum RequestForm { REQUEST_HTTP10, REQUEST_PERSISTENT, REQUEST_HTTP11_ONCE };
// The form the settings' mode sends.
RequestForm requestForm(const Settings& settings);

// What a request asks beyond the item itself; empty texts are not sent, nor
// is a text that would break the header (a server's, sent back).
struct RequestConditions {
    std::string ifModifiedSince;
    std::string ifNoneMatch;
    std::int64_t rangeFrom = -1; // the bytes from here to the end; -1: the whole item
    std::string ifRange;
};

// Whether the items of `scheme` speak TLS.
bool usesTls(const char* scheme);
// The TLS context of a job, by its settings; none when it cannot be made
// (`failure` says why).
TlsContext* newTlsContext(const Settings& settings, NetFailure& failure);
// Opens the record's connection to the server or the proxy; 0, or -1 after
// logging why.
int openConnection(FetchRecord* fetch, const UrlParts& parts);
// What a connection for `parts` leads to (the proxy, or the URL's scheme,
// host and port): a kept connection serves every item with the same target.
std::string connectionTarget(const Settings& settings, const UrlParts& parts);
// The server a connection for `parts` dials, as "host:port" (the host case
// folded): the proxy when one is in use, else the URL's server.
std::string dialledServer(const Settings& settings, const UrlParts& parts);
// After a send or receive on the record's connection failed: the TLS layer's
// reason in words, when it was the TLS layer that failed.
void logTransferFailure(FetchRecord* fetch, const UrlParts& parts);
// Sends the GET in the settings' form on the record's connection; 0, or 1
// after logging why and closing the connection.
int sendRequest(FetchRecord* fetch, const UrlParts& parts, const RequestConditions& conditions,
                const char* currentUrl);
// The credentials for `currentUrl`: of the entry (the record's start
// credentials or one of the settings' servers) whose base URL applies there
// and lies deepest; none when no entry applies.
const ServerEntry* findServerEntry(const Settings& settings, const char* currentUrl,
                                   FetchRecord* fetch);
// The GET in `form`, into `request`; 0, or 1 after logging why.
int prepareRequest(FetchRecord* fetch, const UrlParts& parts, const RequestConditions& conditions,
                   const char* currentUrl, RequestForm form, std::string& request);
// Sends a prepared request for `target` on the record's connection, and
// gives its reply's header the time-out from now to arrive; 0, or -1 with
// errno set.
int sendRequestText(FetchRecord* fetch, const std::string& request, const char* target);
// Logs why the request could not be sent and closes the record's connection.
void reportSendFailure(FetchRecord* fetch);
// Sets the record's failure for a send or receive on its connection that
// failed with `error` (errno); none when Stop or Skip broke in.
void noteTransferFailure(FetchRecord* fetch, int error);
// Appends the request text for `uri` on the server named by `host` (the Host
// line's value) to `out` and returns its length.
std::size_t buildRequest(const Settings& settings, RequestForm form, const std::string& uri,
                         const std::string& host, std::string& out,
                         const RequestConditions& conditions, const ServerEntry* server);
// The Base64 of "user:password", as Basic credentials carry it.
std::string basicToken(const std::string& user, const std::string& password);
// Appends the Base64 text of `count` bytes to `out`; returns the number of characters written.
std::size_t base64Encode(const unsigned char* bytes, std::size_t count, std::string& out);
// The text for the calling thread's last socket error (errno); the words of
// an error outside the classic table stay valid until the thread's next call.
const char* socketErrorText();
