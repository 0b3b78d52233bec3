/*
 * Cuts the text in one pass with a quote flag and a growing token, so an unclosed quote simply
 * runs to the end of the line.
 */
#include "CommandLine.h"

#include <cctype>

std::vector<std::string> splitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> arguments;
    std::string token;
    bool quoted = false;
    for (char c : commandLine) {
        if (c == '"') {
            // A quote only flips the flag and ends no token: d"e f"g becomes the single argument
            // de fg.
            quoted = !quoted;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            // Empty tokens are dropped: "" alone is no argument.
            if (!token.empty()) arguments.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty()) arguments.push_back(token);
    return arguments;
}
