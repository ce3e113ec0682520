#include "profile_file.h"

#include <algorithm>

namespace tastiro {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

// Offsets of one line in the content: its text is [begin, end), its line
// ending [end, next): CRLF, LF or a lone CR, and on a last line possibly
// nothing.
struct Line {
    size_t begin = 0;
    size_t end = 0;
    size_t next = 0;
};

enum class LineKind { kOther, kSection, kEntry };

struct ParsedLine {
    LineKind kind = LineKind::kOther;
    std::string_view name;   // section or key name, trimmed
    size_t valueBegin = 0;   // offset of an entry's value, after "=" and blanks
    std::string_view value;  // an entry's value, trimmed
};

// The ending that starts at `at`, a CR or an LF: its length.
size_t EndingLength(std::string_view content, size_t at) {
    return content.compare(at, 2, "\r\n") == 0 ? 2 : 1;
}

Line LineAt(std::string_view content, size_t begin) {
    size_t end = content.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) return {begin, content.size(), content.size()};
    return {begin, end, end + EndingLength(content, end)};
}

// A value in a matching pair of quotes is the text between them, as Windows'
// profile functions read it; files brought from there may hold such values.
std::string_view Unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == '"' || value.front() == '\''))
        return value.substr(1, value.size() - 2);
    return value;
}

// The text that stands for a value in the file: the value itself, or the
// value in double quotes when reading would change it (blanks at its ends, a
// pair of quotes around it), so that every value reads back as written.
std::string Stored(std::string_view value) {
    if (Trim(value) == value && Unquoted(value) == value) return std::string(value);
    // Built in place: GCC 12 at -O3 takes `"\"" + std::string(value)` for an
    // overlapping copy and warns.
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted.append(1, '"').append(value).append(1, '"');
    return quoted;
}

ParsedLine Parse(std::string_view content, const Line& line) {
    std::string_view text = content.substr(line.begin, line.end - line.begin);
    std::string_view trimmed = Trim(text);
    if (trimmed.empty() || trimmed.front() == ';') return {};
    if (trimmed.front() == '[') {
        size_t close = trimmed.find(']');
        if (close != std::string_view::npos)
            return {LineKind::kSection, Trim(trimmed.substr(1, close - 1)), 0, {}};
    }
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) return {};
    std::string_view key = Trim(text.substr(0, equals));
    if (key.empty()) return {};
    std::string_view afterEquals = text.substr(equals + 1);
    std::string_view value = Trim(afterEquals);
    // A new value goes where the old one began, or right after "=" for none.
    size_t valueOffset = value.empty() ? 0 : afterEquals.find_first_not_of(" \t");
    return {LineKind::kEntry, key, line.begin + equals + 1 + valueOffset, value};
}

// The value of a digit in the base (10 or 16), or -1 for another character.
int DigitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    char lower = AsciiLower(c);
    if (base == 16 && lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// "0x" or "0X" followed by a hexadecimal digit; without one the 0 is the
// number and the "x" the first other character.
bool IsHexPrefix(std::string_view text) {
    return text.size() > 2 && text[0] == '0' && AsciiLower(text[1]) == 'x' &&
           DigitValue(text[2], 16) >= 0;
}

size_t FirstLineBegin(std::string_view content) {
    return content.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
}

// The line ending that lines inserted at `at` (the start of a line, or the
// end) take: that of the last ended line before them, LF when there is none.
// Following their neighbour, a lone CR never lands before an LF, where the
// two would join into one CRLF and swallow a line.
std::string_view EndingBefore(std::string_view content, size_t at) {
    size_t last = at == 0 ? std::string_view::npos : content.find_last_of("\r\n", at - 1);
    if (last == std::string_view::npos) return "\n";
    if (content[last] == '\n' && last > 0 && content[last - 1] == '\r') return "\r\n";
    return content.substr(last, 1);
}

// What ends the file's last line before new lines follow it: nothing when it
// is ended already, else `ending`.
std::string_view MissingEnding(std::string_view content, std::string_view ending) {
    if (content.size() <= FirstLineBegin(content)) return {};
    return content.back() == '\n' || content.back() == '\r' ? std::string_view() : ending;
}

// Where a key stands, or would go, in the first section of its name.
struct KeyLocation {
    bool sectionFound = false;
    std::optional<ParsedLine> entry;  // the key's first entry
    Line entryLine;                   // that entry's line
    Line lastLine;                    // the section's last entry, or its header when it has none
};

KeyLocation Locate(std::string_view content, std::string_view section, std::string_view key) {
    KeyLocation location;
    for (size_t begin = FirstLineBegin(content); begin < content.size();) {
        Line line = LineAt(content, begin);
        begin = line.next;
        ParsedLine parsed = Parse(content, line);
        if (parsed.kind == LineKind::kSection) {
            if (location.sectionFound) break;
            if (SameName(parsed.name, section)) {
                location.sectionFound = true;
                location.lastLine = line;
            }
        } else if (parsed.kind == LineKind::kEntry && location.sectionFound) {
            location.lastLine = line;
            if (SameName(parsed.name, key)) {
                location.entry = parsed;
                location.entryLine = line;
                break;
            }
        }
    }
    return location;
}

}  // namespace

LeadingInteger ReadLeadingInteger(std::string_view text, int64_t min, int64_t max) {
    // Digits beyond this bound only make a number that fits no range asked for.
    constexpr int64_t kBound = int64_t{1} << 62;
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (IsHexPrefix(text.substr(i))) {
        base = 16;
        i += 2;
    }
    size_t digitsBegin = i;
    int64_t magnitude = 0;
    for (int digit = 0; i < text.size() && (digit = DigitValue(text[i], base)) >= 0; ++i)
        magnitude = magnitude >= kBound / base ? kBound : magnitude * base + digit;
    if (i == digitsBegin) return {};
    int64_t value = negative ? -magnitude : magnitude;
    bool fits = value >= min && value <= max && magnitude < kBound;
    return {true, fits, fits ? value : 0};
}

std::optional<std::string_view> ProfileFile::Value(std::string_view section,
                                                   std::string_view key) const {
    KeyLocation location = Locate(content_, section, key);
    if (!location.entry) return std::nullopt;
    return Unquoted(location.entry->value);
}

int64_t ProfileFile::Integer(std::string_view section, std::string_view key, int64_t min,
                             int64_t max) const {
    std::optional<std::string_view> value = Value(section, key);
    return value ? ReadLeadingInteger(*value, min, max).value : 0;
}

void ProfileFile::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    KeyLocation location = Locate(content_, section, key);
    const std::string stored = Stored(value);
    if (location.entry) {
        const size_t valueBegin = location.entry->valueBegin;
        content_.replace(valueBegin, location.entryLine.end - valueBegin, stored);
        return;
    }
    const size_t at = location.sectionFound ? location.lastLine.next : content_.size();
    const std::string_view ending = EndingBefore(content_, at);
    std::string added(at == content_.size() ? MissingEnding(content_, ending) : std::string_view());
    if (!location.sectionFound) added.append("[").append(section).append("]").append(ending);
    added.append(key).append("=").append(stored).append(ending);
    content_.insert(at, added);
}

}  // namespace tastiro
