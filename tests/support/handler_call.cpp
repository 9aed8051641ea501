#include "tests/support/handler_call.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/agent.h"
#include "platform/unique_fd.h"

namespace {

std::string drain(int fd) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string out;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

struct Pair {
    UniqueFd server, client;
    Pair() {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        server.reset(fds[0]);
        client.reset(fds[1]);
        int size = 1 << 20;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
};

} // namespace

HandlerResult call_post(Agent& agent, PostHandler handler, const std::string& subpath,
                        const std::string& document) {
    std::string text = subpath + "\n" + document;
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    char* sub = subpath.empty() ? nullptr : buf.data();
    char* body = buf.data() + subpath.size();
    Pair p;
    uci::PackageCache::Scope reads(agent.dev.config_cache.get());  // one request, as the router makes it
    int rc = handler(agent, p.server.get(), body, static_cast<int>(text.size() - subpath.size()), sub);
    return {rc, drain(p.client.get())};
}

HandlerResult call_get(Agent& agent, GetHandler handler, const std::string& subpath,
                       const std::string& param) {
    std::vector<char> sub(subpath.begin(), subpath.end());
    sub.push_back('\0');
    std::vector<char> par(param.begin(), param.end());
    par.push_back('\0');
    Pair p;
    uci::PackageCache::Scope reads(agent.dev.config_cache.get());
    int rc = handler(agent, p.server.get(), subpath.empty() ? nullptr : sub.data(),
                     static_cast<int>(subpath.size()), param.empty() ? nullptr : par.data());
    return {rc, drain(p.client.get())};
}

std::string result_envelope(int code, const std::string& message) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><RESULT><CODE>" + std::to_string(code) +
           "</CODE><MESSAGE>" + message + "</MESSAGE></RESULT>";
}
