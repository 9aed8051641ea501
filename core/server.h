// The socket server: one libevent loop in the serving process, one request per connection.
#pragma once
#include <event2/event.h>

struct Agent;
struct Routes;

// The product's route socket.
inline constexpr const char* kRouteSocket = "/tmp/route";
inline constexpr int kRequestBufferSize = 16384;
inline constexpr int kMaxClientFd = 1024;  // descriptors above are closed at once

// What the libevent callbacks need besides their own record.
struct ServerContext {
    event_base* base;
    Agent* agent;
    const Routes* routes;
};

struct ClientConnection {
    char buffer[kRequestBufferSize];
    int fill;
    event* read_event;
    ServerContext* server;
};

// Creates the event base and the listening socket at path and runs the loop. Returns only when
// set-up fails or the loop ends.
void run_server(Agent& agent, const Routes& routes, const char* path);

// Forever: fork a serving process that runs run_server (exiting 1 when it returns) and wait for it.
[[noreturn]] void supervise(Agent& agent, const Routes& routes, const char* path);

void do_accept(evutil_socket_t listener, short events, void* arg);
void do_read(evutil_socket_t fd, short events, void* arg);
