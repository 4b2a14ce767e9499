#include "engine/metadata.h"

#include "engine/reply.h"

int writeHttpMetadata(const ReplyInfo&) {
    return 0;
}
int readHttpMetadata(ReplyInfo&) {
    return 0;
}
