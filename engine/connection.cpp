#include "engine/connection.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "core/url.h"
#include "engine/fetchrecord.h"
#include "engine/log.h"
#include "engine/validators.h"
#include "engine/wirecapture.h"
#include "net/connection.h"
#include "platform/text.h"

namespace {

constexpr char USER_AGENT[] = "KLV-Quillomat/0.99.1 (OS/2)";

// The flag alone is not enough: callers dereference `proxyHost` after this has returned true.
bool proxyInUse(const Settings& settings) {
    return (settings.flags & OPT_USE_PROXY) != 0 && settings.proxyHost.has_value();
}

// Only plain http goes to the proxy as a proxy request; https passes it in a
// tunnel, inside which the request is the one the server itself would get.
bool proxyForm(const Settings& settings, const UrlParts& parts) {
    return proxyInUse(settings) && !usesTls(parts.scheme);
}

// Blanks, control characters and DEL would let a URL break the request line
// or add header lines of its own, so they travel percent-encoded.
std::string encodeRequestText(const std::string& uri) {
    std::string out;
    out.reserve(uri.size());
    for (unsigned char c : uri) {
        if (c <= 0x20 || c == 0x7F) {
            appendPercentEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The proxy is given the URL's own scheme; "http" when a caller passes none.
std::string lowerScheme(const char* scheme) {
    std::string lower = scheme != nullptr ? scheme : "http";
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

void appendBasicCredentials(std::string& out, const char* header, const std::string& user,
                            const std::string& password) {
    out += header;
    out += ": Basic ";
    out += basicToken(user, password);
    out += "\r\n";
}

// The server's own texts go back only as whole header lines.
void appendCondition(std::string& out, const char* name, const std::string& value) {
    if (!value.empty() && safeHeaderValue(value)) {
        out += name;
        out += ": " + value + "\r\n";
    }
}

// The path of a URL without its query, "/" when it has none: the directory
// a base URL covers is cut from this.
std::string serverPath(const UrlParts& parts) {
    std::string path = "/";
    if (parts.uri != nullptr) {
        path += parts.uri;
    }
    path.resize(path.find('?') == std::string::npos ? path.size() : path.find('?'));
    return path;
}

// Whether credentials given for `base` may go to the server of `url`: the
// same scheme, host and port, or the https port of a host whose http port
// they were given for, so that an upgrade keeps the login. Credentials given
// for https never go over a plain connection.
bool sameProtectionServer(const UrlParts& base, const UrlParts& url) {
    if (base.host == nullptr || url.host == nullptr || !equalsNoCase(base.host, url.host) ||
        !schemeSupported(base.scheme)) {
        return false;
    }
    if (equalsNoCase(base.scheme, url.scheme)) {
        return base.port == url.port;
    }
    return !usesTls(base.scheme) && usesTls(url.scheme) && base.port == 80 && url.port == 443;
}

// How near `base` lies to `url`: 0 when its credentials do not apply there,
// else more the deeper its directory.
int serverEntryReach(const char* base, const char* url) {
    UrlParts baseParts;
    UrlParts urlParts;
    if (parseUrl(base, baseParts) != 0 || parseUrl(url, urlParts) != 0 ||
        !sameProtectionServer(baseParts, urlParts)) {
        return 0;
    }
    const std::string directory = serverPath(baseParts);
    if (withinDirectory(directory.c_str(), serverPath(urlParts).c_str()) == 0) {
        return 0;
    }
    // At one depth, an entry for the URL's own scheme is nearer than one it
    // was upgraded from.
    const int sameScheme = equalsNoCase(baseParts.scheme, urlParts.scheme) ? 1 : 0;
    return 2 * static_cast<int>(directory.rfind('/') + 1) + sameScheme;
}

} // namespace

const ServerEntry* findServerEntry(const Settings& settings, const char* currentUrl,
                                   FetchRecord* fetch) {
    // The start URL's own credentials are looked at first, so that they win
    // over a profile entry of the same reach.
    const ServerEntry* best = fetch->startCredentials;
    int bestReach = best != nullptr ? serverEntryReach(best->baseUrl.c_str(), currentUrl) : 0;
    for (const ServerEntry* entry = settings.servers; entry != nullptr; entry = entry->next) {
        const int reach = serverEntryReach(entry->baseUrl.c_str(), currentUrl);
        if (reach > bestReach) {
            best = entry;
            bestReach = reach;
        }
    }
    if (bestReach == 0) {
        return nullptr;
    }
    logWrite(fetch->log, LOG_DEBUG, "Auth found for %s.", best->baseUrl.c_str());
    return best;
}

namespace {

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// The words for a failure of the transports; a socket's error by the table.
const char* failureText(const NetFailure& failure) {
    if (failure.kind == NET_ABORTED) {
        errno = ECONNABORTED;
        return socketErrorText();
    }
    if (failure.kind == NET_SOCKET) {
        errno = failure.error;
        return socketErrorText();
    }
    return failure.reason.c_str();
}

// Errors that only the creation of a socket gives, never a connect.
bool isDescriptorShortage(int error) {
    return error == EMFILE || error == ENFILE;
}

// How a failed connect, tunnel or handshake counts: not at all when Stop or
// Skip broke in.
FetchFailure openFailure(const NetFailure& failure, FetchFailure kind) {
    return failure.kind == NET_ABORTED ? FETCH_NO_FAILURE : kind;
}

// "host:port" as the lines about TLS name a server, the port always shown.
std::string serverName(const UrlParts& parts) {
    return std::string(orEmpty(parts.host)) + ":" + std::to_string(parts.port);
}

// The proxy's Basic token, empty when it has no credentials.
std::string proxyToken(const Settings& settings) {
    // A user without a password, or the reverse, counts as no credentials; openConnection turns
    // the empty token into a null pointer for the tunnel.
    if (!settings.proxyUser || !settings.proxyPassword) {
        return {};
    }
    return basicToken(*settings.proxyUser, *settings.proxyPassword);
}

// The handshake with `host`, in the record's TLS context, which is made when
// the first https item needs it.
int startTls(FetchRecord* fetch, const std::string& host, std::uint16_t port,
             const std::string& server) {
    NetFailure failure;
    if (fetch->tls == nullptr) {
        fetch->tls = newTlsContext(*fetch->settings, failure);
    }
    TlsHandshakeInfo info;
    if (fetch->tls == nullptr) {
        connectionClose(fetch->connection, true);
    } else if (connectionStartTls(fetch->connection, fetch->tls, host, port, info, failure) == 0) {
        if (info.warnUnverified) {
            logWrite(fetch->log, LOG_NORMAL, "Warning: TLS with '%s' is not verified: %s",
                     server.c_str(), info.reason.c_str());
        }
        return 0;
    }
    logWrite(fetch->log, LOG_NORMAL, "TLS with '%s' failed: %s", server.c_str(),
             failureText(failure));
    fetch->failure = openFailure(failure, FETCH_TLS);
    return -1;
}

} // namespace

bool usesTls(const char* scheme) {
    return scheme != nullptr && equalsNoCase(scheme, "https");
}

TlsContext* newTlsContext(const Settings& settings, NetFailure& failure) {
    TlsConfig config;
    config.verify = settings.web.verify != 0;
    config.caFile = settings.web.caFile;
    return tlsContextNew(config, failure);
}

int openConnection(FetchRecord* fetch, const UrlParts& parts) {
    const Settings& settings = *fetch->settings;
    const bool viaProxy = proxyInUse(settings);
    const bool secure = usesTls(parts.scheme);
    // The proxy looks up the server of a plain request itself.
    std::string origin;
    if ((!viaProxy || secure) && hostLookupName(parts, origin) != 0) {
        logWrite(fetch->log, LOG_NORMAL, "Unknown host '%s'!", orEmpty(parts.host));
        fetch->failure = FETCH_NETWORK;
        return -1;
    }
    const std::string name = viaProxy ? *settings.proxyHost : origin;
    const char* shown = viaProxy ? settings.proxyHost->c_str() : orEmpty(parts.host);
    const std::uint16_t port = viaProxy ? settings.proxyPort : parts.port;
    const int timeout = static_cast<int>(settings.web.timeout);
    NetFailure failure;
    if (connectionOpen(fetch->connection, fetch->dial, name, port, timeout, failure) != 0) {
        if (failure.kind == NET_UNKNOWN_HOST) {
            logWrite(fetch->log, LOG_NORMAL, "Unknown host '%s'!", shown);
        } else if (failure.kind == NET_SOCKET && isDescriptorShortage(failure.error)) {
            logWrite(fetch->log, LOG_NORMAL, "Can't create socket: %s!", failureText(failure));
        } else {
            logWrite(fetch->log, LOG_NORMAL, "Connection to '%s' failed: %s!", shown,
                     failureText(failure));
        }
        const bool timedOut = failure.kind == NET_SOCKET && failure.error == ETIMEDOUT;
        fetch->failure = openFailure(failure, timedOut ? FETCH_CONNECT_TIMEOUT : FETCH_NETWORK);
        return -1;
    }
    logWrite(fetch->log, LOG_INFO, "Connected to '%s'...", shown);
    if (!secure) {
        return 0;
    }
    const std::string server = serverName(parts);
    if (viaProxy) {
        const std::string token = proxyToken(settings);
        if (connectionTunnel(fetch->connection, origin, parts.port,
                             token.empty() ? nullptr : &token, failure) != 0) {
            logWrite(fetch->log, LOG_NORMAL, "Tunnel to '%s' through '%s' failed: %s!",
                     server.c_str(), shown, failureText(failure));
            fetch->failure = openFailure(failure, FETCH_NETWORK);
            return -1;
        }
    }
    return startTls(fetch, origin, parts.port, server);
}

void logTransferFailure(FetchRecord* fetch, const UrlParts& parts) {
    if (!fetch->connection.tlsReason.empty()) {
        logWrite(fetch->log, LOG_NORMAL, "TLS with '%s' failed: %s", serverName(parts).c_str(),
                 fetch->connection.tlsReason.c_str());
    }
}

bool usesPersistentConnections(const Settings& settings) {
    return settings.web.connections > 0;
}

RequestForm requestForm(const Settings& settings) {
    return usesPersistentConnections(settings) ? REQUEST_PERSISTENT : REQUEST_HTTP10;
}

std::string connectionTarget(const Settings& settings, const UrlParts& parts) {
    const std::string scheme = lowerScheme(parts.scheme);
    const std::string server = scheme + "://" + (parts.host != nullptr ? parts.host : "") + ":" +
                               std::to_string(parts.port);
    if (!proxyInUse(settings)) {
        return server;
    }
    // One proxy connection carries plain requests for every server; a tunnel
    // leads to its one server.
    const std::string proxy = *settings.proxyHost + ":" + std::to_string(settings.proxyPort);
    return proxyForm(settings, parts) ? "proxy " + proxy : "proxy " + proxy + " to " + server;
}

std::string dialledServer(const Settings& settings, const UrlParts& parts) {
    std::string server = proxyInUse(settings) ? *settings.proxyHost : orEmpty(parts.host);
    for (char& c : server)
        c = asciiLower(c);
    const std::uint16_t port = proxyInUse(settings) ? settings.proxyPort : parts.port;
    return server + ":" + std::to_string(port);
}

int sendRequest(FetchRecord* fetch, const UrlParts& parts, const RequestConditions& conditions,
                const char* currentUrl) {
    std::string request;
    if (prepareRequest(fetch, parts, conditions, currentUrl, requestForm(*fetch->settings),
                       request) != 0) {
        connectionClose(fetch->connection);
        return 1;
    }
    if (sendRequestText(fetch, request, currentUrl) != 0) {
        reportSendFailure(fetch);
        return 1;
    }
    return 0;
}

int sendRequestText(FetchRecord* fetch, const std::string& request, const char* target) {
    if (connectionSend(fetch->connection, request.data(), request.size()) != 0) {
        return -1;
    }
    wireBegin(fetch, request, target);
    connectionSetReceiveDeadline(fetch->connection,
                                 std::chrono::steady_clock::now() +
                                     std::chrono::seconds(fetch->settings->web.timeout));
    return 0;
}

void reportSendFailure(FetchRecord* fetch) {
    noteTransferFailure(fetch, errno);
    logWrite(fetch->log, LOG_NORMAL, "Can't send request: %s!", socketErrorText());
    connectionClose(fetch->connection);
}

void noteTransferFailure(FetchRecord* fetch, int error) {
    if (fetch->connection.aborted || fetch->stopRequested) {
        fetch->failure = FETCH_NO_FAILURE;
    } else if (!fetch->connection.tlsReason.empty()) {
        fetch->failure = FETCH_TLS;
    } else if (error == ECONNRESET || error == EPIPE || error == ECONNABORTED ||
               error == ETIMEDOUT) {
        // The connection was there and broke, or stalled: another attempt
        // may well get through.
        fetch->failure = FETCH_RESET;
    } else {
        fetch->failure = FETCH_NETWORK;
    }
}

int prepareRequest(FetchRecord* fetch, const UrlParts& parts, const RequestConditions& conditions,
                   const char* currentUrl, RequestForm form, std::string& request) {
    const Settings& settings = *fetch->settings;
    const std::string host = encodeRequestText(hostHeaderValue(parts));
    std::string uri;
    if (proxyForm(settings, parts)) {
        uri = lowerScheme(parts.scheme) + "://" + host;
    }
    uri += '/';
    if (parts.uri != nullptr) {
        uri += parts.uri;
    }
    uri = encodeRequestText(uri);
    logWrite(fetch->log, LOG_DEBUG, "* URI: %s", uri.c_str());

    // The request grows past its usual 4096 bytes when a URL or credentials are
    // long; a fixed buffer would have to cut it.
    try {
        request.reserve(REQUEST_BUFFER_SIZE);
    } catch (const std::bad_alloc&) {
        logWrite(fetch->log, LOG_NORMAL, "Dave, my memory is fading!");
        return 1;
    }
    const ServerEntry* server =
        findServerEntry(settings, currentUrl != nullptr ? currentUrl : "", fetch);
    // The stored copy's validators ask whether it is still current only
    // with -U; without it every item is fetched whole.
    RequestConditions asked = conditions;
    if ((settings.flags & OPT_MODIFIED_ONLY) == 0) {
        asked.ifModifiedSince.clear();
        asked.ifNoneMatch.clear();
    }
    buildRequest(settings, form, uri, host, request, asked, server);
    return 0;
}

std::size_t buildRequest(const Settings& settings, RequestForm form, const std::string& uri,
                         const std::string& host, std::string& out,
                         const RequestConditions& conditions, const ServerEntry* server) {
    const std::size_t start = out.size();
    const bool persistent = form == REQUEST_PERSISTENT;
    out += "GET " + uri + (form == REQUEST_HTTP10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    out += "Host: " + host + "\r\n";
    out += "User-Agent: ";
    out += USER_AGENT;
    out += "\r\nAccept: */*\r\n";
    // The classic mode's requests stay as they always were; it decodes what
    // a server sends coded all the same.
    // The bytes of a range count in the representation asked for: a range
    // of a coded one would not go on with the uncoded bytes kept.
    const bool ranged = conditions.rangeFrom >= 0 && !conditions.ifRange.empty() &&
                        safeHeaderValue(conditions.ifRange);
    if (persistent) {
        out += ranged ? "Accept-Encoding: identity\r\n"
                      : "Accept-Encoding: gzip, deflate, br, zstd\r\n";
    }
    if (settings.mailAddress) {
        out += "From: " + *settings.mailAddress + "\r\n";
    }
    appendCondition(out, "If-Modified-Since", conditions.ifModifiedSince);
    appendCondition(out, "If-None-Match", conditions.ifNoneMatch);
    if (ranged) {
        out += "Range: bytes=" + std::to_string(conditions.rangeFrom) + "-\r\n";
        appendCondition(out, "If-Range", conditions.ifRange);
    }
    // Only a request in the proxy's absolute form is the proxy's to read.
    if (proxyInUse(settings) && uri.front() != '/' && settings.proxyUser &&
        settings.proxyPassword) {
        appendBasicCredentials(out, "Proxy-Authorization", *settings.proxyUser,
                               *settings.proxyPassword);
    }
    if (server != nullptr) {
        appendBasicCredentials(out, "Authorization", server->user, server->password);
    }
    if (persistent) {
        out += "Connection: keep-alive\r\n";
    } else if (form == REQUEST_HTTP11_ONCE) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    return out.size() - start;
}

// "user" and "pass" are joined to "user:pass", whose 9 bytes give the 12 characters
// "dXNlcjpwYXNz".
std::string basicToken(const std::string& user, const std::string& password) {
    const std::string credentials = user + ":" + password;
    std::string token;
    base64Encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size(),
                 token);
    return token;
}

// Three bytes make a 24-bit group that is cut into four 6-bit indexes, highest first: "Man" is
// 0x4D616E, giving 19, 22, 5 and 46, or "TWFu". The output is one unbroken line, which lets it
// stand in a header.
std::size_t base64Encode(const unsigned char* bytes, std::size_t count, std::string& out) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t start = out.size();
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += alphabet[(group >> 6) & 0x3F];
        out += alphabet[group & 0x3F];
    }
    // One or two bytes can be left over. The missing ones count as zero bits and '=' fills the
    // group to four characters: "Ma" gives "TWE=" and "M" gives "TQ==".
    const std::size_t rest = count - i;
    if (rest > 0) {
        const unsigned group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out.size() - start;
}

const char* socketErrorText() {
    switch (errno) {
    case EPERM:
        return "Not owner";
    case ESRCH:
        return "No such process";
    case EINTR:
        return "Interrupted system call";
    case ENXIO:
        return "No such device or address";
    case EBADF:
        return "Bad file number";
    case EACCES:
        return "Permission denied";
    case EFAULT:
        return "Bad address";
    case EINVAL:
        return "Invalid argument";
    case EMFILE:
        return "Too many open files";
    case EPIPE:
        return "Broken pipe";
    case EWOULDBLOCK:
        return "Operation would block";
    case EINPROGRESS:
        return "Operation now in progress";
    case EALREADY:
        return "Operation already in progress";
    case ENOTSOCK:
        return "Socket operation on non-socket";
    case EDESTADDRREQ:
        return "Destination address required";
    case EMSGSIZE:
        return "Message too long";
    case EPROTOTYPE:
        return "Protocol wrong type for socket";
    case ENOPROTOOPT:
        return "Protocol not available";
    case EPROTONOSUPPORT:
        return "Protocol not supported";
    case ESOCKTNOSUPPORT:
        return "Socket type not supported";
    case EOPNOTSUPP:
        return "Operation not supported on socket";
    case EPFNOSUPPORT:
        return "Protocol family not supported";
    case EAFNOSUPPORT:
        return "Address family not supported by protocol family";
    case EADDRINUSE:
        return "Address already in use";
    case EADDRNOTAVAIL:
        return "Can't assign requested address";
    case ENETDOWN:
        return "Network is down";
    case ENETUNREACH:
        return "Network is unreachable";
    case ENETRESET:
        return "Network dropped connection on reset";
    case ECONNABORTED:
        return "Software caused connection abort";
    case ECONNRESET:
        return "Connection reset by peer";
    case ENOBUFS:
        return "No buffer space available";
    case EISCONN:
        return "Socket is already connected";
    case ENOTCONN:
        return "Socket is not connected";
    case ESHUTDOWN:
        return "Can't send after socket shutdown";
    case ETOOMANYREFS:
        return "Too many references: can't splice";
    case ETIMEDOUT:
        return "Connection timed out";
    case ECONNREFUSED:
        return "Connection refused";
    case ELOOP:
        return "Too many levels of symbolic links";
    case ENAMETOOLONG:
        return "File name too long";
    case EHOSTDOWN:
        return "Host is down";
    case EHOSTUNREACH:
        return "No route to host";
    case ENOTEMPTY:
        return "Directory not empty";
    case EPROTO:
        // What a receive fails with when the TLS layer breaks; the line
        // after it names the reason.
        return "Protocol error";
    case 0:
        return "Unknown socket error";
    default: {
        // Any other error says what it is, in words of the thread's own.
        thread_local char text[128];
        return strerror_r(errno, text, sizeof text);
    }
    }
}
