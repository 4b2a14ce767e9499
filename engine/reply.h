// Reading an HTTP reply: status line, headers, and for status 200 the body,
// stored in the item's local file.
#pragma once

#include <cstdint>
#include <string>

#include "net/bytesource.h"

struct Job;

// Widths of the text fields; each holds at most its width minus one characters,
// cut where it is filled.
constexpr std::size_t REPLY_TYPE_WIDTH = 100;
constexpr std::size_t REPLY_DATE_WIDTH = 50;
constexpr std::size_t REPLY_LOCATION_WIDTH = 500;

struct ReplyInfo {
    std::int32_t status;
    std::string contentType;
    std::int32_t contentLength;
    std::string date;
    std::string expires;
    std::string lastModified;
    std::string location;
    std::string localPath;
    // The stored body is shorter than what the server has: cut by the size
    // limit, or shorter than its announced Content-Length. Such a file must not
    // be taken as current by a later run, so it gets no modification date.
    bool truncated;
};

constexpr std::size_t READER_BUFFER_SIZE = 4096;

struct LineReader {
    ByteSource source;
    char buffer[READER_BUFFER_SIZE];
    std::int32_t filled;
    std::int32_t position;
    std::uint32_t atEnd;
    std::uint32_t failed;
    int error; // errno of the failed receive, kept for its message
};

LineReader* readerOpen(ByteSource source);
void readerClose(LineReader* reader);
int readerGetByte(LineReader* reader);
char* readerGetLine(LineReader* reader, char* out, int size);
int readerRead(LineReader* reader, char* dest, int max);
int readerAtEnd(const LineReader* reader);
int readerFailed(const LineReader* reader);

// Index 0 to 6 of the known header and where its value starts, or -1.
int matchHeader(const char* line, const char** value);
int receiveReply(ByteSource source, Job* job, ReplyInfo& reply);
