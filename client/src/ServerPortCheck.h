// Whether the meeting server's port answers: a TCP connect with a time-out. Only a warning
// follows when it does not; the login goes on either way.
#pragma once

#include <chrono>
#include <string>

constexpr std::chrono::milliseconds kServerPortCheckTimeout{3000};

// True when a connection to `address` (an IPv4 or IPv6 text, or a host name) on `port` is
// accepted within `timeout`; logs a warning when it is not.
bool serverPortReachable(const std::string& address, int port,
                         std::chrono::milliseconds timeout = kServerPortCheckTimeout);
