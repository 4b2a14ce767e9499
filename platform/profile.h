// The profile store: named applications holding named keys whose values are
// strings or raw bytes, in one text file read whole when opened and written
// back (through a temporary file renamed into place) when closed after a change.
// The file is text: "[application]" lines, then "key = value" lines with a value
// "text", raw bytes b"text" or x"hex" (see README.md, "Profile format").
#pragma once

#include <cstddef>
#include <string>

struct Profile;

// None when the file exists but cannot be read. A missing file opens as an
// empty profile; it is created only when a change is written.
Profile* profileOpen(const std::string& fileName);
// Writes the file when something changed and releases the handle; false when
// writing failed (the old file is then untouched).
bool profileClose(Profile* profile);

// Whether the key exists, with its value's size in `size`: a string counts its
// terminating NUL. With `key` none, the size of the application's key-name list
// (each name, NUL, and one more NUL).
bool profileSize(Profile* profile, const char* app, const char* key, std::size_t* size);
// Copies the string into `buffer` of `size` bytes, cut to fit and NUL-terminated;
// returns the number of bytes written (NUL included). When the key is absent the
// default is copied the same way, or the empty text with 0 returned when there is none.
std::size_t profileReadString(Profile* profile, const char* app, const char* key,
                              const char* defaultText, char* buffer, std::size_t size);
// The integer value of a string key (its leading decimal digits, after an
// optional sign; 0 when there are none), or `defaultValue` when absent.
long profileReadInt(Profile* profile, const char* app, const char* key, long defaultValue);
// Copies up to `*size` bytes of a raw value; `*size` becomes the count copied.
// Leaves the buffer untouched and returns false when the key is absent. With
// `key` none, copies the key-name list.
bool profileRead(Profile* profile, const char* app, const char* key, void* buffer,
                 std::size_t* size);
// Writes a string; `text` none deletes the key.
bool profileWriteString(Profile* profile, const char* app, const char* key, const char* text);
// Writes a raw value; `key` none, `data` none and `size` 0 delete the whole
// application; `data` none alone deletes the key. Empty names, and names holding
// a NUL, are refused.
bool profileWrite(Profile* profile, const char* app, const char* key, const void* data,
                  std::size_t size);
