// The record of one accepted client, shared by the socket server (which owns it) and the router
// (which reads the request in place).
#pragma once

struct event;
struct ServerContext;

// The whole request, including its final "\n\n".
inline constexpr int kRequestBufferSize = 16384;

// One heap block with the request buffer, the bytes received so far and the client's read event,
// whose callback argument is the record itself.
struct ClientConnection {
    char buffer[kRequestBufferSize];
    int fill = 0;
    int fd = -1;
    event* read_event = nullptr;
    ServerContext* server = nullptr;
};
