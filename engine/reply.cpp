#include "engine/reply.h"

#include "engine/job.h"

LineReader* readerOpen(int) {
    return nullptr;
}
void readerClose(LineReader*) {}
int readerGetByte(LineReader*) {
    return -1;
}
char* readerGetLine(LineReader*, char*, int) {
    return nullptr;
}
int readerRead(LineReader*, char*, int) {
    return -1;
}
int readerAtEnd(const LineReader*) {
    return 1;
}
int readerFailed(const LineReader*) {
    return 1;
}
int matchHeader(const char*, const char**) {
    return -1;
}
int receiveReply(int, Job*, ReplyInfo&) {
    return 1;
}
