// The reference for the route benchmark: the smallest libevent server that speaks the agent's
// protocol. One event base, a listener on a Unix socket path; per client, collect until the bytes
// end in "\n\n", send one fixed reply, shut down and close. It makes the same libevent calls as
// the agent's server and nothing more, so the agent's figures divided by these show what the agent
// itself adds (routing, handlers, configuration reads, commands) on top of the event loop.
//
//   minimal_server SOCKET_PATH
#include <event2/event.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kBufferSize = 16384;  // as the agent's request buffer

// The same size as the agent's "NO SERVICE" envelope (it is that envelope).
constexpr char kReply[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESULT><CODE>1</CODE>"
    "<MESSAGE>NO SERVICE</MESSAGE></RESULT>";

struct Client {
    char buffer[kBufferSize];
    int fill = 0;
    event* read_event = nullptr;
};

void release(Client* c, int fd) {
    event_free(c->read_event);
    delete c;
    close(fd);
}

void on_read(evutil_socket_t fd, short, void* arg) {
    auto* c = static_cast<Client*>(arg);
    for (;;) {
        if (c->fill == kBufferSize) return release(c, fd);
        ssize_t n = recv(fd, c->buffer + c->fill, static_cast<size_t>(kBufferSize - c->fill), 0);
        if (n > 0) {
            c->fill += static_cast<int>(n);
            if (c->fill >= 2 && c->buffer[c->fill - 1] == '\n' && c->buffer[c->fill - 2] == '\n')
                break;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        return release(c, fd);
    }
    send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
    shutdown(fd, SHUT_RDWR);
    release(c, fd);
}

void on_accept(evutil_socket_t listener, short, void* arg) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    evutil_make_socket_nonblocking(fd);
    evutil_make_socket_closeonexec(fd);
    auto* c = new Client;
    c->read_event = event_new(static_cast<event_base*>(arg), fd, EV_READ | EV_PERSIST, on_read, c);
    event_add(c->read_event, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: minimal_server SOCKET_PATH\n");
        return 2;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", argv[1]);
    unlink(argv[1]);

    event_base* base = event_base_new();
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (!base || listener < 0) return 1;
    evutil_make_socket_nonblocking(listener);
    evutil_make_socket_closeonexec(listener);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(listener, 16) < 0) {
        std::perror("minimal_server");
        return 1;
    }
    event* accept_event = event_new(base, listener, EV_READ | EV_PERSIST, on_accept, base);
    event_add(accept_event, nullptr);
    event_base_dispatch(base);
    event_free(accept_event);
    event_base_free(base);
    close(listener);
    return 0;
}
