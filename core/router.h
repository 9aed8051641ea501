// Request routing: which service a request names, and the result envelope.
#pragma once
#include <span>

struct Agent;
struct ClientConnection;

enum ResultCode { kOk = 0, kNoService = 1, kNotSupportService = 2, kFormatError = 3,
                  kNotSupportOperate = 4 };

// GET handler: sub-path (NUL-terminated, begins with "/") or null, its length (0 without one),
// and the parameter after the sub-path's next "/" or null. Its result is not used.
using GetHandler = int (*)(Agent& agent, int fd, char* subpath, int len, char* param);
// POST handler: body points at the "\n" that ends the route line and runs len bytes to the end of
// the request; subpath points at the "/" that starts the sub-path (not terminated: it runs up to
// body) or is null. 0 means success and the router sends "OK"; otherwise the handler has replied.
using PostHandler = int (*)(Agent& agent, int fd, char* body, int len, char* subpath);
// Quick-setup handler: opcode points at the first "opcode" in the request.
using QuickSetupHandler = void (*)(Agent& agent, int fd, char* opcode);

struct GetService {
    const char* name;
    GetHandler handler;
};
struct PostService {
    const char* name;
    PostHandler handler;
};

struct Routes {
    std::span<const GetService> get;
    std::span<const PostService> post;
    QuickSetupHandler quick_setup;
};

// Sends "<?xml ...?><RESULT><CODE>code</CODE><MESSAGE>message</MESSAGE></RESULT>" (cut at 511
// bytes) with one write, and returns code so handlers can return it directly.
int send_result(int fd, int code, const char* message);
// The standard message of a code 0..4.
const char* result_message(int code);

void dispatch_request(Agent& agent, const Routes& routes, int fd, ClientConnection& conn, int len);
int dispatch_get(Agent& agent, const Routes& routes, int fd, char* service, char* slash);
int dispatch_post(Agent& agent, const Routes& routes, int fd, char* service, char* newline,
                  char* end);
