/*
 * Keeps settings as named keys grouped by application, in memory between profileOpen and
 * profileClose, with a text file behind them. Opening parses the file line by line into the
 * ordered lists of a Profile; the read calls copy values out, and the write calls change the lists
 * and set `changed`. Closing formats and replaces the file only when that flag is set, then frees
 * the profile. What formatProfile writes, parseProfile must be able to read back, so quoting,
 * escapes and name rules have to change together on both sides.
 */
#include "platform/profile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/readfile.h"
#include "platform/text.h"
#include "platform/writefile.h"

namespace {

// One setting. `raw` decides both the written form and the size reported: string text gains a NUL
// when read as bytes, raw data is given back as stored.
struct ProfileKey {
    std::string name;
    bool raw;
    std::string value; // a string value without its terminating NUL
};

struct ProfileApp {
    std::string name;
    std::vector<ProfileKey> keys; // in the order first written
};

} // namespace

struct Profile {
    std::string fileName;
    std::vector<ProfileApp> apps; // in the order first written
    // Set by the write calls and by deletions that removed something; profileClose saves only when
    // it is true.
    bool changed;
};

namespace {

// ---- lookup -------------------------------------------------------------------

bool validName(const char* name) {
    return name != nullptr && name[0] != '\0';
}

// Names are compared byte by byte, case included. The pointer points into the vector, so adding or
// erasing an application makes it stale.
ProfileApp* findApp(Profile* profile, std::string_view name) {
    for (ProfileApp& app : profile->apps) {
        if (app.name == name)
            return &app;
    }
    return nullptr;
}

// Gives null for a null profile or for a null or empty name, which lets the read calls pass their
// arguments on unchecked.
ProfileKey* findKey(Profile* profile, const char* app, const char* key) {
    if (profile == nullptr || !validName(app) || !validName(key))
        return nullptr;
    ProfileApp* found = findApp(profile, app);
    if (found == nullptr)
        return nullptr;
    for (ProfileKey& entry : found->keys) {
        if (entry.name == key)
            return &entry;
    }
    return nullptr;
}

// Later writes of a key replace its value but keep its place.
void putKey(Profile* profile, std::string_view app, std::string_view key, bool raw,
            std::string_view value) {
    // Does not set `changed`, because parseProfile fills the profile through here as well; the
    // write calls set it themselves.
    ProfileApp* target = findApp(profile, app);
    if (target == nullptr) {
        profile->apps.push_back(ProfileApp{std::string(app), {}});
        // Taken after push_back, which may have moved the whole vector.
        target = &profile->apps.back();
    }
    for (ProfileKey& entry : target->keys) {
        if (entry.name == key) {
            entry.raw = raw;
            entry.value = value;
            return;
        }
    }
    target->keys.push_back(ProfileKey{std::string(key), raw, std::string(value)});
}

void deleteKey(Profile* profile, const char* app, const char* key) {
    ProfileApp* found = findApp(profile, app);
    if (found == nullptr)
        return;
    for (auto it = found->keys.begin(); it != found->keys.end(); ++it) {
        if (it->name == key) {
            // erase makes the iterator invalid, so the loop must end here. putKey keeps names
            // unique within an application, so no second match is missed.
            found->keys.erase(it);
            profile->changed = true;
            break;
        }
    }
    // An application exists only while it holds keys.
    if (found->keys.empty()) {
        // The pointer's distance from the start of the vector is the index to erase; `found` must
        // not be used afterwards.
        profile->apps.erase(profile->apps.begin() + (found - profile->apps.data()));
        profile->changed = true;
    }
}

// Each name ends in a NUL and one more NUL ends the list: "a" and "bc" take 2 + 3 + 1 = 6 bytes.
// An empty name would look like the end of the list, which is why names must not be empty.
std::string keyNameList(const ProfileApp& app) {
    std::string list;
    for (const ProfileKey& entry : app.keys) {
        list += entry.name;
        list += '\0';
    }
    list += '\0';
    return list;
}

// The bytes a key answers with when read as raw data: a string brings its NUL.
std::string rawBytes(const ProfileKey& entry) {
    return entry.raw ? entry.value : entry.value + '\0';
}

// ---- text form ----------------------------------------------------------------

bool isPrintable(unsigned char c) {
    return c >= 0x20 && c <= 0x7E;
}

bool isBareNameChar(unsigned char c) {
    // The lower bound is tested first because strchr also finds the NUL that ends its own string,
    // so a zero byte must not reach it.
    return c > 0x20 && c <= 0x7E && std::strchr("\"\\=[];#", c) == nullptr;
}

// Everything outside printable ASCII becomes an \x escape, a line feed included. A value therefore
// stays on one line, as parseProfile needs when it splits the file at line feeds.
void appendQuoted(std::string& out, std::string_view bytes) {
    out += '"';
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isPrintable(c)) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            appendHexByte(out, c);
        }
    }
    out += '"';
}

// Names holding blanks, '=', ']' or quotes are quoted, since a bare name would end at them when
// read back.
void appendName(std::string& out, std::string_view name) {
    bool bare = !name.empty();
    for (unsigned char c : name)
        bare = bare && isBareNameChar(c);
    if (bare)
        out += name;
    else
        appendQuoted(out, name);
}

// Raw values that are mostly text (a server's user name and password) stay
// readable; numbers and records are clearer as hex bytes.
bool rawLooksLikeText(std::string_view bytes) {
    std::size_t printable = 0;
    for (unsigned char c : bytes) {
        if (isPrintable(c))
            ++printable;
        else if (c != '\0')
            return false;
    }
    // At least three quarters must be printable and the rest NULs: "abc" with one NUL passes with
    // 12 >= 12, "ab" with two fails with 8 < 12 and goes out as hex. An empty value fails as well
    // and is written as x"".
    return printable > 0 && printable * 4 >= bytes.size() * 3;
}

void appendValue(std::string& out, const ProfileKey& entry) {
    if (!entry.raw) {
        appendQuoted(out, entry.value);
        return;
    }
    if (rawLooksLikeText(entry.value)) {
        out += 'b';
        appendQuoted(out, entry.value);
        return;
    }
    out += "x\"";
    for (std::size_t i = 0; i < entry.value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(entry.value[i]);
        if (i > 0)
            out += ' ';
        appendHexByte(out, c);
    }
    out += '"';
}

std::string formatProfile(const Profile& profile) {
    std::string out = "; Quillomat profile. Values: \"text\", raw bytes b\"text\" or x\"hex\"; "
                      "\\xHH stands for any byte.\n";
    for (const ProfileApp& app : profile.apps) {
        out += "\n[";
        appendName(out, app.name);
        out += "]\n";
        for (const ProfileKey& entry : app.keys) {
            appendName(out, entry.name);
            out += " = ";
            appendValue(out, entry);
            out += '\n';
        }
    }
    return out;
}

// ---- parsing ------------------------------------------------------------------

void skipBlanks(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
}

// A quoted text starting at `pos`; false when it is not one.
bool parseQuoted(std::string_view line, std::size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"')
            return true;
        // Bytes above 0x7E are taken as they stand, so text typed into the file by hand needs no
        // escapes, though a save writes them as \x.
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= line.size())
            return false;
        char escaped = line[pos++];
        if (escaped == '"' || escaped == '\\') {
            out += escaped;
        } else if (escaped == 'x' && pos + 1 < line.size() && hexValue(line[pos]) >= 0 &&
                   hexValue(line[pos + 1]) >= 0) {
            out += static_cast<char>(hexValue(line[pos]) * 16 + hexValue(line[pos + 1]));
            pos += 2;
        } else {
            return false;
        }
    }
    return false;
}

// Blanks may stand between pairs but not within one: "41 42" gives the two bytes of AB, while "4
// 1" is refused.
bool parseHex(std::string_view line, std::size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    while (true) {
        skipBlanks(line, pos);
        if (pos >= line.size())
            return false;
        if (line[pos] == '"') {
            ++pos;
            return true;
        }
        if (pos + 1 >= line.size() || hexValue(line[pos]) < 0 || hexValue(line[pos + 1]) < 0)
            return false;
        out += static_cast<char>(hexValue(line[pos]) * 16 + hexValue(line[pos + 1]));
        pos += 2;
    }
}

// A name is bare (ended by `stop`, a blank or the line's end) or quoted; it must
// be non-empty and NUL-free, so that key-name lists stay well formed.
bool parseName(std::string_view line, std::size_t& pos, char stop, std::string& out) {
    if (pos < line.size() && line[pos] == '"') {
        if (!parseQuoted(line, pos, out))
            return false;
    } else {
        while (pos < line.size() && line[pos] != stop &&
               isBareNameChar(static_cast<unsigned char>(line[pos])))
            out += line[pos++];
    }
    return !out.empty() && out.find('\0') == std::string::npos;
}

// `pos` is a copy, so the caller's position stays put. Anything but blanks after a value spoils
// the line, a comment included.
bool atLineEnd(std::string_view line, std::size_t pos) {
    skipBlanks(line, pos);
    return pos == line.size();
}

bool parseSection(std::string_view line, std::size_t pos, std::string& name) {
    ++pos; // '['
    skipBlanks(line, pos);
    if (!parseName(line, pos, ']', name))
        return false;
    skipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != ']')
        return false;
    return atLineEnd(line, pos + 1);
}

bool parseKeyLine(std::string_view line, std::size_t pos, ProfileKey& key) {
    if (!parseName(line, pos, '=', key.name))
        return false;
    skipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != '=')
        return false;
    ++pos;
    skipBlanks(line, pos);
    bool parsed = false;
    if (pos < line.size() && line[pos] == 'b') {
        ++pos;
        // The prefix must touch the quote, because parseQuoted and parseHex skip no blanks before
        // it.
        key.raw = true;
        parsed = parseQuoted(line, pos, key.value);
    } else if (pos < line.size() && line[pos] == 'x') {
        ++pos;
        key.raw = true;
        parsed = parseHex(line, pos, key.value);
    } else {
        key.raw = false;
        parsed = parseQuoted(line, pos, key.value);
    }
    return parsed && atLineEnd(line, pos);
}

// Lines that cannot be read are skipped. Keys under a section header that cannot
// be read are skipped too, so that they never land in another application.
void parseProfile(Profile& profile, std::string_view text) {
    bool inApp = false;
    std::string app;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::size_t pos = 0;
        skipBlanks(line, pos);
        if (pos == line.size() || line[pos] == ';' || line[pos] == '#')
            continue;
        if (line[pos] == '[') {
            // parseName appends, so the previous application's name has to go first.
            app.clear();
            inApp = parseSection(line, pos, app);
            continue;
        }
        // A fresh key for each line, since the parsers append to its name and value.
        ProfileKey key{};
        // putKey creates the application at its first key, so a section without keys leaves no
        // trace. Sections that repeat a name are merged, and of repeated keys the last value
        // holds.
        if (inApp && parseKeyLine(line, pos, key))
            putKey(&profile, app, key.name, key.raw, key.value);
    }
}

// ---- file ---------------------------------------------------------------------

// A failed save leaves the old profile whole.
bool saveProfile(const Profile& profile) {
    return replaceFile(profile.fileName, formatProfile(profile)) == 0;
}

} // namespace

Profile* profileOpen(const std::string& fileName) {
    if (fileName.empty())
        return nullptr;
    // A missing file is an empty profile.
    std::string text;
    int error = 0;
    // Any other read error refuses the profile; treating it as empty would let a later save
    // replace settings that were merely unreadable.
    if (!readWholeFile(fileName, text, &error) && error != ENOENT)
        return nullptr;
    auto* profile = new Profile{fileName, {}, false};
    parseProfile(*profile, text);
    return profile;
}

bool profileClose(Profile* profile) {
    if (profile == nullptr)
        return false;
    // The profile is freed even when the save fails, so the pointer is dead after this call and
    // the result is the caller's one sign that changes were lost.
    bool ok = !profile->changed || saveProfile(*profile);
    delete profile;
    return ok;
}

// Tells how large a buffer profileRead needs: a string counts its NUL, and a null key asks for the
// list of key names. An empty key finds nothing.
bool profileSize(Profile* profile, const char* app, const char* key, std::size_t* size) {
    if (profile == nullptr || !validName(app) || size == nullptr)
        return false;
    if (key == nullptr) {
        ProfileApp* found = findApp(profile, app);
        if (found == nullptr)
            return false;
        *size = keyNameList(*found).size();
        return true;
    }
    ProfileKey* entry = findKey(profile, app, key);
    if (entry == nullptr)
        return false;
    *size = entry->raw ? entry->value.size() : entry->value.size() + 1;
    return true;
}

// Returns the bytes written with the NUL included: "hello" into 4 bytes gives "hel" and 4. A cut
// text and one that just fits return the same count, so the result alone does not show truncation.
std::size_t profileReadString(Profile* profile, const char* app, const char* key,
                              const char* defaultText, char* buffer, std::size_t size) {
    // With a size of 0 the subtraction further down would wrap to a huge length.
    if (buffer == nullptr || size == 0)
        return 0;
    ProfileKey* entry = findKey(profile, app, key);
    std::string_view text;
    if (entry != nullptr)
        text = entry->value;
    else if (defaultText != nullptr)
        text = defaultText;
    else {
        buffer[0] = '\0';
        return 0;
    }
    // A string ends at its first NUL, also when the value was written as raw bytes.
    text = text.substr(0, text.find('\0'));
    std::size_t copied = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return copied + 1;
}

// Reads a leading decimal number from the value, raw or not, and stops at the first other byte:
// "-12ab" gives -12. The default stands in only for a missing key; a value without digits gives 0.
long profileReadInt(Profile* profile, const char* app, const char* key, long defaultValue) {
    ProfileKey* entry = findKey(profile, app, key);
    if (entry == nullptr)
        return defaultValue;
    std::string_view text = entry->value;
    std::size_t pos = 0;
    skipBlanks(text, pos);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Unsigned arithmetic wraps instead of overflowing, and keeps every low bit
    // exact, which is what callers that take the low 16 bits rely on.
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        value = value * 10 + static_cast<std::uint64_t>(text[pos++] - '0');
    // Subtracting from 0 gives the two's complement pattern: "-1" sets every bit, so its low 16
    // bits read as 65535.
    if (negative)
        value = 0 - value;
    return static_cast<long>(value);
}

// `size` carries the buffer's capacity in and the bytes copied out. A null key reads the list of
// key names instead of a value.
bool profileRead(Profile* profile, const char* app, const char* key, void* buffer,
                 std::size_t* size) {
    if (profile == nullptr || !validName(app) || size == nullptr)
        return false;
    std::string bytes;
    if (key == nullptr) {
        ProfileApp* found = findApp(profile, app);
        if (found == nullptr)
            return false;
        bytes = keyNameList(*found);
    } else {
        ProfileKey* entry = findKey(profile, app, key);
        if (entry == nullptr)
            return false;
        bytes = rawBytes(*entry);
    }
    // A buffer that is too small still succeeds with the first bytes, so callers that need
    // everything ask profileSize first. `buffer` may be null only when nothing is to be copied.
    std::size_t copied = bytes.size() < *size ? bytes.size() : *size;
    if (copied > 0)
        std::memcpy(buffer, bytes.data(), copied);
    *size = copied;
    return true;
}

bool profileWriteString(Profile* profile, const char* app, const char* key, const char* text) {
    if (profile == nullptr || !validName(app) || !validName(key))
        return false;
    // A null text deletes the key, while an empty one stores an empty string. Deleting a key that
    // is not there succeeds too.
    if (text == nullptr) {
        deleteKey(profile, app, key);
        return true;
    }
    putKey(profile, app, key, false, text);
    profile->changed = true;
    return true;
}

bool profileWrite(Profile* profile, const char* app, const char* key, const void* data,
                  std::size_t size) {
    if (profile == nullptr || !validName(app))
        return false;
    // A null key stands for the whole application, which can only be removed: data or a size with
    // it is refused, so a forgotten key name does not wipe the section.
    if (key == nullptr) {
        if (data != nullptr || size != 0)
            return false;
        ProfileApp* found = findApp(profile, app);
        if (found != nullptr) {
            profile->apps.erase(profile->apps.begin() + (found - profile->apps.data()));
            profile->changed = true;
        }
        return true;
    }
    if (!validName(key))
        return false;
    // Null data deletes the key whatever `size` says; to store an empty value, pass a pointer that
    // is not null and size 0.
    if (data == nullptr) {
        deleteKey(profile, app, key);
        return true;
    }
    // The bytes are copied, NULs included, so the caller's buffer may go once this returns.
    putKey(profile, app, key, true, std::string_view(static_cast<const char*>(data), size));
    profile->changed = true;
    return true;
}
