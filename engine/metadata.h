// The reply's Last-Modified, Expires and Content-Type texts kept with the
// stored file, and whether link conversion has rewritten it.
#pragma once

#include <string>

struct LogSink;
struct ReplyInfo;

// The stored file is `reply.localPath` (or `localPath`) below the data
// directory `root`, reached without following a symbolic link below it.

// The date a later request for the copy a 200 stored asks with: its
// Last-Modified, else its Date.
const std::string& copyDate(const ReplyInfo& reply);
// Keeps the texts of a 200 reply with its stored file; 0, or the errno of the
// first write that failed, which is logged. A file system that keeps no
// attributes with its files is no failure: the journal keeps them then.
int writeHttpMetadata(const std::string& root, const ReplyInfo& reply, LogSink* log);
// What is kept with the stored copy, into `reply.stored` over what the
// journal told, and its date into `reply.lastModified`; 0, or the errno that
// says why there is no copy to read it of (ELOOP: a link stands there).
int readHttpMetadata(const std::string& root, ReplyInfo& reply);
// The Content-Type the item's copy was served with: a 200's own, else the
// stored copy's; empty when none was kept.
const std::string& copyContentType(const ReplyInfo& reply);
// Marks the file at `path` below `root` as link conversion's bytes, no
// longer its server's: a later run that finds it current cannot read its
// references from it. 0, or an errno value; where the file system keeps no
// attributes the journal alone says so, which is no failure.
int markConverted(const std::string& root, const std::string& path);
bool storedCopyConverted(const std::string& root, const std::string& localPath);
