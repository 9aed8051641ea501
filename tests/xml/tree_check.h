// Shared by the unit tests, the differential test and the fuzz target:
// a compact text form of a tree and a check of every link invariant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/xml.h"

namespace xmltest {

// Turns each byte into printable text so that dumps print and compare on one line. The five listed
// characters get backslash escapes, and any other byte below 0x20 or from 0x7f up becomes a
// backslash, an x and two lowercase hex digits. For example, byte 0xc3 becomes the four characters
// \xc3. The cast to unsigned char keeps high bytes from testing as negative.
inline std::string escape(const char* s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char hex[8];
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

inline std::string escape(const std::string& s) { return escape(s.data(), s.size()); }

// name[attr=value,...]@offset"text"{children}; offset only when not 0, text
// only when not empty, braces only with children.
inline void dump(const RequestNode* n, std::string& out)
{
    // A null name prints as "(none)", which check_tree accepts only on the document root.
    out += n->name ? escape(n->name, strlen(n->name)) : "(none)";
    // The attribute array ends at an entry whose name is null, so an empty list prints no brackets
    // at all.
    if (n->attributes && n->attributes[0].name) {
        out += '[';
        for (const RequestAttribute* a = n->attributes; a->name; ++a) {
            if (a != n->attributes) out += ',';
            out += escape(a->name, strlen(a->name)) + "=" + escape(a->value, strlen(a->value));
        }
        out += ']';
    }
    if (n->offset) out += "@" + std::to_string(n->offset);
    if (n->text && n->text[0]) out += "\"" + escape(n->text, strlen(n->text)) + "\"";
    if (n->child) {
        out += '{';
        // Children are written in ordered-link order, separated by single spaces, and each one is
        // dumped recursively.
        for (const RequestNode* c = n->child; c; c = c->ordered) {
            if (c != n->child) out += ' ';
            dump(c, out);
        }
        out += '}';
    }
}

// A null tree dumps as the empty string.
inline std::string dump(const RequestNode* n)
{
    std::string out;
    if (n) dump(n, out);
    return out;
}

// Compares the pointers as integers over the half-open range, and a zero length contains nothing.
// With buf at 1000 and len 10, address 1009 is inside and 1010 is not.
inline bool inside(const void* p, const char* buf, size_t len)
{
    auto v = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(buf);
    return len && v >= b && v < b + len;
}

// Every invariant of a parsed tree over input buf[0, len). "" when all hold,
// otherwise what broke. Reading every text and name also lets the sanitizers
// see any that runs past its allocation.
inline std::string check_tree(RequestNode* root, const char* buf, size_t len)
{
    // The error text must be empty, or at most 127 characters starting with the 17-character
    // prefix checked below.
    if (!root) return "no document";
    if (root->parent) return "document element has a parent";
    const char* err = xml_error(root);
    size_t elen = strlen(err);
    if (elen > 127) return "error text longer than 127";
    if (elen && strncmp(err, "[error near line ", 17) != 0) return std::string("error text format: ") + err;

    // Walks the tree with an explicit stack instead of recursion, so deep trees do not grow the
    // call stack; the visiting order does not matter to any check.
    std::vector<RequestNode*> stack{root};
    while (!stack.empty()) {
        RequestNode* n = stack.back();
        stack.pop_back();
        // Every node must hand back the very same error pointer as the root, not merely an equal
        // string.
        if (xml_error(n) != err) return "node reports another document's error";
        // Only the root may be unnamed.
        if (n != root && (!n->name || !n->name[0])) return "unnamed element";
        if (n->name && !inside(n->name, buf, len)) return "name outside the request";
        if (!n->text) return "null text";
        size_t tl = strlen(n->text);
        if (tl != n->text_len) return "text length bookkeeping";
        // Text not flagged as owned must point into the input buffer, while owned text may live
        // anywhere. Empty text is exempt from the buffer check.
        bool owned = n->flags & xml_text_owned;
        if (!owned && tl && !inside(n->text, buf, len)) return "unowned text outside the request";
        if (!n->attributes) return "null attribute list";
        size_t na = 0;
        // The strlen calls read each string to its end, and the loop's count must match
        // attribute_count.
        for (RequestAttribute* a = n->attributes; a->name; ++a, ++na) {
            if (!a->value) return "null attribute value";
            if (!inside(a->name, buf, len)) return "attribute name outside the request";
            (void)strlen(a->name);
            (void)strlen(a->value);
        }
        if (na != n->attribute_count) return "attribute count";

        // Children: ordered lists them all; next chains partition them by
        // name in the same order; sibling links the first of each name.
        std::vector<RequestNode*> kids;
        // Each child must point back to this node, and offsets must not decrease or exceed the
        // parent's text length.
        for (RequestNode* c = n->child; c; c = c->ordered) {
            if (c->parent != n) return "parent link";
            if (c->offset > tl) return "offset past the parent's text";
            if (!kids.empty() && c->offset < kids.back()->offset) return "offsets out of order";
            kids.push_back(c);
            stack.push_back(c);
        }
        // Collects the first child of each distinct name in order of first appearance. For
        // example, children a b a c give firsts a b c.
        std::vector<RequestNode*> firsts;
        for (RequestNode* c : kids) {
            bool seen = false;
            for (RequestNode* f : firsts) seen = seen || strcmp(f->name, c->name) == 0;
            if (!seen) firsts.push_back(c);
        }
        size_t i = 0;
        // The sibling chain must match firsts exactly, and looking up each name must return its
        // first element.
        for (RequestNode* f = n->child; f; f = f->sibling, ++i) {
            if (i >= firsts.size() || f != firsts[i]) return "sibling chain";
            if (xml_child(n, f->name) != f) return "xml_child misses the first of a name";
            // k moves forward through the children. Meeting a same-named child before reaching s
            // means next skipped it. With children a b a c, the next link of the first a must land
            // on the third child; afterwards no further a may remain.
            size_t k = 0;
            for (RequestNode* s = f; s; s = s->next) {
                while (k < kids.size() && kids[k] != s) {
                    if (strcmp(kids[k]->name, f->name) == 0 && kids[k] != s) return "next chain skips an element";
                    ++k;
                }
                if (k == kids.size()) return "next chain out of document order";
                if (strcmp(s->name, f->name) != 0) return "next chain mixes names";
                // Only the first element of each name may carry a sibling link.
                if (s != f && s->sibling) return "sibling set on a later element";
                ++k;
            }
            for (; k < kids.size(); ++k)
                if (strcmp(kids[k]->name, f->name) == 0) return "next chain ends early";
        }
        if (i != firsts.size()) return "sibling chain ends early";
    }
    return "";
}

}  // namespace xmltest
