/*
 * Implements RequestForm's stop-at-first-failure reading. Each accessor checks failed() first.
 * expect() sends the one result reply and records its code. take() keeps every present element so
 * that valid() can check all their texts at the end.
 */
#include "core/request_form.h"

#include <string>

#include "core/router.h"
#include "core/service_kit.h"

RequestForm::RequestForm(const Request& req) : RequestForm(req.fd, req.body, req.len) {}

RequestForm::RequestForm(int fd, char* body, int len) : fd_(fd), tree_(body, static_cast<size_t>(len)) {
    // A parse failure is answered at once, so every later call on the form returns nothing.
    if (tree_.failed()) expect(false, "FORMAT ERROR");
}

bool RequestForm::expect(bool ok, const char* message, int code) {
    // Once a reply has been sent, no second one goes out; only the first failure reaches the
    // client.
    if (failed()) return false;
    if (!ok) code_ = send_result(fd_, code, message);
    return ok;
}

RequestNode* RequestForm::element(RequestNode* parent, const char* name, const char* missing) {
    if (failed()) return nullptr;
    RequestNode* node = xml_child(parent, name);
    if (!node) expect(false, missing ? missing : (std::string(name) + " NOT FOUND").c_str());
    return node;
}

Text RequestForm::take(RequestNode* node) {
    // Absent elements are not recorded, so valid() checks only texts the request actually carried.
    if (node) taken_.push_back(node);
    return Text(node);
}

Text RequestForm::required(RequestNode* parent, const char* name, const char* missing) {
    return take(element(parent, name, missing));
}

Text RequestForm::optional(RequestNode* parent, const char* name) {
    return failed() ? Text() : take(xml_child(parent, name));
}

std::vector<Text> RequestForm::all(RequestNode* parent, const char* name) {
    std::vector<Text> out;
    if (failed()) return out;
    for (RequestNode* node = xml_child(parent, name); node; node = node->next) out.push_back(take(node));
    return out;
}

bool RequestForm::valid() {
    // Stops at the first text that fails and answers FORMAT ERROR once.
    for (RequestNode* node : taken_)
        if (!expect(is_free_text(Text(node)), "FORMAT ERROR")) return false;
    return !failed();
}

bool is_free_text(const char* text, size_t max) {
    size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, ++n)
        if (*p < 0x20 || *p == 0x7F || n >= max) return false;
    return true;
}
