#include "engine/contentcoding.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engine/mediatype.h"
#include "platform/text.h"

namespace {

constexpr struct {
    std::string_view name;
    ContentCoding coding;
} CODING_NAMES[] = {
    {"gzip", CODING_GZIP}, {"x-gzip", CODING_GZIP}, {"deflate", CODING_DEFLATE},
    {"br", CODING_BR},     {"zstd", CODING_ZSTD},
};

// Frames that need a larger window are refused rather than given the
// memory: 8 MiB is what a zstd body on the web may ask of its decoder.
constexpr int ZSTD_WINDOW_LOG_MAX = 23;

// Where the coded bytes of a decoding sink are received, and where the
// outer coding's output waits for the inner one.
constexpr std::size_t CODED_BLOCK_SIZE = 16 * 1024;
constexpr std::size_t BETWEEN_SIZE = 64 * 1024;

enum StepResult : std::uint8_t { STEP_OK, STEP_END, STEP_CORRUPT, STEP_NO_MEMORY };

// zstd's streaming decoder holds a frame to the size its header declares
// only when the whole frame comes in one call: in pieces it takes a frame
// that ends short of it. So the size is held to here, whatever the pieces.
struct ZstdFrame {
    // The longest header: magic number, descriptor, window, dictionary and size.
    unsigned char header[18];
    std::size_t headerCount = 0;
    bool headerRead = false;
    unsigned long long size = ZSTD_CONTENTSIZE_UNKNOWN; // none declared
    std::uint64_t produced = 0;
};

struct CodingStage {
    ContentCoding coding;
    bool started; // the library's state is made, at the first byte
    bool ended;   // the coding's data has come to its end
    // deflate: the first two bytes, which tell the zlib wrapper from raw
    // deflate data (which some servers send instead)
    unsigned char head[2];
    std::size_t headCount;
    std::uint64_t produced;
    z_stream zlib;
    BrotliDecoderState* brotli;
    ZSTD_DStream* zstd;
    ZstdFrame frame; // zstd: the frame being decoded
};

} // namespace

struct DecoderStages {
    int count;
    CodingStage stage[MAX_CONTENT_CODINGS]; // in the order they are decoded
    char between[BETWEEN_SIZE];
    char input[CODED_BLOCK_SIZE];
};

void DecoderStagesFree::operator()(DecoderStages* stages) const {
    for (int index = 0; index < stages->count; ++index) {
        CodingStage& stage = stages->stage[index];
        if (!stage.started)
            continue;
        if (stage.coding == CODING_BR)
            BrotliDecoderDestroyInstance(stage.brotli);
        else if (stage.coding == CODING_ZSTD)
            ZSTD_freeDStream(stage.zstd);
        else
            inflateEnd(&stage.zlib);
    }
    delete stages;
}

namespace {

// The zlib wrapper's header: deflate with a window of at most 32 KiB, and a
// check value that makes the first two bytes a multiple of 31.
bool isZlibHeader(const unsigned char head[2]) {
    return (head[0] & 0x0F) == Z_DEFLATED && (head[0] >> 4) <= 7 &&
           ((head[0] << 8) | head[1]) % 31 == 0;
}

// Makes the library's state; false when there is no memory for it.
bool startStage(CodingStage& stage) {
    switch (stage.coding) {
    case CODING_GZIP:
    case CODING_DEFLATE: {
        // 15: a zlib wrapper; -15: raw deflate data; 31: a gzip wrapper.
        int windowBits = 31;
        if (stage.coding == CODING_DEFLATE)
            windowBits = isZlibHeader(stage.head) ? 15 : -15;
        stage.zlib = z_stream{};
        if (inflateInit2(&stage.zlib, windowBits) != Z_OK)
            return false;
        break;
    }
    case CODING_BR:
        stage.brotli = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        if (stage.brotli == nullptr)
            return false;
        break;
    case CODING_ZSTD:
        stage.zstd = ZSTD_createDStream();
        if (stage.zstd == nullptr)
            return false;
        if (ZSTD_isError(
                ZSTD_DCtx_setParameter(stage.zstd, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_MAX))) {
            ZSTD_freeDStream(stage.zstd);
            return false;
        }
        break;
    }
    stage.started = true;
    return true;
}

// Whether what a frame begins with can be the magic number of a zstd frame
// or of a skippable one. The library also reads the frames of its versions
// before the format was settled, and reads those differently in pieces.
bool startsAsFrame(const ZstdFrame& frame, const unsigned char* in, std::size_t inLeft) {
    static constexpr unsigned char ZSTD_MAGIC[4] = {0x28, 0xB5, 0x2F, 0xFD};
    static constexpr unsigned char SKIPPABLE_MAGIC[4] = {0x50, 0x2A, 0x4D, 0x18};
    bool zstd = true;
    bool skippable = true;
    for (std::size_t at = 0; at < 4; ++at) {
        unsigned char byte;
        if (at < frame.headerCount)
            byte = frame.header[at];
        else if (at - frame.headerCount < inLeft)
            byte = in[at - frame.headerCount];
        else
            break;
        zstd = zstd && byte == ZSTD_MAGIC[at];
        // The low four bits of the first byte are the skippable frame's own.
        skippable = skippable && (at == 0 ? (byte & 0xF0) == 0x50 : byte == SKIPPABLE_MAGIC[at]);
    }
    return zstd || skippable;
}

// Keeps the first bytes of a zstd frame that the library took, until they
// hold its header and with it the size it declares.
void noteZstdHeader(ZstdFrame& frame, const unsigned char* taken, std::size_t count) {
    if (frame.headerRead)
        return;
    const std::size_t kept = std::min(count, sizeof frame.header - frame.headerCount);
    std::memcpy(frame.header + frame.headerCount, taken, kept);
    frame.headerCount += kept;
    // An error until the header is whole; a skippable frame declares 0.
    const unsigned long long size = ZSTD_getFrameContentSize(frame.header, frame.headerCount);
    if (size != ZSTD_CONTENTSIZE_ERROR) {
        frame.headerRead = true;
        frame.size = size;
    } else if (frame.headerCount == sizeof frame.header) {
        // Not a frame header: the library says so itself.
        frame.headerRead = true;
    }
}

// One call of the library: takes what it can of `in`, writes at most `room`
// bytes to `out`.
StepResult step(CodingStage& stage, const unsigned char*& in, std::size_t& inLeft,
                unsigned char* out, std::size_t room, std::size_t& produced) {
    switch (stage.coding) {
    case CODING_GZIP:
    case CODING_DEFLATE: {
        z_stream& z = stage.zlib;
        z.next_in = const_cast<unsigned char*>(in);
        z.avail_in = static_cast<uInt>(std::min<std::size_t>(inLeft, UINT_MAX));
        z.next_out = out;
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(room, UINT_MAX));
        const uInt availIn = z.avail_in;
        const uInt availOut = z.avail_out;
        const int result = inflate(&z, Z_NO_FLUSH);
        in += availIn - z.avail_in;
        inLeft -= availIn - z.avail_in;
        produced = availOut - z.avail_out;
        if (result == Z_STREAM_END)
            return STEP_END;
        if (result == Z_OK || result == Z_BUF_ERROR)
            return STEP_OK;
        return result == Z_MEM_ERROR ? STEP_NO_MEMORY : STEP_CORRUPT;
    }
    case CODING_BR: {
        unsigned char* next = out;
        std::size_t availOut = room;
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(stage.brotli, &inLeft, &in, &availOut, &next, nullptr);
        produced = room - availOut;
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return STEP_END;
        if (result != BROTLI_DECODER_RESULT_ERROR)
            return STEP_OK;
        const int error = BrotliDecoderGetErrorCode(stage.brotli);
        return error <= BROTLI_DECODER_ERROR_ALLOC_CONTEXT_MODES &&
                       error >= BROTLI_DECODER_ERROR_ALLOC_BLOCK_TYPE_TREES
                   ? STEP_NO_MEMORY
                   : STEP_CORRUPT;
    }
    case CODING_ZSTD: {
        if (!startsAsFrame(stage.frame, in, inLeft))
            return STEP_CORRUPT;
        ZSTD_inBuffer input{in, inLeft, 0};
        ZSTD_outBuffer output{out, room, 0};
        const std::size_t result = ZSTD_decompressStream(stage.zstd, &output, &input);
        noteZstdHeader(stage.frame, in, input.pos);
        in += input.pos;
        inLeft -= input.pos;
        produced = output.pos;
        if (ZSTD_isError(result)) {
            return ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation ? STEP_NO_MEMORY
                                                                             : STEP_CORRUPT;
        }
        stage.frame.produced += output.pos;
        // 0: a frame has ended and all of it has been written.
        if (result != 0)
            return STEP_OK;
        const ZstdFrame frame = std::exchange(stage.frame, ZstdFrame{});
        return frame.size != ZSTD_CONTENTSIZE_UNKNOWN && frame.produced != frame.size ? STEP_CORRUPT
                                                                                      : STEP_END;
    }
    }
    return STEP_CORRUPT;
}

// How many bytes each coding may have given so far.
std::uint64_t allowedBytes(const ContentDecoder& decoder) {
    const DecodeCeiling& ceiling = decoder.ceiling;
    std::uint64_t allowed = ceiling.limit;
    if (ceiling.ratio != 0) {
        const std::uint64_t byRatio =
            decoder.coded > UINT64_MAX / ceiling.ratio ? UINT64_MAX : decoder.coded * ceiling.ratio;
        allowed = std::min(allowed, std::max(ceiling.freeBytes, byRatio));
    }
    return allowed;
}

DecodeStatus failAt(ContentDecoder& decoder, int index, DecodeStatus status) {
    decoder.failed = decoder.codings.count - 1 - index;
    return status;
}

DecodeStatus feed(ContentDecoder& decoder, int index, const unsigned char* in, std::size_t inLeft,
                  BodySink sink);

// Decodes the bytes of a started stage, and hands its output on to the next
// stage or, from the last, to the sink.
DecodeStatus pump(ContentDecoder& decoder, int index, const unsigned char* in, std::size_t inLeft,
                  BodySink sink) {
    DecoderStages& stages = *decoder.stages;
    CodingStage& stage = stages.stage[index];
    const bool last = index == stages.count - 1;
    for (;;) {
        if (stage.ended) {
            if (inLeft == 0)
                return DECODE_MORE;
            // gzip and zstd data may be a series of members or frames; after
            // the end of the others nothing may follow.
            if (stage.coding == CODING_GZIP)
                inflateReset(&stage.zlib);
            else if (stage.coding != CODING_ZSTD)
                return failAt(decoder, index, DECODE_CORRUPT);
            stage.ended = false;
        }
        char* out = stages.between;
        std::size_t room = sizeof stages.between;
        if (last) {
            out = sink.slot(sink.context, room);
            if (out == nullptr)
                return DECODE_STOPPED;
        }
        // One byte past what is allowed tells that the ceiling has been reached.
        const std::uint64_t allowed = allowedBytes(decoder);
        const std::uint64_t left = allowed - stage.produced;
        if (left < room)
            room = static_cast<std::size_t>(left) + 1;
        const std::size_t before = inLeft;
        std::size_t produced = 0;
        const StepResult result =
            step(stage, in, inLeft, reinterpret_cast<unsigned char*>(out), room, produced);
        if (result == STEP_CORRUPT)
            return failAt(decoder, index, DECODE_CORRUPT);
        if (result == STEP_NO_MEMORY)
            return failAt(decoder, index, DECODE_NO_MEMORY);
        stage.ended = result == STEP_END;
        const bool over = produced > left;
        const std::size_t passed = over ? static_cast<std::size_t>(left) : produced;
        stage.produced += passed;
        if (passed > 0 && last) {
            decoder.decoded += passed;
            if (!sink.take(sink.context, out, passed))
                return DECODE_STOPPED;
        } else if (passed > 0) {
            const DecodeStatus inner =
                feed(decoder, index + 1, reinterpret_cast<unsigned char*>(out), passed, sink);
            if (inner != DECODE_MORE)
                return inner;
        }
        if (over)
            return failAt(decoder, index, DECODE_TOO_LARGE);
        // A full output may leave more in the library's hands.
        if (inLeft == 0 && produced < room)
            return DECODE_MORE;
        if (!stage.ended && inLeft == before && produced == 0)
            return failAt(decoder, index, DECODE_CORRUPT);
    }
}

DecodeStatus feed(ContentDecoder& decoder, int index, const unsigned char* in, std::size_t inLeft,
                  BodySink sink) {
    CodingStage& stage = decoder.stages->stage[index];
    if (inLeft == 0 || stage.started)
        return pump(decoder, index, in, inLeft, sink);
    if (stage.coding == CODING_DEFLATE) {
        while (stage.headCount < 2 && inLeft > 0) {
            stage.head[stage.headCount++] = *in++;
            --inLeft;
        }
        if (stage.headCount < 2)
            return DECODE_MORE;
    }
    if (!startStage(stage))
        return failAt(decoder, index, DECODE_NO_MEMORY);
    if (stage.coding == CODING_DEFLATE) {
        const DecodeStatus head = pump(decoder, index, stage.head, 2, sink);
        if (head != DECODE_MORE)
            return head;
    }
    return pump(decoder, index, in, inLeft, sink);
}

char* decodingSlot(void* context, std::size_t& room) {
    room = CODED_BLOCK_SIZE;
    return static_cast<DecodingSink*>(context)->decoder->stages->input;
}

bool decodingTake(void* context, char* slot, std::size_t count) {
    auto* sink = static_cast<DecodingSink*>(context);
    return contentDecode(*sink->decoder, slot, count, sink->out) == DECODE_MORE;
}

} // namespace

CodingsResult parseContentCodings(std::string_view value, std::string_view contentType,
                                  ContentCodings& codings, std::string& unknown) {
    std::vector<std::string_view> names;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view name = trimAsciiWhitespace(value.substr(0, comma));
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        if (!name.empty() && !equalsNoCase(name, "identity"))
            names.push_back(name);
    }
    if (!names.empty() && isArchiveOfCoding(contentType, names.front()))
        names.erase(names.begin());
    codings.count = 0;
    for (std::string_view name : names) {
        const auto known =
            std::find_if(std::begin(CODING_NAMES), std::end(CODING_NAMES),
                         [&](const auto& entry) { return equalsNoCase(entry.name, name); });
        if (known == std::end(CODING_NAMES)) {
            unknown.assign(name);
            return CODINGS_UNKNOWN;
        }
        if (codings.count == MAX_CONTENT_CODINGS)
            return CODINGS_TOO_MANY;
        codings.applied[codings.count++] = known->coding;
    }
    return CODINGS_READ;
}

const char* contentCodingName(ContentCoding coding) {
    switch (coding) {
    case CODING_GZIP:
        return "gzip";
    case CODING_DEFLATE:
        return "deflate";
    case CODING_BR:
        return "br";
    case CODING_ZSTD:
        return "zstd";
    }
    return "?";
}

bool contentDecoderStart(ContentDecoder& decoder, const ContentCodings& codings,
                         DecodeCeiling ceiling) {
    decoder = ContentDecoder{};
    decoder.codings = codings;
    decoder.ceiling = ceiling;
    decoder.stages.reset(new (std::nothrow) DecoderStages{});
    if (!decoder.stages) {
        decoder.status = DECODE_NO_MEMORY;
        return false;
    }
    decoder.stages->count = codings.count;
    for (int index = 0; index < codings.count; ++index)
        decoder.stages->stage[index].coding = codings.applied[codings.count - 1 - index];
    return true;
}

DecodeStatus contentDecode(ContentDecoder& decoder, const char* data, std::size_t count,
                           BodySink sink) {
    if (decoder.status != DECODE_MORE)
        return decoder.status;
    decoder.coded += count;
    decoder.status = feed(decoder, 0, reinterpret_cast<const unsigned char*>(data), count, sink);
    return decoder.status;
}

DecodeStatus contentDecodeFinish(ContentDecoder& decoder) {
    if (decoder.status != DECODE_MORE)
        return decoder.status;
    decoder.status = DECODE_DONE;
    for (int index = 0; index < decoder.stages->count; ++index) {
        const CodingStage& stage = decoder.stages->stage[index];
        const bool hadBytes = stage.started || stage.headCount > 0;
        if (hadBytes && !stage.ended) {
            decoder.status = failAt(decoder, index, DECODE_TRUNCATED);
            break;
        }
    }
    return decoder.status;
}

ContentCoding failedCoding(const ContentDecoder& decoder) {
    return decoder.codings.applied[decoder.failed];
}

BodySink decodingBodySink(DecodingSink& sink) {
    return BodySink{decodingSlot, decodingTake, &sink};
}
