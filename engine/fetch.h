// One item's exchange with its server, the way the worker runs it for every
// URL of a job.
#pragma once

struct FetchRecord;
struct ReplyInfo;
struct UrlParts;

// Connects to the server or the proxy, reads the stored date of the item's
// local file (`reply.localPath`, set by the caller), sends the request for
// `parts` with the credentials of the record's current URL, receives the reply
// and closes the connection; the dates of a stored 200 body are written with
// it. 0 when the reply was read; 1 when the item ends here, after any failure
// has been logged (a Stop pressed before the request ends it silently).
int fetchItem(FetchRecord* fetch, const UrlParts& parts, ReplyInfo& reply);
