// Request documents: a small non-validating XML parser that works in place.
//
// xml_parse cuts the request text with NUL bytes and points names and texts
// into it; only nodes, tables, concatenated texts and grown entity expansions
// are allocated. The text must outlive the tree. Handlers walk the tree with
// xml_child and the same-name chain (next) and read text; RequestTree frees the
// tree on every return path.
#pragma once

#include <cstddef>
#include <cstdint>

struct RequestAttribute {
    char* name;
    char* value;
};

// RequestNode::flags: the text is a separate allocation owned by the node.
inline constexpr uint16_t xml_text_owned = 0x40;

// At most this many bytes of entity replacement text are inserted while one
// document is decoded; past it the parse fails with "entity expansion too large".
inline constexpr size_t xml_expansion_limit = 65536;

struct RequestNode {
    char* name;
    RequestAttribute* attributes;  // in order, ended by {nullptr, nullptr}; never null
    size_t attribute_count;
    char* text;                    // decoded character data directly inside, "" when none
                                   // (the empty text and the empty attribute list are shared
                                   // and read-only: a write into them faults)
    size_t offset;                 // length of the parent's text when this element opened
    RequestNode* next;             // following element of the same name, same parent
    RequestNode* sibling;          // first-of-name only: first element of the next name
    RequestNode* ordered;          // following child of the same parent
    RequestNode* child;            // first child
    RequestNode* parent;           // none for the document element
    uint16_t flags;

    // Parse bookkeeping; not for handlers.
    RequestNode* last_child;
    RequestNode* last_first;       // tail of the sibling chain of this node's children
    RequestNode* last_same;        // first-of-name only: tail of its next chain
    size_t text_len;
    size_t text_cap;
};

// Parses s[0, len). s[len] is never touched; the parse writes only inside
// s[0, len). Always returns the document element (never null); on failure its
// error text says why and the tree holds what was built until then.
RequestNode* xml_parse(char* s, size_t len);

// First child element named exactly name, or null; more follow through next.
RequestNode* xml_child(RequestNode* node, const char* name);

// "[error near line N]: message" of the node's document, "" when none.
const char* xml_error(RequestNode* node);

// Frees the tree and its tables; the input text stays. Takes the document
// element; null and any other node are ignored.
void xml_free(RequestNode* root);

// xml_parse with an allocation budget: after `budget` successful allocations
// every further allocation of this parse fails (budget < 0: never; the
// document record is the first). Lets tests walk every out-of-memory path; the
// budget belongs to this one parse.
RequestNode* xml_parse_with_budget(char* s, size_t len, long budget);

class RequestTree {
public:
    RequestTree(char* text, size_t len) : root_(xml_parse(text, len)) {}
    ~RequestTree() { xml_free(root_); }
    RequestTree(const RequestTree&) = delete;
    RequestTree& operator=(const RequestTree&) = delete;
    RequestTree(RequestTree&& other) noexcept : root_(other.root_) { other.root_ = nullptr; }
    RequestTree& operator=(RequestTree&& other) noexcept
    {
        if (this != &other) {
            xml_free(root_);
            root_ = other.root_;
            other.root_ = nullptr;
        }
        return *this;
    }

    RequestNode* root() const { return root_; }
    // A moved-from handle holds no tree and counts as failed.
    bool failed() const { return root_ == nullptr || xml_error(root_)[0] != '\0'; }
    const char* error() const { return root_ ? xml_error(root_) : ""; }

private:
    RequestNode* root_;
};
