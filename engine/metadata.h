// The reply's Last-Modified, Expires and Content-Type texts kept with the
// stored file.
#pragma once

#include <string>

struct ReplyInfo;

int writeHttpMetadata(const ReplyInfo& reply);
int readHttpMetadata(ReplyInfo& reply);
// The Content-Type the stored copy was served with; empty when none was kept.
std::string readStoredContentType(const std::string& localPath);
