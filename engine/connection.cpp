#include "engine/connection.h"

#include "engine/job.h"
#include "engine/url.h"

int openConnection(Job*, const UrlParts&) {
    return -1;
}

int sendRequest(int, Job*, const UrlParts&, const std::string&, const char*) {
    return 1;
}

std::size_t buildRequest(const Settings&, const std::string&, std::string&, const std::string*,
                         const ServerEntry*) {
    return 0;
}

std::size_t base64Encode(const unsigned char*, std::size_t, std::string&) {
    return 0;
}

const char* socketErrorText() {
    return "Unknown socket error";
}
