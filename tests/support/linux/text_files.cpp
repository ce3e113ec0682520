/*
 * Reads text files into memory for the tests and splits text at newlines, dropping the empty
 * lines: "a\n\nb" gives "a" and "b".
 */
#include "text_files.h"

#include <fstream>
#include <sstream>

namespace tastiro::testing {

std::string ReadWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Only "\n" separates lines, so a line holding just "\r" is kept.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace tastiro::testing
