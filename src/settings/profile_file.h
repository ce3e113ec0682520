#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tastiro {

// The leading signed integer of a text: after any blanks, an optional "+" or
// "-" followed at once by decimal digits, or by "0x" or "0X" and hexadecimal
// digits, up to the first other character.
struct LeadingInteger {
    bool found = false;  // the text begins with such a number
    bool fits = false;   // ... and the number lies within the range asked for
    int64_t value = 0;   // the number when it fits, else 0
};
LeadingInteger ReadLeadingInteger(std::string_view text, int64_t min, int64_t max);

// A profile (INI) file held as its bytes. A CR, an LF or a CRLF each end a
// line, so files from any editor read the same. Lines are "[section]" headers,
// "key=value" entries, ";" comments and anything else, which is kept but never
// read. Section and key names compare without regard to ASCII letter case and
// the first of duplicate sections or keys is the one read and updated. Updates
// rewrite only the value of the key (or add lines), so every other byte of the
// file stays as it was, including a UTF-8 byte-order mark and each line's own
// ending; new lines take the ending of the line before them.
class ProfileFile {
public:
    ProfileFile() = default;
    explicit ProfileFile(std::string content) : content_(std::move(content)) {}

    const std::string& Content() const { return content_; }

    // The value of the key with its surrounding blanks removed, and then the
    // quotes of a value in a matching pair of double or single quotes; nothing
    // when the section or the key is missing.
    std::optional<std::string_view> Value(std::string_view section, std::string_view key) const;

    // The key's value read as an integer within [min, max]; 0 when the key is
    // missing, its value does not begin with a number, or the number does not
    // fit the range.
    int64_t Integer(std::string_view section, std::string_view key, int64_t min, int64_t max) const;

    // Gives the key a new value: in place when it exists (keeping the key's
    // spelling and the text before the value), else as a new "key=value" line
    // after the last entry of the section, else in a new section at the end.
    // Names and value are one line of text each, with no "=" in the key and no
    // "]" in the section name; anything else would not read back the same. A
    // value that reading would trim or unquote is written in double quotes.
    void SetValue(std::string_view section, std::string_view key, std::string_view value);

private:
    std::string content_;
};

}  // namespace tastiro
