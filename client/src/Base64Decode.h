// Decodes standard base64 up to the first '=' or character outside the alphabet; never fails,
// bad input only gives a shorter result.
#pragma once

#include <string>

std::string base64Decode(const std::string& text);
