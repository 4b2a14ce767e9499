// The reply's Last-Modified and Expires texts kept with the stored file.
#pragma once

struct ReplyInfo;

int writeHttpMetadata(const ReplyInfo& reply);
int readHttpMetadata(ReplyInfo& reply);
