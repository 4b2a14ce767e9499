// Reads a WARC file as an independent reader does and checks what the tests
// cannot see from inside the writer: every record's block digest, every
// response's payload digest over the de-chunked entity body, and, given a
// CDXJ index, that each line's offset and length hold a gzip member of the
// record it names.
//   node tests/support/warccheck.mjs FILE.warc.gz [FILE.cdxj]
// Prints {"records": n, "types": {...}, "targets": [...], "problems": [...]};
// exits 0 when there is no problem. NODE_PATH names the node_modules folder
// that holds warcio.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const require = createRequire(path.join(process.env.NODE_PATH || ".", "warcio", "x.js"));
const { WARCParser } = await import(require.resolve("warcio"));

const problems = [];
// The parser tells of a block longer or shorter than its Content-Length only
// through a warning.
console.warn = (...args) => problems.push("warcio: " + args.join(" "));

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
function base32(bytes) {
    let out = "";
    let buffer = 0;
    let bits = 0;
    for (const byte of bytes) {
        buffer = ((buffer << 8) | byte) & 0xffff;
        bits += 8;
        while (bits >= 5) {
            out += ALPHABET[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) out += ALPHABET[(buffer << (5 - bits)) & 31];
    while (out.length % 8 !== 0) out += "=";
    return out;
}
const sha1 = (bytes) => "sha1:" + base32(createHash("sha1").update(bytes).digest());

// The chunked coding removed; a body cut short gives what came whole of it.
function dechunk(bytes) {
    const parts = [];
    let at = 0;
    while (at < bytes.length) {
        const lf = bytes.indexOf(10, at);
        if (lf < 0) break;
        const size = parseInt(bytes.subarray(at, lf).toString("latin1").split(";")[0].trim(), 16);
        if (Number.isNaN(size) || size === 0) break;
        const data = bytes.subarray(lf + 1, Math.min(lf + 1 + size, bytes.length));
        parts.push(data);
        at = lf + 1 + size;
        if (bytes[at] === 13) at++;
        if (bytes[at] === 10) at++;
    }
    return Buffer.concat(parts);
}

function isChunked(httpHeaders) {
    const codings = httpHeaders.headers.get("transfer-encoding") || "";
    return codings.split(",").pop().trim().toLowerCase() === "chunked";
}

async function readRecords(bytes, parseHttp) {
    const parser = new WARCParser([bytes], { parseHttp });
    const records = [];
    for await (const record of parser) {
        const block = Buffer.from(await record.readFully(false));
        records.push({ record, block, offset: parser.offset, length: parser.recordLength });
    }
    return records;
}

const [warcPath, cdxjPath] = process.argv.slice(2);
const warc = readFileSync(warcPath);
const raw = await readRecords(warc, false);
const parsed = await readRecords(warc, true);
const types = {};
const targets = [];
raw.forEach(({ record, block }, i) => {
    const type = record.warcType;
    types[type] = (types[type] || 0) + 1;
    if (record.warcTargetURI) targets.push(record.warcTargetURI);
    if (i === 0 && type !== "warcinfo") problems.push(`record 0 is ${type}, not warcinfo`);
    if (block.length !== record.warcContentLength)
        problems.push(`record ${i}: block of ${block.length} bytes, Content-Length ${record.warcContentLength}`);
    if (sha1(block) !== record.warcBlockDigest)
        problems.push(`record ${i}: block digest ${record.warcBlockDigest}, not ${sha1(block)}`);
    if (type === "response") {
        const { record: http } = parsed[i];
        // warcio reads no payload after a head without fields: the bytes after
        // the empty line are the payload then.
        const payload = http.httpHeaders && [...http.httpHeaders.headers].length === 0
            ? block.subarray(block.indexOf("\r\n\r\n") + 4)
            : parsed[i].block;
        const body = http.httpHeaders && isChunked(http.httpHeaders) ? dechunk(payload) : payload;
        if (sha1(body) !== record.warcPayloadDigest)
            problems.push(`record ${i}: payload digest ${record.warcPayloadDigest}, not ${sha1(body)}`);
    }
    if (type === "response" || type === "revisit") {
        const request = raw[i - 1]?.record;
        const concurrent = record.warcConcurrentTo;
        if (!request || request.warcType !== "request" || !concurrent.includes(request.warcHeader("WARC-Record-ID")))
            problems.push(`record ${i}: not tied to the request before it`);
    }
});
if (raw.length !== parsed.length) problems.push("the file reads differently with and without HTTP");

if (cdxjPath) {
    const lines = readFileSync(cdxjPath, "latin1").split("\n").filter((line) => line !== "");
    const sorted = [...lines].sort((a, b) => (Buffer.from(a, "latin1").compare(Buffer.from(b, "latin1"))));
    if (lines.join("\n") !== sorted.join("\n")) problems.push("the index is not sorted");
    const indexed = raw.filter(({ record }) => ["response", "revisit"].includes(record.warcType)).length;
    if (lines.length !== indexed) problems.push(`${lines.length} index lines for ${indexed} captures`);
    for (const line of lines) {
        const fields = JSON.parse(line.slice(line.indexOf("{")));
        const offset = Number(fields.offset);
        const length = Number(fields.length);
        const member = warc.subarray(offset, offset + length);
        const found = await readRecords(member, false).catch((error) => {
            problems.push(`index line at ${offset}: ${error}`);
            return [];
        });
        const record = found[0]?.record;
        if (found.length !== 1 || found[0].length !== length)
            problems.push(`index line at ${offset}: no single gzip member of ${length} bytes there`);
        else if (record.warcTargetURI !== fields.url)
            problems.push(`index line at ${offset}: names ${fields.url}, the record ${record.warcTargetURI}`);
        else if (record.warcType !== (fields.mime === "warc/revisit" ? "revisit" : "response"))
            problems.push(`index line at ${offset}: a ${record.warcType} record for mime ${fields.mime}`);
        else if (fields.digest && "sha1:" + fields.digest !== record.warcPayloadDigest)
            problems.push(`index line at ${offset}: digest ${fields.digest}, the record ${record.warcPayloadDigest}`);
        if (fields.filename !== path.basename(warcPath))
            problems.push(`index line at ${offset}: file ${fields.filename}`);
    }
}

process.stdout.write(JSON.stringify({ records: raw.length, types, targets, problems }) + "\n");
process.exit(problems.length === 0 ? 0 : 1);
