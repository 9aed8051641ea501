// Daemon supervisor and socket server: accepts clients on the route socket, collects one request
// per connection up to its final "\n\n", routes it, closes the connection.
#include "core/server.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "core/agent.h"
#include "core/recovery.h"
#include "core/router.h"
#include "platform/unique_fd.h"

namespace {

struct EventBaseDeleter {
    void operator()(event_base* b) const { event_base_free(b); }
};
struct EventDeleter {
    void operator()(event* e) const { event_free(e); }
};

} // namespace

void ConnectionRelease::operator()(ClientConnection* conn) const noexcept {
    if (conn->read_event) event_free(conn->read_event);
    if (conn->fd >= 0) close(conn->fd);
    delete conn;
}

ConnectionPtr open_connection(ServerContext* server, int fd) {
    ConnectionPtr conn(new (std::nothrow) ClientConnection);
    if (!conn) return nullptr;
    conn->fd = fd;
    conn->server = server;
    conn->read_event = event_new(server->base, fd, EV_READ | EV_PERSIST, do_read, conn.get());
    if (!conn->read_event) return nullptr;
    return conn;
}

void do_accept(evutil_socket_t listener, short, void* arg) {
    auto* server = static_cast<ServerContext*>(arg);
    sockaddr_storage addr;
    socklen_t addr_len = 128;
    // Non-blocking and close-on-exec from the start: one system call instead of five per client.
    int fd = accept4(listener, reinterpret_cast<sockaddr*>(&addr), &addr_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        perror("accept");
        return;
    }
    if (fd > kMaxClientFd) {
        close(fd);
        return;
    }
    ConnectionPtr conn = open_connection(server, fd);
    if (!conn) {
        // Out of memory: end this serving process; the supervisor starts a fresh one.
        std::fprintf(stderr, "server: do_accept: Assertion `state' failed.\n");
        std::abort();
    }
    event_add(conn->read_event, nullptr);
    conn.release();  // the read event's argument owns it from here
    std::printf("Client fd:%d\n", fd);
}

void do_read(evutil_socket_t fd, short, void* arg) {
    // Every return below releases the connection, except a wait for more bytes.
    ConnectionPtr conn(static_cast<ClientConnection*>(arg));
    for (;;) {
        // A full buffer without the final "\n\n" is dropped. (A receive of 0 bytes on a Unix
        // stream socket would wait for data rather than report the end.)
        if (conn->fill == kRequestBufferSize) return;
        ssize_t n = recv(fd, conn->buffer + conn->fill,
                         static_cast<size_t>(kRequestBufferSize - conn->fill), 0);
        if (n > 0) {
            conn->fill += static_cast<int>(n);
            if (conn->fill >= 2 && conn->buffer[conn->fill - 1] == '\n' &&
                conn->buffer[conn->fill - 2] == '\n')
                break;
            continue;
        }
        if (n == 0) return;  // end of stream
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            conn.release();  // back to the event loop until the socket is readable again
            return;
        }
        if (errno == EINTR) continue;
        perror("recv");
        return;
    }

    // The router writes a NUL after the request; a full buffer cannot reach here, since a request
    // that fills all 16384 bytes ends in "\n\n" at fill - 2 at the latest.
    ServerContext* server = conn->server;
    dispatch_request(*server->agent, *server->routes, fd, *conn, conn->fill - 2);
    std::fprintf(stderr, "\nclose client %d\n", fd);
    shutdown(fd, SHUT_RDWR);
}

void run_server(Agent& agent, const Routes& routes, const char* path) {
    std::unique_ptr<event_base, EventBaseDeleter> base(event_base_new());
    if (!base) return;

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
    socklen_t addr_len = static_cast<socklen_t>(sizeof addr.sun_family + std::strlen(addr.sun_path));

    unlink(path);
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM, 0));
    if (!listener.ok()) {
        perror("socket");
        return;
    }
    evutil_make_socket_nonblocking(listener.get());
    evutil_make_socket_closeonexec(listener.get());
    int one = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), addr_len) < 0) {
        perror("bind");
        return;
    }
    if (listen(listener.get(), 16) < 0) {
        perror("listen");
        return;
    }

    ServerContext server{base.get(), &agent, &routes};
    std::unique_ptr<event, EventDeleter> accept_event(
        event_new(base.get(), listener.get(), EV_READ | EV_PERSIST, do_accept, &server));
    if (!accept_event) return;
    event_add(accept_event.get(), nullptr);
    event_base_dispatch(base.get());
}

void supervise(Agent& agent, const Routes& routes, const char* path) {
    for (;;) {
        pid_t pid = fork();
        if (pid == 0) {
            run_server(agent, routes, path);
            std::exit(1);
        }
        // Wait for any child: a serving process that ends for any reason is replaced at once,
        // once the changes it left staged are reverted.
        int status;
        pid_t ended;
        while ((ended = wait(&status)) < 0 && errno == EINTR) {
        }
        if (ended > 0) revert_abandoned_changes(agent.dev);
        if (pid < 0) {
            // fork failed and there was nothing to wait for: do not spin flat out.
            sleep(1);
        }
    }
}
