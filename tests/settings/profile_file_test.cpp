/*
 * Tests ProfileFile, which looks up values in INI text by section and key and changes one value
 * while the other bytes stay as they are, and ReadLeadingInteger, which parses a number at the
 * start of a text. Most tests stay in memory: they build a ProfileFile from a string, read from
 * it, call SetValue and compare Content() with the exact bytes expected. On Windows a second group
 * puts the same table of files through the system's profile functions and compares both sides, so
 * a new table row has to hold for the system too. That group goes through files on disk, with a
 * new file for each step.
 */
#include "profile_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "temporary_directory.h"
#endif

namespace tastiro {
namespace {

using namespace std::string_literals;

// The range handed to Integer(), in the 64-bit type of FileCase::read. A number outside it reads
// as 0 and does not wrap: 2147483648 gives 0, not -2147483648.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// One file, what reading "Oct" in section "Oct" gives, and what the file
// becomes when that key is set to 24.
struct FileCase {
    // Printed when a row fails. The Windows tests also find the row "NUL in a name" by this text
    // in order to skip it, so that name has to stay the same in both places.
    const char* name;
    // A std::string and not a char pointer, because some rows hold NUL bytes. Those rows need the
    // s suffix on the literal; without it the text would end at the first NUL.
    std::string content;
    // 0 stands for a missing key, for a value without a number and for a number out of range
    // alike.
    int64_t read;
    // The complete text, so that a change to any byte outside the edited value fails the row.
    std::string afterSet;
};

// The first matching section counts, and in it the first matching key: a key that stands only in a
// second [OCT] reads as 0, and setting it adds it to the first [Oct]. A new key goes after the
// section's last entry, ahead of blank lines and comments that follow, or right under the header
// when there is no entry. A new line takes the ending of the line before it, so after "A=1" and a
// lone CR it ends in CR even if the header ended in LF. Leading zeros do not mean octal: 035 is
// 35.
const FileCase kFileCases[] = {
    {"plain", "[Oct]\nOct=12\n", 12, "[Oct]\nOct=24\n"},
    {"letter case of section and key", "[oCT]\nOCT=12\n", 12, "[oCT]\nOCT=24\n"},
    {"blanks around names and value", "  [ Oct ]  \n\tOct\t=  12  \n", 12,
     "  [ Oct ]  \n\tOct\t=  24\n"},
    {"blanks around the equals sign", "[Oct]\nOct = 12\n", 12, "[Oct]\nOct = 24\n"},
    {"plus sign", "[Oct]\nOct=+12\n", 12, "[Oct]\nOct=24\n"},
    {"minus sign", "[Oct]\nOct=-24\n", -24, "[Oct]\nOct=24\n"},
    {"number then a word", "[Oct]\nOct=12 abc\n", 12, "[Oct]\nOct=24\n"},
    {"leading zeros", "[Oct]\nOct=035\n", 35, "[Oct]\nOct=24\n"},
    {"many leading zeros", "[Oct]\nOct=00000000000000000000000000012\n", 12, "[Oct]\nOct=24\n"},
    {"hexadecimal prefix", "[Oct]\nOct=0x10\n", 16, "[Oct]\nOct=24\n"},
    {"hexadecimal, capital X and letters", "[Oct]\nOct=0XfF\n", 255, "[Oct]\nOct=24\n"},
    {"hexadecimal with a sign", "[Oct]\nOct=-0x10\n", -16, "[Oct]\nOct=24\n"},
    {"hexadecimal then a word", "[Oct]\nOct=0x1g\n", 1, "[Oct]\nOct=24\n"},
    {"hexadecimal prefix without digits", "[Oct]\nOct=0x\n", 0, "[Oct]\nOct=24\n"},
    {"largest 32-bit hexadecimal", "[Oct]\nOct=0x7FFFFFFF\n", kInt32Max, "[Oct]\nOct=24\n"},
    {"hexadecimal beyond 32 bits", "[Oct]\nOct=0x80000000\n", 0, "[Oct]\nOct=24\n"},
    {"hexadecimal beyond 64 bits", "[Oct]\nOct=0x1000000000000000000000001\n", 0,
     "[Oct]\nOct=24\n"},
    {"double quotes", "[Oct]\nOct=\"-24\"\n", -24, "[Oct]\nOct=24\n"},
    {"single quotes", "[Oct]\nOct='12'\n", 12, "[Oct]\nOct=24\n"},
    {"quotes inside blanks", "[Oct]\nOct = \"12\" \n", 12, "[Oct]\nOct = 24\n"},
    {"quoted hexadecimal", "[Oct]\nOct='0x10'\n", 16, "[Oct]\nOct=24\n"},
    {"quotes that do not match", "[Oct]\nOct=\"12'\n", 0, "[Oct]\nOct=24\n"},
    {"opening quote only", "[Oct]\nOct=\"12\n", 0, "[Oct]\nOct=24\n"},
    {"one quote", "[Oct]\nOct=\"\n", 0, "[Oct]\nOct=24\n"},
    {"empty quotes", "[Oct]\nOct=''\n", 0, "[Oct]\nOct=24\n"},
    {"word", "[Oct]\nOct=abc\n", 0, "[Oct]\nOct=24\n"},
    {"sign without digits", "[Oct]\nOct=-\n", 0, "[Oct]\nOct=24\n"},
    {"sign, blank, digits", "[Oct]\nOct=- 5\n", 0, "[Oct]\nOct=24\n"},
    {"empty value", "[Oct]\nOct=\n", 0, "[Oct]\nOct=24\n"},
    {"blank value", "[Oct]\nOct=   \n", 0, "[Oct]\nOct=24\n"},
    {"beyond 16 bits", "[Oct]\nOct=70000\n", 70000, "[Oct]\nOct=24\n"},
    {"largest 32-bit", "[Oct]\nOct=2147483647\n", kInt32Max, "[Oct]\nOct=24\n"},
    {"smallest 32-bit", "[Oct]\nOct=-2147483648\n", kInt32Min, "[Oct]\nOct=24\n"},
    {"just beyond 32 bits", "[Oct]\nOct=2147483648\n", 0, "[Oct]\nOct=24\n"},
    {"just below 32 bits", "[Oct]\nOct=-2147483649\n", 0, "[Oct]\nOct=24\n"},
    {"unsigned 32-bit wrap", "[Oct]\nOct=4294967296\n", 0, "[Oct]\nOct=24\n"},
    {"beyond 64 bits", "[Oct]\nOct=123456789012345678901234567890\n", 0, "[Oct]\nOct=24\n"},
    {"duplicate keys", "[Oct]\nOct=1\noct=2\n", 1, "[Oct]\nOct=24\noct=2\n"},
    {"duplicate sections", "[Oct]\nA=1\n[OCT]\nOct=2\n", 0, "[Oct]\nA=1\nOct=24\n[OCT]\nOct=2\n"},
    {"key missing before a commented next section", "[Oct]\nA=1\n\n; drums\n[Drums]\n", 0,
     "[Oct]\nA=1\nOct=24\n\n; drums\n[Drums]\n"},
    {"section without entries", "[Oct]\n; octave\n", 0, "[Oct]\nOct=24\n; octave\n"},
    {"section missing", "[Inst]\nInst=5\n", 0, "[Inst]\nInst=5\n[Oct]\nOct=24\n"},
    {"similar section name", "[Octave]\nOct=5\n", 0, "[Octave]\nOct=5\n[Oct]\nOct=24\n"},
    {"section missing, no final line ending", "[Inst]\nInst=5", 0,
     "[Inst]\nInst=5\n[Oct]\nOct=24\n"},
    {"key missing, no final line ending", "[Oct]\nA=1", 0, "[Oct]\nA=1\nOct=24\n"},
    {"key in place, no final line ending", "[Oct]\nOct=1", 1, "[Oct]\nOct=24"},
    {"empty file", "", 0, "[Oct]\nOct=24\n"},
    {"CRLF in place", "[Oct]\r\nOct=12\r\n", 12, "[Oct]\r\nOct=24\r\n"},
    {"CRLF new key", "[Oct]\r\nA=1\r\n", 0, "[Oct]\r\nA=1\r\nOct=24\r\n"},
    {"CRLF new section", "[Inst]\r\nInst=1", 0, "[Inst]\r\nInst=1\r\n[Oct]\r\nOct=24\r\n"},
    {"CRLF cut short, in place", "[Oct]\r\nOct=5\r", 5, "[Oct]\r\nOct=24\r"},
    {"CRLF cut short, new key", "[Oct]\nA=\r", 0, "[Oct]\nA=\rOct=24\r"},
    {"CRLF cut short, new section", "[Inst]\r\nInst=1\r", 0, "[Inst]\r\nInst=1\r[Oct]\rOct=24\r"},
    {"CR then CRLF: two lines", "[Oct]\nOct=7\r\r\n", 7, "[Oct]\nOct=24\r\r\n"},
    {"lone CR, in place", "[Inst]\rInst=5\r[Oct]\rOct=12\r[Mine]\rx=1\r", 12,
     "[Inst]\rInst=5\r[Oct]\rOct=24\r[Mine]\rx=1\r"},
    {"lone CR, new key", "[Oct]\rA=1\r[Mine]\rx=1", 0, "[Oct]\rA=1\rOct=24\r[Mine]\rx=1"},
    {"lone CR, new section", "[Inst]\rInst=5", 0, "[Inst]\rInst=5\r[Oct]\rOct=24\r"},
    {"mixed, a section right after a lone CR", "[Oct]\r\nOct=12\r[Drums]\nDrums(0)=5\r\n", 12,
     "[Oct]\r\nOct=24\r[Drums]\nDrums(0)=5\r\n"},
    {"mixed, new key after a lone CR", "[Oct]\nA=1\r[Mine]\r\nx=1\n", 0,
     "[Oct]\nA=1\rOct=24\r[Mine]\r\nx=1\n"},
    {"mixed, new section after an LF", "[Mine]\rx=1\r\ny=2\n", 0,
     "[Mine]\rx=1\r\ny=2\n[Oct]\nOct=24\n"},
    {"mixed, new key before a blank line", "[Mine]\rx=1\r[Oct]\nA=1\n\n[B]\n", 0,
     "[Mine]\rx=1\r[Oct]\nA=1\nOct=24\n\n[B]\n"},
    {"new key after a CRLF, before a blank line", "[Oct]\nA=1\r\n\n", 0,
     "[Oct]\nA=1\r\nOct=24\r\n\n"},
    {"blank lines of every ending", "[Oct]\r\r\n\n\rA=1\r", 0, "[Oct]\r\r\n\n\rA=1\rOct=24\r"},
    {"byte-order mark", "\xEF\xBB\xBF[Oct]\nOct=7\n", 7, "\xEF\xBB\xBF[Oct]\nOct=24\n"},
    {"byte-order mark only", "\xEF\xBB\xBF", 0, "\xEF\xBB\xBF[Oct]\nOct=24\n"},
    {"lines without equals sign", "[Oct]\nOct\nOct 12\n", 0, "[Oct]\nOct=24\nOct\nOct 12\n"},
    {"commented key", "[Oct]\n;Oct=5\n", 0, "[Oct]\nOct=24\n;Oct=5\n"},
    {"key before any section", "Oct=5\n[Oct]\n", 0, "Oct=5\n[Oct]\nOct=24\n"},
    {"header with text after it", "[Oct] old\nOct=3\n", 3, "[Oct] old\nOct=24\n"},
    {"header without closing bracket", "[Oct\nOct=3\n", 0, "[Oct\nOct=3\n[Oct]\nOct=24\n"},
    {"bytes that are not text", "[Oct]\n\x01\xff\xfe=\x80\0\nOct=3\0x\n"s, 3,
     "[Oct]\n\x01\xff\xfe=\x80\0\nOct=24\n"s},
    {"NUL in a name", "[Oct\0]\nOct=3\n"s, 0, "[Oct\0]\nOct=3\n[Oct]\nOct=24\n"s},
};

// Reads, sets and reads again on one object. The last read shows that lookups still work after an
// edit has moved the text, without parsing Content() anew.
TEST(ProfileFile, ReadsAndUpdatesEveryKindOfFile) {
    for (const FileCase& c : kFileCases) {
        // The checks in the loop share their source lines, so only this trace tells which row
        // failed.
        SCOPED_TRACE(c.name);
        ProfileFile file(c.content);
        EXPECT_EQ(file.Integer("Oct", "Oct", kInt32Min, kInt32Max), c.read);
        // The new value replaces everything from the first character of the old one to the line
        // end: "=  12  " becomes "=  24", and "=12 abc" becomes "=24". Blanks after the equals
        // sign stay only when a value follows them; "=   " becomes "=24".
        file.SetValue("Oct", "Oct", "24");
        EXPECT_EQ(file.Content(), c.afterSet);
        EXPECT_EQ(file.Integer("Oct", "Oct", kInt32Min, kInt32Max), 24);
    }
}

// Value() tells an empty value from a missing one: the first is an empty string, the second is
// nullopt, whether the key or its whole section is absent.
TEST(ProfileFile, ValueIsTrimmedTextOrNothing) {
    ProfileFile file("[A]\nk =  two words \t\nempty=\nq= ' quoted, blanks kept ' \nodd=\"x'\n");
    EXPECT_EQ(file.Value("a", "K"), "two words");
    // Outer blanks are trimmed first and the pair of quotes is stripped after that, so the blanks
    // inside the quotes survive.
    EXPECT_EQ(file.Value("A", "q"), " quoted, blanks kept ");
    // A double quote at the start and a single one at the end are no pair, so both stay in the
    // value.
    EXPECT_EQ(file.Value("A", "odd"), "\"x'");
    EXPECT_EQ(file.Value("A", "empty"), "");
    EXPECT_EQ(file.Value("A", "missing"), std::nullopt);
    EXPECT_EQ(file.Value("B", "k"), std::nullopt);
}

// Reading trims blanks and strips a pair of quotes; a value that this would
// change is written so that it reads back as given.
TEST(ProfileFile, ValuesReadBackAsWritten) {
    // Quoted values would lose their quotes and blank-edged ones their blanks if they were written
    // bare. The single quote character checks that one character is not taken for both the opening
    // and the closing quote.
    const std::string values[] = {"plain", "",         "'single'", "\"double\"", "\"",
                                  "''",    "'mixed\"", " blank",   "blank\t",    "\" x \""};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        ProfileFile file("[A]\nk=old\n");
        file.SetValue("A", "k", value);
        EXPECT_EQ(file.Value("A", "k"), value);
        // There is no section B yet, so this call adds a header and a new line, where the set
        // above replaced text in place. Both ways must protect the value alike.
        file.SetValue("B", "k", value);
        EXPECT_EQ(file.Value("B", "k"), value);
    }
    // Reading back would also succeed if every value were quoted, so the exact text is checked
    // here. "x y" has its blank inside and is written bare; 'x' gets double quotes around it, and
    // stripping that one pair gives 'x' back.
    ProfileFile file;
    file.SetValue("A", "plain", "x y");
    file.SetValue("A", "quoted", "'x'");
    EXPECT_EQ(file.Content(), "[A]\nplain=x y\nquoted=\"'x'\"\n");
}

// The CR at the very end is a line end and not part of x, so x is empty both before and after the
// edit. The added lines copy that CR, the ending of the last line, and not the LF of the first.
TEST(ProfileFile, EndingACrLfCutShortKeepsOtherValues) {
    ProfileFile file("[Mine]\nx=\r");
    EXPECT_EQ(file.Value("Mine", "x"), "");
    file.SetValue("Oct", "Oct", "1");
    EXPECT_EQ(file.Content(), "[Mine]\nx=\r[Oct]\rOct=1\r");
    EXPECT_EQ(file.Value("Mine", "x"), "");
}

TEST(ProfileFile, ForeignContentKeptByteForByte) {
    const std::string before =
        "; my keyboard setup\r\n"
        "\r\n"
        "[Other]\r\n"
        "Inst=99\r\n"
        "[inst]   \r\n"
        "  INST = 5 ; piano\r\n"
        "Extra=keep me\r\n"
        "\r\n"
        "[Tail]\r\n"
        "x=1";
    ProfileFile file(before);
    // The value runs to the end of the line, so "; piano" is part of it and is replaced too. The
    // indentation and the key's own letter case stay, and Inst in [Other] is not touched because
    // keys are matched within their section.
    file.SetValue("Inst", "Inst", "7");
    // Lands after Extra, the last entry of [inst], and before the blank line that sets off [Tail].
    file.SetValue("Inst", "New", "8");
    // The last line, x=1, has no line end. It is given a CRLF first, or the new header would be
    // joined to it.
    file.SetValue("Oct", "Oct", "-12");
    EXPECT_EQ(file.Content(),
              "; my keyboard setup\r\n"
              "\r\n"
              "[Other]\r\n"
              "Inst=99\r\n"
              "[inst]   \r\n"
              "  INST = 7\r\n"
              "Extra=keep me\r\n"
              "New=8\r\n"
              "\r\n"
              "[Tail]\r\n"
              "x=1\r\n"
              "[Oct]\r\n"
              "Oct=-12\r\n");
}

TEST(ProfileFile, NewKeysOfOneSectionStayInOrder) {
    ProfileFile file;
    for (const char* key : {"K(0)", "K(1)", "K(2)"}) file.SetValue("K", key, "0");
    file.SetValue("L", "L", "0");
    // By now [L] follows [K], so this line has to go into the middle of the text, and what comes
    // after it moves.
    file.SetValue("K", "K(3)", "0");
    EXPECT_EQ(file.Content(), "[K]\nK(0)=0\nK(1)=0\nK(2)=0\nK(3)=0\n[L]\nL=0\n");
}

TEST(ProfileFile, VeryLongLinesAndFilesAreReadAndKept) {
    // 16 << 20 is 16777216 characters on one line, standing between the header and the wanted key.
    const std::string longLine = "X=" + std::string(16 << 20, 'a');
    ProfileFile file("[Oct]\n" + longLine + "\nOct=9\n");
    EXPECT_EQ(file.Integer("Oct", "Oct", kInt32Min, kInt32Max), 9);
    file.SetValue("Oct", "Oct", "1");
    EXPECT_EQ(file.Content(), "[Oct]\n" + longLine + "\nOct=1\n");

    // 4194304 digits: the parser has to find the number out of range without overflowing on the
    // way, and the result is 0.
    ProfileFile longNumber("[Oct]\nOct=" + std::string(4 << 20, '9') + "\n");
    EXPECT_EQ(longNumber.Integer("Oct", "Oct", kInt32Min, kInt32Max), 0);

    std::string manyLines;
    // Each turn adds three lines, so 600000 lines come before the section that is looked for.
    for (int i = 0; i < 200000; ++i) manyLines += "[S" + std::to_string(i) + "]\nk=v\n\n";
    ProfileFile many(manyLines + "[Oct]\nOct=5\n");
    EXPECT_EQ(many.Integer("oct", "oct", kInt32Min, kInt32Max), 5);
    many.SetValue("Oct", "New", "6");
    EXPECT_EQ(many.Content(), manyLines + "[Oct]\nOct=5\nNew=6\n");
}

// The parser reads as far as the digits go and ignores the rest, so "-32768x" is -32768. It does
// not skip blanks in front.
TEST(ReadLeadingInteger, ReportsWhetherTheNumberFits) {
    struct Case {
        const char* text;
        // Both bounds belong to the range: with 0 and 255, "255" fits and "256" does not.
        int64_t min, max;
        // In the order found, fits, value. A number out of range is found but does not fit, and
        // its value is 0; text without a number has neither flag set.
        LeadingInteger expected;
    };
    // A sign may stand before the 0x prefix but not after it. "0x", "0xg" and "0x-1" still hold a
    // number, the 0 in front of the x, while "x10" starts with no digit and holds none.
    const Case cases[] = {
        {"255", 0, 255, {true, true, 255}},
        {"256", 0, 255, {true, false, 0}},
        {"-1", 0, 255, {true, false, 0}},
        {"-32768x", -32768, 32767, {true, true, -32768}},
        {"32768", -32768, 32767, {true, false, 0}},
        {"", 0, 255, {false, false, 0}},
        {"+", 0, 255, {false, false, 0}},
        {" 5", 0, 255, {false, false, 0}},  // callers trim first
        {"99999999999999999999999999", kInt32Min, kInt32Max, {true, false, 0}},
        {"0x1F", 0, 255, {true, true, 31}},
        {"0x100", 0, 255, {true, false, 0}},
        {"-0x8000", -32768, 32767, {true, true, -32768}},
        {"+0Xa", 0, 255, {true, true, 10}},
        {"0x", 0, 255, {true, true, 0}},
        {"0xg", 0, 255, {true, true, 0}},
        {"x10", 0, 255, {false, false, 0}},
        {"0x-1", -5, 5, {true, true, 0}},
        {"-99999999999999999999999999", kInt32Min, kInt32Max, {true, false, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LeadingInteger got = ReadLeadingInteger(c.text, c.min, c.max);
        EXPECT_EQ(got.found, c.expected.found);
        EXPECT_EQ(got.fits, c.expected.fits);
        EXPECT_EQ(got.value, c.expected.value);
    }
}

#ifdef _WIN32
// The system's own profile functions (Wine's, when the tests run there)
// against the program's reader and writer, both ways, over the table of
// files above: their line ends, quotes and letter cases.
class SystemProfileTest : public ::testing::Test {
protected:
    // A file of its own for every step, so that no cached copy is read.
    std::string NextFile() {
        // The counter goes up before it is used, so the first file is file1.ini. The path is
        // complete because the system's functions look for a bare file name in the Windows
        // directory.
        return (directory_.path() / ("file" + std::to_string(++files_) + ".ini")).string();
    }

    static int SystemInteger(const char* section, const char* key, const std::string& file) {
        // The system returns an unsigned number, and the cast brings negative ones back:
        // 4294967272 becomes -24. The default of 0 matches what Integer() gives for a missing key.
        return static_cast<int>(GetPrivateProfileIntA(section, key, 0, file.c_str()));
    }

    static std::string SystemValue(const char* section, const char* key, const std::string& file) {
        // A value of 256 characters or more would be cut to fit, so values compared through this
        // function have to stay shorter.
        char value[256] = {};
        GetPrivateProfileStringA(section, key, "", value, sizeof value, file.c_str());
        return value;
    }

    // Returns nothing because ASSERT_TRUE needs a void function. A failed write ends this helper
    // but not the test that called it.
    static void SystemWrite(const char* section, const char* key, const std::string& value,
                            const std::string& file) {
        ASSERT_TRUE(WritePrivateProfileStringA(section, key, value.c_str(), file.c_str()));
        // Flushes the system's copy of the file to disk.
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
    }

private:
    testing::TemporaryDirectory directory_;
    int files_ = 0;
};

// The names each case is read under, in the letter cases the system and the
// program are given.
struct Name {
    const char* section;
    const char* key;
};
// Some of these keys are in only a few rows; in the others both readers have to agree on 0 for a
// missing key.
constexpr Name kNames[] = {{"Oct", "Oct"}, {"oct", "OCT"}, {"Inst", "Inst"},
                           {"Mine", "x"},  {"Oct", "A"},   {"DRUMS", "drums(0)"}};

TEST_F(SystemProfileTest, FilesTheSystemWroteReadTheSameThroughTheProgram) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.name);
        const std::string file = NextFile();
        testing::WriteFile(file, c.content);
        SystemWrite("Oct", "Oct", "24", file);
        SystemWrite("New", "Key", "5", file);
        // Taken from disk after both system writes, since the object holds the text it was built
        // from and does not follow the file.
        const ProfileFile read(testing::ReadFile(file));
        for (const Name& name : kNames) {
            SCOPED_TRACE(std::string(name.section) + "/" + name.key);
            EXPECT_EQ(read.Integer(name.section, name.key, kInt32Min, kInt32Max),
                      SystemInteger(name.section, name.key, file));
        }
        // Fixed numbers as well, because two readers that both gave 0 would agree in the loop
        // above.
        EXPECT_EQ(read.Integer("Oct", "Oct", kInt32Min, kInt32Max), 24);
        EXPECT_EQ(read.Integer("new", "KEY", kInt32Min, kInt32Max), 5);
    }
}

TEST_F(SystemProfileTest, FilesTheProgramWroteReadTheSameThroughTheSystem) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.name);
        // The system's reading ends a name at a NUL byte, so "[Oct\0]" is
        // section "Oct" to it; the program keeps the byte, and no name it
        // is asked for holds one.
        if (std::string_view(c.name) == "NUL in a name") continue;
        ProfileFile written(c.content);
        // Where the row has no such section, the header is created in this odd letter case, and
        // the system still has to find it as "Oct".
        written.SetValue("oCT", "oct", "24");
        written.SetValue("New", "Key", "-5");
        const std::string file = NextFile();
        testing::WriteFile(file, written.Content());
        EXPECT_EQ(SystemInteger("Oct", "Oct", file), 24);
        EXPECT_EQ(SystemInteger("NEW", "key", file), -5);
        for (const Name& name : kNames) {
            SCOPED_TRACE(std::string(name.section) + "/" + name.key);
            EXPECT_EQ(SystemInteger(name.section, name.key, file),
                      written.Integer(name.section, name.key, kInt32Min, kInt32Max));
        }
    }
}

TEST_F(SystemProfileTest, QuotedAndBlankValuesReadBackAsWrittenEitherWay) {
    const std::string values[] = {"plain", "12",     "-24",     "'single'", "\"double\"",
                                  "''",    " blank", "blank\t", "\" x \"",  "x y"};
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        ProfileFile written("[A]\r\nk=old\r\n");
        written.SetValue("A", "k", value);
        const std::string ours = NextFile();
        testing::WriteFile(ours, written.Content());
        EXPECT_EQ(SystemValue("a", "K", ours), value);

        const std::string theirs = NextFile();
        SystemWrite("A", "k", value, theirs);
        // Compared with what the system itself reads and not with the value given to it: the two
        // readers have to agree even if the system's writer does not keep quotes or outer blanks.
        EXPECT_EQ(ProfileFile(testing::ReadFile(theirs)).Value("a", "K"),
                  SystemValue("A", "k", theirs));
    }
}
#endif

}  // namespace
}  // namespace tastiro
