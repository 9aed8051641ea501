// A change request's document, read the way every change handler reads it: parse, take each
// element with its check, and stop at the first failure, which is answered right there.
//
//   RequestForm f(req);                                  // "FORMAT ERROR" when it does not parse
//   RequestNode* proto = f.element(f.root(), "PROTO");   // "PROTO NOT FOUND" when missing
//   Text ip = f.required(proto, "IP");                   // "IP NOT FOUND"
//   f.expect(is_valid_ipv4(ip), "Invalid network address");
//   if (!f.valid()) return f.result();                   // also checks every text taken
//   ... store, commit, apply ...
//
// After the first failure every call is a no-op that returns nothing, so the checks read in the
// order they are made and only the first failure is answered (ResultCode 3 unless said otherwise).
// valid() closes the checks: every text taken must be free text the store keeps whole — no control
// characters (a line feed would add lines to the files values are written into; `uci` refuses the
// others) and at most kMaxText bytes, so nothing is cut or half-stored.
#pragma once
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/xml.h"

struct Request;

// An element's text; absent when the element is missing.
class Text {
public:
    Text() = default;
    explicit Text(RequestNode* node) : node_(node) {}
    bool present() const { return node_ != nullptr; }
    const char* c_str() const { return node_ && node_->text ? node_->text : ""; }
    operator const char*() const { return c_str(); }
    bool empty() const { return c_str()[0] == '\0'; }
    size_t size() const { return std::strlen(c_str()); }
    // The value for an optional setting: null when the element is absent.
    const char* or_null() const { return node_ ? c_str() : nullptr; }

private:
    RequestNode* node_ = nullptr;
};

inline constexpr size_t kMaxText = 1023;  // escaped for the shell, it still fits the store's 2047 bytes

class RequestForm {
public:
    explicit RequestForm(const Request& req);
    RequestForm(int fd, char* body, int len);
    RequestForm(const RequestForm&) = delete;
    RequestForm& operator=(const RequestForm&) = delete;

    RequestNode* root() const { return failed() ? nullptr : tree_.root(); }

    // A child element that must be there; missing: `missing`, or "<NAME> NOT FOUND".
    RequestNode* element(RequestNode* parent, const char* name, const char* missing = nullptr);
    // Its text, likewise required.
    Text required(RequestNode* parent, const char* name, const char* missing = nullptr);
    // Text of an element that may be absent.
    Text optional(RequestNode* parent, const char* name);
    // Every element of that name, in document order.
    std::vector<Text> all(RequestNode* parent, const char* name);

    // Fails with code and message unless ok; returns ok (false once failed).
    bool expect(bool ok, const char* message, int code = 3);
    // Checks every text taken; true when the request may be stored.
    bool valid();

    bool failed() const { return code_ != 0; }
    // The ResultCode sent, 0 while nothing failed.
    int result() const { return code_; }

private:
    Text take(RequestNode* node);

    int fd_;
    RequestTree tree_;
    int code_ = 0;
    std::vector<RequestNode*> taken_;
};

// Free text: no control characters, at most max bytes.
bool is_free_text(const char* text, size_t max = kMaxText);
