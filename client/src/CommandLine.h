// Splits a command line into arguments the way the launcher writes them: blanks separate,
// double quotes group and are dropped, nothing escapes.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> splitCommandLine(const std::string& commandLine);
