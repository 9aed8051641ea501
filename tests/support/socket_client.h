// A client of the route socket for tests: sends a request (whole or in pieces) and reads the reply
// until the server closes the connection.
#pragma once
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

UniqueFd connect_route(const std::string& path);
// Sends every byte; false on error.
bool send_bytes(int fd, std::string_view data);
// Reads until end of stream or timeout; sets *closed when the peer closed.
std::string read_reply(int fd, int timeout_ms = 5000, bool* closed = nullptr);
// Connects, sends, reads the whole reply.
std::string request(const std::string& path, std::string_view data);
// Waits until a connection to path succeeds.
bool wait_for_socket(const std::string& path, int timeout_ms = 5000);
