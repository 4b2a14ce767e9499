// The reply's Last-Modified, Expires and Content-Type texts kept with the
// stored file, and whether link conversion has rewritten it.
#pragma once

#include <string>

struct LogSink;
struct ReplyInfo;

// Keeps the texts of a 200 reply with its stored file; 0, or the errno of the
// first write that failed, which is logged.
int writeHttpMetadata(const ReplyInfo& reply, LogSink* log);
int readHttpMetadata(ReplyInfo& reply);
// The Content-Type the stored copy was served with; empty when none was kept.
std::string readStoredContentType(const std::string& localPath);
// Marks the file at `path` as link conversion's bytes, no longer its
// server's: a later run that finds it current cannot read its references
// from it. 0, or an errno value.
int markConverted(const std::string& path);
bool storedCopyConverted(const std::string& localPath);
