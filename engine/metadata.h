// The reply's Last-Modified, Expires and Content-Type texts kept with the
// stored file, and whether link conversion has rewritten it.
#pragma once

#include <string>

struct LogSink;
struct ReplyInfo;

// The stored file is `reply.localPath` (or `localPath`) below the data
// directory `root`, reached without following a symbolic link below it.

// Keeps the texts of a 200 reply with its stored file; 0, or the errno of the
// first write that failed, which is logged.
int writeHttpMetadata(const std::string& root, const ReplyInfo& reply, LogSink* log);
// The stored copy's date into `reply.lastModified`; 0, or the errno that
// says why there is no copy to read it of (ELOOP: a link stands there).
int readHttpMetadata(const std::string& root, ReplyInfo& reply);
// The Content-Type the stored copy was served with; empty when none was kept.
std::string readStoredContentType(const std::string& root, const std::string& localPath);
// Marks the file at `path` below `root` as link conversion's bytes, no
// longer its server's: a later run that finds it current cannot read its
// references from it. 0, or an errno value.
int markConverted(const std::string& root, const std::string& path);
bool storedCopyConverted(const std::string& root, const std::string& localPath);
