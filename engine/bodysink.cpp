/*
 * Moves a framed body into a sink: slot offers room, framedRead fills it and take accepts the
 * bytes, until one of them ends the loop.
 */
#include "engine/bodysink.h"

#include <algorithm>

namespace {

char* memorySlot(void* context, std::size_t& room) {
    auto* body = static_cast<MemoryBody*>(context);
    if (body->text.size() >= body->cap) {
        return nullptr;
    }
    // With a cap of 100 and 90 bytes held, room is at most 10; the check above keeps the
    // subtraction from wrapping.
    room = std::min(sizeof body->block, body->cap - body->text.size());
    return body->block;
}

bool memoryTake(void* context, char* slot, std::size_t count) {
    static_cast<MemoryBody*>(context)->text.append(slot, count);
    return true;
}

} // namespace

BodySink memoryBodySink(MemoryBody& body) {
    return BodySink{memorySlot, memoryTake, &body};
}

void readBodyInto(FramedBody& body, LineReader* reader, BodySink sink) {
    for (;;) {
        std::size_t room = 0;
        char* slot = sink.slot(sink.context, room);
        if (slot == nullptr) {
            return;
        }
        const int count = framedRead(body, reader, slot, static_cast<int>(room));
        if (count == 0 || !sink.take(sink.context, slot, static_cast<std::size_t>(count))) {
            return;
        }
    }
}
