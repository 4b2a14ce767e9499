#include "engine/connection.h"

#include <cctype>
#include <cerrno>
#include <new>

#include "engine/job.h"
#include "engine/log.h"
#include "engine/url.h"
#include "net/connection.h"

namespace {

constexpr char USER_AGENT[] = "KLV-Quillomat/0.99.1 (OS/2)";
constexpr int SOCKET_TIMEOUT_SECONDS = 100;

bool proxyInUse(const Settings& settings) {
    return (settings.flags & OPT_USE_PROXY) != 0 && settings.proxyHost.has_value();
}

// Blanks, control characters and DEL would let a URL break the request line
// or add header lines of its own, so they travel percent-encoded.
std::string encodeRequestText(const std::string& uri) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(uri.size());
    for (unsigned char c : uri) {
        if (c <= 0x20 || c == 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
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
    std::string credentials = user + ":" + password;
    out += header;
    out += ": Basic ";
    base64Encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size(),
                 out);
    out += "\r\n";
}

const ServerEntry* findServerEntry(const Settings& settings, const char* currentUrl, Job* job) {
    for (const ServerEntry* entry = settings.servers; entry != nullptr; entry = entry->next) {
        const char* base = entry->baseUrl.c_str();
        if (sameHost(base, currentUrl) && withinDirectory(base, currentUrl)) {
            logWrite(job->log, LOG_DEBUG, "Auth found for %s.", base);
            return entry;
        }
    }
    return nullptr;
}

} // namespace

int openConnection(Job* job, const UrlParts& parts) {
    const Settings& settings = *job->settings;
    const bool viaProxy = proxyInUse(settings);
    const char* name = viaProxy ? settings.proxyHost->c_str() : parts.host;
    if (name == nullptr) {
        name = "";
    }
    const std::uint16_t port = viaProxy ? settings.proxyPort : parts.port;
    switch (connectionOpen(job->connection, name, port, SOCKET_TIMEOUT_SECONDS)) {
    case CONNECT_OK:
        logWrite(job->log, LOG_INFO, "Connected to '%s'...", name);
        return 0;
    case CONNECT_NO_SOCKET:
        logWrite(job->log, LOG_NORMAL, "Can't create socket: %s!", socketErrorText());
        return -1;
    case CONNECT_UNKNOWN_HOST:
        logWrite(job->log, LOG_NORMAL, "Unknown host '%s'!", name);
        return -1;
    case CONNECT_REFUSED:
        break;
    }
    logWrite(job->log, LOG_NORMAL, "Connection to '%s' failed: %s!", name, socketErrorText());
    return -1;
}

bool usesPersistentConnections(const Settings& settings) {
    return settings.web.connections > 0;
}

std::string connectionTarget(const Settings& settings, const UrlParts& parts) {
    const std::string scheme = lowerScheme(parts.scheme);
    const std::string server = scheme + "://" + (parts.host != nullptr ? parts.host : "") + ":" +
                               std::to_string(parts.port);
    if (!proxyInUse(settings)) {
        return server;
    }
    // One proxy connection carries plain requests for every server; any other
    // scheme goes through a tunnel to its one server.
    const std::string proxy = *settings.proxyHost + ":" + std::to_string(settings.proxyPort);
    return scheme == "http" ? "proxy " + proxy : "proxy " + proxy + " to " + server;
}

int sendRequest(Job* job, const UrlParts& parts, const std::string& ifModifiedSince,
                const char* currentUrl) {
    std::string request;
    if (prepareRequest(job, parts, ifModifiedSince, currentUrl, request) != 0) {
        connectionClose(job->connection);
        return 1;
    }
    if (connectionSend(job->connection, request.data(), request.size()) != 0) {
        reportSendFailure(job);
        return 1;
    }
    return 0;
}

void reportSendFailure(Job* job) {
    logWrite(job->log, LOG_NORMAL, "Can't send request: %s!", socketErrorText());
    connectionClose(job->connection);
}

int prepareRequest(Job* job, const UrlParts& parts, const std::string& ifModifiedSince,
                   const char* currentUrl, std::string& request) {
    const Settings& settings = *job->settings;
    const std::string host = encodeRequestText(hostHeaderValue(parts));
    std::string uri;
    if (proxyInUse(settings)) {
        uri = lowerScheme(parts.scheme) + "://" + host;
    }
    uri += '/';
    if (parts.uri != nullptr) {
        uri += parts.uri;
    }
    uri = encodeRequestText(uri);
    logWrite(job->log, LOG_DEBUG, "* URI: %s", uri.c_str());

    // The request grows past its usual 4096 bytes when a URL or credentials are
    // long; a fixed buffer would have to cut it.
    try {
        request.reserve(REQUEST_BUFFER_SIZE);
    } catch (const std::bad_alloc&) {
        logWrite(job->log, LOG_NORMAL, "Dave, my memory is fading!");
        return 1;
    }
    const ServerEntry* server =
        findServerEntry(settings, currentUrl != nullptr ? currentUrl : "", job);
    const std::string* since = nullptr;
    if ((settings.flags & OPT_MODIFIED_ONLY) != 0 && !ifModifiedSince.empty()) {
        since = &ifModifiedSince;
    }
    buildRequest(settings, uri, host, request, since, server);
    return 0;
}

std::size_t buildRequest(const Settings& settings, const std::string& uri, const std::string& host,
                         std::string& out, const std::string* ifModifiedSince,
                         const ServerEntry* server) {
    const std::size_t start = out.size();
    const bool persistent = usesPersistentConnections(settings);
    out += "GET " + uri + (persistent ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    out += "Host: " + host + "\r\n";
    out += "User-Agent: ";
    out += USER_AGENT;
    out += "\r\nAccept: */*\r\n";
    if (settings.mailAddress) {
        out += "From: " + *settings.mailAddress + "\r\n";
    }
    if (ifModifiedSince != nullptr) {
        out += "If-Modified-Since: " + *ifModifiedSince + "\r\n";
    }
    if (proxyInUse(settings) && settings.proxyUser && settings.proxyPassword) {
        appendBasicCredentials(out, "Proxy-Authorization", *settings.proxyUser,
                               *settings.proxyPassword);
    }
    if (server != nullptr) {
        appendBasicCredentials(out, "Authorization", server->user, server->password);
    }
    if (persistent) {
        out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    return out.size() - start;
}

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
    default:
        return "Unknown socket error";
    }
}
