// One TCP connection per item, to the server or the proxy, and the HTTP/1.0 GET.
#pragma once

#include <cstddef>
#include <string>

#include "core/settings.h"

struct Job;
struct UrlParts;

constexpr std::size_t REQUEST_BUFFER_SIZE = 4096;

// Opens the job's connection to the server or the proxy; 0, or -1 after
// logging why.
int openConnection(Job* job, const UrlParts& parts);
// After a send or receive on the job's connection failed: the TLS layer's
// reason in words, when it was the TLS layer that failed.
void logTransferFailure(Job* job, const UrlParts& parts);
// Sends the GET on the job's connection; 0, or 1 after logging why and
// closing the connection.
int sendRequest(Job* job, const UrlParts& parts, const std::string& ifModifiedSince,
                const char* currentUrl);
// Appends the request text to `out` and returns its length.
std::size_t buildRequest(const Settings& settings, const std::string& uri, std::string& out,
                         const std::string* ifModifiedSince, const ServerEntry* server);
// Appends the Base64 text of `count` bytes to `out`; returns the number of characters written.
std::size_t base64Encode(const unsigned char* bytes, std::size_t count, std::string& out);
// The text for the calling thread's last socket error (errno).
const char* socketErrorText();
