// The rules of an HTTP reply: its status line and headers, recorded in the
// item's ReplyInfo, and for status 200 the body, stored in the item's local
// file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/keptbody.h"
#include "engine/replyheader.h"
#include "net/bytesource.h"

struct FetchRecord;

// The rules of the policy that pass an item over, as the journal names them.
inline constexpr const char* ROBOTS_RULE = "robots.txt";
inline constexpr const char* SIZE_LIMIT_RULE = "size limit";

// What is known of the item's stored copy before its request: what the
// journal recorded of it when the item was taken, then what is kept with the
// file itself, which takes the journal's place where it is there (a file
// system that refuses xattrs keeps nothing with the file).
struct StoredCopy {
    std::string etag;         // the journal's alone
    std::string lastModified; // the date a request asks with
    std::string contentType;  // what the copy was served as
    // The copy holds link conversion's bytes, not its server's.
    bool converted;
    // ... and the journal keeps the references its server's bytes held.
    bool referencesKept;
    // Read from an older run's companion record, which is dropped once the
    // journal holds what it held.
    bool inCompanion;
};

// The reply's header, and what reading the item's body adds. Its
// contentLength is the announced length until a stored body replaces it with
// its own.
struct ReplyInfo : ReplyHeader {
    std::string localPath;
    // Under link conversion, where an HTML body or a style sheet is stored
    // instead (the local path with ".html" or ".css" added); empty when that
    // is the local path itself.
    std::string htmlLocalPath;
    std::string cssLocalPath;
    StoredCopy stored;
    // Where a cut body goes, and the one kept of an earlier fetch.
    ItemKeeping keeping;
    // The reply to a request for the rest of the kept body did not continue
    // it (a 206 of other bytes, a 416): the item is to be asked for whole.
    bool wholeAgain;
    // A stored 200 body that is still in memory (one that fitted the body
    // buffer), for the link scan; none otherwise. Valid until the worker's
    // next item.
    std::string_view body;
    // On a persistent connection: the reply has been read to its end and the
    // connection can carry the next request.
    bool keepConnection;
    // The rule that passed the item over (ROBOTS_RULE, SIZE_LIMIT_RULE); none
    // for an item that was not.
    const char* refusal;
};

int receiveReply(ByteSource source, FetchRecord* fetch, ReplyInfo& reply);
