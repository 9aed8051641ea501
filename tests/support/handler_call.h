// Calls a service handler as the router would, capturing what it writes to the client.
#pragma once
#include <string>

#include "core/router.h"

struct HandlerResult {
    int rc;
    std::string reply;
};

// POST: the request text "<subpath>\n<document>" laid out in one buffer, as the router leaves it.
HandlerResult call_post(Agent& agent, PostHandler handler, const std::string& subpath,
                        const std::string& document);
// GET: sub-path (empty for none) and parameter (empty for none).
HandlerResult call_get(Agent& agent, GetHandler handler, const std::string& subpath,
                       const std::string& param = "");
std::string result_envelope(int code, const std::string& message);
