// The socket server: one libevent loop in the serving process, one request per connection.
#pragma once
#include <event2/event.h>

#include <memory>

#include "core/connection.h"

struct Agent;
struct Routes;

// The product's route socket.
inline constexpr const char* kRouteSocket = "/tmp/route";
inline constexpr int kMaxClientFd = 1024;  // descriptors above are closed at once

// What the libevent callbacks need besides their own record.
struct ServerContext {
    event_base* base;
    Agent* agent;
    const Routes* routes;
};

// Frees the read event, closes the socket and frees the record.
struct ConnectionRelease {
    void operator()(ClientConnection* conn) const noexcept;
};
// The owner of a connection. Between callbacks the event loop holds it as the read event's
// argument: do_accept hands it over with release(), do_read takes it back and hands it over
// again only while the request is still incomplete.
using ConnectionPtr = std::unique_ptr<ClientConnection, ConnectionRelease>;

// A connection for the accepted socket fd, fill 0, its read event created but not yet added; null
// when the record or the event cannot be allocated.
ConnectionPtr open_connection(ServerContext* server, int fd);

// Creates the event base and the listening socket at path and runs the loop. Returns only when
// set-up fails or the loop ends.
void run_server(Agent& agent, const Routes& routes, const char* path);

// Forever: fork a serving process that runs run_server (exiting 1 when it returns), wait for it,
// and revert the changes it left staged (revert_abandoned_changes) before the next fork.
[[noreturn]] void supervise(Agent& agent, const Routes& routes, const char* path);

void do_accept(evutil_socket_t listener, short events, void* arg);
void do_read(evutil_socket_t fd, short events, void* arg);
