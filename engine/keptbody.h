// A 200 body that came cut (a reset, a stall, Stop, Skip, fewer bytes than
// announced) is never stored under the item's name: it is kept apart, in a
// folder of the state folder, with what the next fetch needs to ask for the
// rest of it and to tell whether the rest belongs to the same version.
#pragma once

#include <cstdint>
#include <string>

struct BodyFile;
struct ReplyHeader;

struct KeptBody {
    std::string name;    // in the folder of kept bodies; empty: none
    std::int64_t length; // bytes kept
    // The Content-Length of the reply that began it; -1: it had none.
    std::int64_t completeLength;
    // The validators of that reply, as it sent them.
    std::string etag;
    std::string lastModified;
    std::string date;
};

// What an item's fetch has of the state folder and its kept bodies: looked
// up when the item was taken (the fetch itself reads no journal), and left
// for its commit.
struct ItemKeeping {
    int parts = -1;       // where its body is received; -1: beside the item
    int folder = -1;      // where cut bodies go; -1: nowhere, they are dropped
    KeptBody body{};      // the item's kept body as it stands now
    bool changed = false; // the fetch kept, extended or removed a body
    bool asked = false;   // the request asked for the rest of `body`
};

// Removes the item's kept body, if it has one.
void dropKeptBody(ItemKeeping& keeping);
// Whether the item's kept body is there as recorded; one that is not is
// dropped.
bool keptBodyPresent(ItemKeeping& keeping);
// The kept body opened to append the rest to; -1 when it is not as recorded
// (and it is dropped).
int openKeptBody(ItemKeeping& keeping);
// Keeps the finished file of a cut body of `length` bytes: a new one, begun
// by `reply`, moves into the folder; the kept body it continued stays where
// it is, longer. False when it cannot be kept (no folder, nothing came, a
// folder on another file system), and the file is gone.
bool keepCutBody(BodyFile& file, ItemKeeping& keeping, const ReplyHeader& reply,
                 std::int64_t completeLength, std::int64_t length, bool continued);
