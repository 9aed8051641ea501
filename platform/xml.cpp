// In-place request document parser. Every scan is bounded by the end of the
// work text rather than by NUL bytes, because the parse itself writes NULs
// behind and ahead of the cursor; the bytes come straight from the network.
#include "platform/xml.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace {

// Allocations one parse may still make before every further one fails; below 0, no limit.
// Each document carries its own, so one parse's limit never reaches another.
struct AllocationBudget {
    // The default of -1 is the unlimited case, which xml_parse asks for.
    long left = -1;

    // Counts one allocation: 0 refuses, a positive count drops by one, a negative one stays as it
    // is. With left at 2, two calls succeed and every later one returns false.
    bool take()
    {
        if (left == 0) return false;
        if (left > 0) --left;
        return true;
    }
};

void* xml_alloc(AllocationBudget& budget, size_t n) { return budget.take() ? malloc(n) : nullptr; }

// On refusal or failure p stays allocated and owned by the caller, as with realloc itself.
void* xml_realloc(AllocationBudget& budget, void* p, size_t n) { return budget.take() ? realloc(p, n) : nullptr; }

// Growable array of plain records; reports allocation failure instead of throwing.
template <class T>
struct Vec {
    // Zero-initialized ({}) means empty; items is null or a block from xml_realloc, so push can
    // grow it with realloc.
    T* items;
    size_t count;
    size_t cap;

    // Capacity starts at 4 and doubles, so the fifth push grows it from 4 to 8. On failure the
    // array and its contents are unchanged and can still be released.
    bool push(AllocationBudget& budget, const T& v)
    {
        if (count == cap) {
            size_t ncap = cap ? cap * 2 : 4;
            void* p = xml_realloc(budget, items, ncap * sizeof(T));
            if (!p) return false;
            items = static_cast<T*>(p);
            cap = ncap;
        }
        items[count++] = v;
        return true;
    }
    // Frees only the array, so anything its records point to must be freed first. The Vec is left
    // empty and reusable.
    void release()
    {
        free(items);
        items = nullptr;
        count = cap = 0;
    }
};

// A general or parameter entity. The owned flags tell free_entity which strings this document
// allocated; the predefined entries point at static literals.
struct Entity {
    const char* name;  // with its trailing ";"
    size_t name_len;
    const char* value;
    size_t value_len;
    bool name_owned;
    bool value_owned;
};

// attr points into the cut input text; def is a decoded default that lives in the input unless
// def_owned is set.
struct AttDecl {
    char* attr;
    char* def;  // null when the declaration gives none
    bool def_owned;
    char kind;  // ' ' CDATA, '*' any other type
};

// Declarations grouped by element name; element points into the input and is cut to a
// NUL-terminated string.
struct AttList {
    char* element;
    Vec<AttDecl> decls;
};

// One entry per distinct target; contents and where each grow by one item per occurrence.
struct ProcInst {
    char* target;
    Vec<char*> contents;
    Vec<char> where;  // '<' before the document element's start tag, '>' after
};

// Owns everything one parse allocates. The tree's root is the embedded node, and document_of and
// xml_free cast it back to the whole record.
struct RequestDocument {
    RequestNode node;  // the document element; must stay first
    // The element whose content is being read. It becomes null once the document element closes,
    // after which tags are rejected and text is dropped.
    RequestNode* current;
    char* input;
    char* start;
    char* end;  // the work text is [start, end); *end is NUL
    Vec<Entity> entities;
    Vec<AttList> attlists;
    Vec<ProcInst> procs;
    // Set by standalone="yes" in the XML declaration; it lets the internal subset step over
    // parameter-entity references instead of stopping.
    bool standalone;
    AllocationBudget budget;
    // Empty means no error. Each set_error overwrites it, and internal_subset judges success by
    // its first byte.
    char error[128];

    // The original last byte, which the NUL at *end replaced; closes_at treats end as a '>' when
    // this byte was one.
    char end_char;
    size_t expanded;        // entity replacement bytes inserted so far
    size_t lookups;         // entity name comparisons so far
    const char* line_pos;   // line_no counts the line feeds of [start, line_pos)
    int line_no;
};

// Standard layout makes node pointer-interconvertible with the record, which the casts back from
// the root rely on.
static_assert(std::is_standard_layout_v<RequestDocument>);

// What every node without text or attributes points to, shared by all documents. Read-only
// storage: a handler that writes into an empty text faults at once instead of changing the text
// of every other node.
const char empty_text_storage[1] = "";
// A single terminator entry, so walks that stop at a null name end at once.
const RequestAttribute no_attributes_storage[1] = {{nullptr, nullptr}};
// The casts only fit the mutable field types. These objects are told apart by address:
// free_attributes compares against both, and node text is freed only when xml_text_owned is set.
constexpr char* empty_text = const_cast<char*>(empty_text_storage);
constexpr RequestAttribute* no_attributes = const_cast<RequestAttribute*>(no_attributes_storage);

// Each value is a character reference, so after splicing it decodes to one character that is not
// scanned again. Example: "&amp;lt;" becomes "&#38;lt;", which yields the literal text "&lt;".
constexpr Entity predefined[] = {
    {"lt;", 3, "&#60;", 5, false, false},  {"gt;", 3, "&#62;", 5, false, false},
    {"quot;", 5, "&#34;", 5, false, false}, {"apos;", 5, "&#39;", 5, false, false},
    {"amp;", 4, "&#38;", 5, false, false},
};

// Follows parent links to the root, whose parent is null; that root is the node embedded first in
// a RequestDocument.
RequestDocument* document_of(RequestNode* node)
{
    while (node->parent) node = node->parent;
    return reinterpret_cast<RequestDocument*>(node);
}

// is_ws is XML whitespace; is_space also covers vertical tab and form feed, like isspace in the C
// locale.
bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Checks the remaining length first, so memcmp never reads past end.
bool starts(const char* p, const char* end, const char* lit)
{
    size_t n = strlen(lit);
    return static_cast<size_t>(end - p) >= n && memcmp(p, lit, n) == 0;
}

// Returns the first full match inside [p, end), or null. memchr only covers the starts where a
// whole match still fits; searching for "--" in 5 bytes tries 4 starts.
char* find(char* p, char* end, const char* lit)
{
    size_t n = strlen(lit);
    while (static_cast<size_t>(end - p) >= n) {
        char* m = static_cast<char*>(memchr(p, lit[0], static_cast<size_t>(end - p) - n + 1));
        if (!m) return nullptr;
        if (memcmp(m, lit, n) == 0) return m;
        p = m + 1;
    }
    return nullptr;
}

// Strings inside [start, end] were decoded in place in the caller's buffer and are not freed. end
// is inclusive because *end is part of the buffer. The uintptr_t casts allow comparison with
// pointers into other allocations.
bool in_input(const RequestDocument* d, const char* p)
{
    auto v = reinterpret_cast<uintptr_t>(p);
    return v >= reinterpret_cast<uintptr_t>(d->start) && v <= reinterpret_cast<uintptr_t>(d->end);
}

// Line of position p in the text as it arrived. The counter only moves forward
// and every write first moves it past the bytes it touches, so decoding (which
// drops carriage returns and can create line feeds) never skews a line number.
int line_at(RequestDocument* d, const char* p)
{
    // Clamps so the counter stops at the terminating NUL.
    if (p > d->end) p = d->end;
    while (d->line_pos < p) {
        if (*d->line_pos == '\n') ++d->line_no;
        ++d->line_pos;
    }
    return d->line_no;
}

// Counts past p before writing, so a line feed that becomes the NUL still adds to line_no.
void cut(RequestDocument* d, char* p)
{
    line_at(d, p + 1);
    *p = '\0';
}

// Overwrites any earlier message and truncates the whole text to fit error.
[[gnu::format(printf, 3, 4)]] void set_error(RequestDocument* d, int line, const char* fmt, ...)
{
    int k = snprintf(d->error, sizeof d->error, "[error near line %d]: ", line);
    // If even the prefix does not fit, only the prefix stays.
    if (k < 0 || static_cast<size_t>(k) >= sizeof d->error) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(d->error + k, sizeof d->error - static_cast<size_t>(k), fmt, ap);
    va_end(ap);
}

void set_no_memory(RequestDocument* d, int line) { set_error(d, line, "out of memory"); }

// ---- decoding --------------------------------------------------------------

enum class Status { ok, too_large, no_memory };

// p is the input position when decoded in place, or a heap block when heap is set.
struct Text {
    char* p;
    size_t len;
    size_t cap;  // allocation size when heap
    bool heap;
};

// Bounds the name comparisons of entity lookups per document. Expansion is
// bounded by bytes, but a few hundred crafted declarations referring to one
// another make the lookups of the circularity check cubic in their number.
constexpr size_t lookup_limit = size_t{1} << 22;

// First entry of the table whose name (with ";") starts p; false when the
// document has used up its lookups.
bool find_entity(RequestDocument* d, const Vec<Entity>& table, const char* p, size_t avail, const Entity** found)
{
    *found = nullptr;
    // The search is linear and the first match wins, so predefined entries and earlier
    // declarations shadow later ones with the same name.
    size_t i = 0;
    for (; i < table.count && !*found; ++i) {
        const Entity& e = table.items[i];
        if (e.name_len <= avail && memcmp(p, e.name, e.name_len) == 0) *found = &e;
    }
    // Counts every entry examined plus one, so even a miss in an empty table uses a lookup.
    // Example: "amp;" is entry 4, which leaves i at 5, so 6 are counted.
    d->lookups += i + 1;
    return d->lookups <= lookup_limit;
}

// "&#N;" or "&#xH;" at p: its length and code. Zero, codes past Unicode and
// references without ";" are not references and stay as written.
bool char_ref(const char* p, size_t avail, size_t* len, uint32_t* code)
{
    // p[0] and p[1] are "&#" by the caller's check, so digits start at 2, or at 3 after an "x".
    // Example: "&#x41;" stops at ';' with i 5, giving len 6 and code 65.
    size_t i = 2;
    bool hex = avail > 2 && p[2] == 'x';
    if (hex) i = 3;
    size_t digits = i;
    uint32_t v = 0;
    bool too_big = false;
    for (; i < avail; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        uint32_t dv;
        if (c >= '0' && c <= '9') dv = c - '0';
        else if (hex && c >= 'a' && c <= 'f') dv = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') dv = c - 'A' + 10;
        else break;
        // Past the limit it stops accumulating but keeps consuming digits, so v cannot overflow
        // uint32_t.
        if (!too_big) {
            v = v * (hex ? 16 : 10) + dv;
            if (v > 0x10FFFF) too_big = true;
        }
    }
    // Rejects a reference with no digits, with no ';' inside avail, with code 0, or with a code
    // above 0x10FFFF.
    if (i == digits || i >= avail || p[i] != ';' || v == 0 || too_big) return false;
    *len = i + 1;
    *code = v;
    return true;
}

// Encodes UTF-8 in 1 to 4 bytes, chosen by range. Example: 0xE9 gives C3 A9.
size_t put_utf8(char* out, uint32_t c)
{
    auto b = [](uint32_t x) { return static_cast<char>(static_cast<unsigned char>(x)); };
    if (c < 0x80) {
        out[0] = b(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = b(0xC0 | (c >> 6));
        out[1] = b(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = b(0xE0 | (c >> 12));
        out[1] = b(0x80 | ((c >> 6) & 0x3F));
        out[2] = b(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = b(0xF0 | (c >> 18));
    out[1] = b(0x80 | ((c >> 12) & 0x3F));
    out[2] = b(0x80 | ((c >> 6) & 0x3F));
    out[3] = b(0x80 | (c & 0x3F));
    return 4;
}

// Decodes s[0, n) in the given mode; s[n] must be writable and receives a NUL.
// The result stays in place unless an entity needs more room than the text
// has freed so far; then it moves to an allocation. The buffer is a gap
// buffer: output grows from the front, unread input (with replacement texts
// spliced in ahead of it) sits at the back, so every byte is moved a bounded
// number of times however the entities nest.
Status decode(RequestDocument* d, char* s, size_t n, char mode, const Vec<Entity>& table, Text* out)
{
    // Moves the counter past the text and its s[n] terminator before either is rewritten, because
    // this pass drops CRs and splices in entity text.
    line_at(d, s + n + 1);
    size_t w = 0;
    // CRLF and a lone CR both become LF. Output never passes input, so this works in place;
    // "a\r\nb" becomes "a\nb" and n goes from 4 to 3.
    for (size_t r = 0; r < n; ++r) {
        char c = s[r];
        if (c == '\r') {
            c = '\n';
            if (r + 1 < n && s[r + 1] == '\n') ++r;
        }
        s[w++] = c;
    }
    n = w;
    s[n] = '\0';
    *out = Text{s, n, 0, false};
    // Mode 'c' (CDATA) ends here: no references and no whitespace mapping.
    if (mode == 'c') return Status::ok;

    // Gap buffer: the output is [0, w) and the unread input is [r, tail), with w <= r. cap counts
    // the NUL slot.
    char* buf = s;
    size_t cap = n + 1;
    bool heap = false;
    size_t r = 0, tail = n;
    w = 0;
    Status status = Status::ok;
    while (r < tail) {
        char c = buf[r];
        // Character references decode in every mode that reaches this point. An invalid one leaves
        // its '&' as a literal byte, and scanning goes on after it.
        if (c == '&' && r + 1 < tail && buf[r + 1] == '#') {
            size_t len;
            uint32_t code;
            if (char_ref(buf + r, tail - r, &len, &code)) {
                w += put_utf8(buf + w, code);  // never longer than the reference
                r += len;
            } else {
                buf[w++] = buf[r++];
            }
            continue;
        }
        // '&' references expand in every mode but '%', and '%' references only in '%' mode, so an
        // entity value keeps its general references until it is used.
        if ((c == '&' && mode != '%') || (c == '%' && mode == '%')) {
            const Entity* e;
            // An exhausted lookup budget ends the decode as too large.
            if (!find_entity(d, table, buf + r + 1, tail - r - 1, &e)) {
                status = Status::too_large;
                break;
            }
            if (e) {
                // Counts the replacement before splicing it in; the total is summed over the whole
                // document.
                d->expanded += e->value_len;
                if (d->expanded > xml_expansion_limit) {
                    status = Status::too_large;
                    break;
                }
                // Splices in place when the value fits the free span between the output and the
                // rest of the input. r moves back, so the value is scanned again and nested
                // references expand. Example: "&amp;" with w equal to r has ref 5 and m 5, so r
                // stays and "&#38;" overwrites the reference.
                size_t ref = 1 + e->name_len, m = e->value_len;
                if (m <= r + ref - w) {
                    r = r + ref - m;
                    memmove(buf + r, e->value, m);
                } else {
                    size_t rest = tail - (r + ref);
                    size_t need = w + m + rest + 1;
                    size_t ncap = need * 2;
                    char* nb = static_cast<char*>(xml_alloc(d->budget, ncap));
                    if (!nb) {
                        status = Status::no_memory;
                        break;
                    }
                    memcpy(nb, buf, w);
                    memcpy(nb + ncap - 1 - rest, buf + r + ref, rest);
                    memcpy(nb + ncap - 1 - rest - m, e->value, m);
                    // The caller's s is not freed here, only an earlier heap block.
                    if (heap) free(buf);
                    buf = nb;
                    cap = ncap;
                    heap = true;
                    tail = ncap - 1;
                    r = tail - rest - m;
                }
                continue;
            }
        }
        // Modes ' ' and '*' (attribute values) map whitespace read from the input to spaces.
        // Characters from references took the branch above and stay as decoded.
        if ((mode == ' ' || mode == '*') && is_space(static_cast<unsigned char>(c))) c = ' ';
        buf[w++] = c;
        ++r;
    }
    // On failure s becomes an empty string and any heap block is freed.
    if (status != Status::ok) {
        if (heap) free(buf);
        s[0] = '\0';
        *out = Text{s, 0, 0, false};
        return status;
    }
    // Mode '*' drops leading and trailing spaces and collapses runs, so "  a   b " gives "a b".
    if (mode == '*') {
        size_t o = 0;
        bool gap = false;
        for (size_t i = 0; i < w; ++i) {
            if (buf[i] == ' ') {
                gap = o > 0;
                continue;
            }
            if (gap) buf[o++] = ' ';
            gap = false;
            buf[o++] = buf[i];
        }
        w = o;
    }
    buf[w] = '\0';
    *out = Text{buf, w, cap, heap};
    return Status::ok;
}

// Turns a decode status into the error message; returns true only for ok.
bool report(RequestDocument* d, Status st, int line)
{
    if (st == Status::too_large) set_error(d, line, "entity expansion too large");
    else if (st == Status::no_memory) set_no_memory(d, line);
    return st == Status::ok;
}

// Adds character data s[0, n) (s[n] is cut) to the current element's text.
bool add_text(RequestDocument* d, char* s, size_t n, char mode)
{
    RequestNode* cur = d->current;
    // With no element yet, or after the document element has closed, the text is dropped without
    // an error.
    if (!cur || !cur->name || n == 0) return true;
    // The line is taken before decode, which advances the line counter.
    int line = line_at(d, s);
    Text t;
    if (!report(d, decode(d, s, n, mode, d->entities, &t), line)) return false;
    // On the element's first text, the decoded text is adopted as it is, in place or on the heap,
    // and any owned buffer held before is released.
    if (cur->text_len == 0) {
        if (cur->flags & xml_text_owned) free(cur->text);
        cur->text = t.p;
        cur->text_len = t.len;
        cur->text_cap = t.cap;
        cur->flags = static_cast<uint16_t>(t.heap ? cur->flags | xml_text_owned : cur->flags & ~xml_text_owned);
        return true;
    }
    if (t.len == 0) {
        if (t.heap) free(t.p);
        return true;
    }
    size_t need = cur->text_len + t.len + 1;
    bool owned = cur->flags & xml_text_owned;
    // In-place text sits inside the input and cannot grow, so any append to it moves it to an
    // owned block of at least 64 bytes that at least doubles. Example: 10 in-place bytes plus 5
    // need 16, so 64 are allocated and the 10 are copied.
    if (!owned || cur->text_cap < need) {
        size_t ncap = need < 64 ? 64 : need;
        if (ncap < cur->text_cap * 2) ncap = cur->text_cap * 2;
        char* nb = static_cast<char*>(owned ? xml_realloc(d->budget, cur->text, ncap) : xml_alloc(d->budget, ncap));
        // On failure the element keeps its previous text and its ownership flag.
        if (!nb) {
            if (t.heap) free(t.p);
            set_no_memory(d, line);
            return false;
        }
        if (!owned) memcpy(nb, cur->text, cur->text_len);
        cur->text = nb;
        cur->text_cap = ncap;
        cur->flags |= xml_text_owned;
    }
    memcpy(cur->text + cur->text_len, t.p, t.len);
    cur->text_len += t.len;
    cur->text[cur->text_len] = '\0';
    if (t.heap) free(t.p);
    return true;
}

// ---- tree --------------------------------------------------------------------

void free_attributes(RequestDocument* d, RequestAttribute* list)
{
    // The shared empty list is not freed, nor are values that are the shared empty text or lie in
    // the input. The list ends at the null-name entry.
    if (list == no_attributes) return;
    for (RequestAttribute* a = list; a->name; ++a)
        if (a->value != empty_text && !in_input(d, a->value)) free(a->value);
    free(list);
}

// Does the same for a list still being built, which has no terminator and is walked by count.
void drop_attributes(RequestDocument* d, Vec<RequestAttribute>* attrs)
{
    for (size_t i = 0; i < attrs->count; ++i)
        if (attrs->items[i].value != empty_text && !in_input(d, attrs->items[i].value)) free(attrs->items[i].value);
    attrs->release();
}

void init_node(RequestNode* n, char* name, RequestNode* parent)
{
    // Zeroes every link, count and flag, then points text and attributes at the shared empties so
    // readers never see null.
    memset(n, 0, sizeof *n);
    n->name = name;
    n->attributes = no_attributes;
    n->text = empty_text;
    n->parent = parent;
}

bool open_element(RequestDocument* d, char* name, Vec<RequestAttribute>* attrs, int line)
{
    RequestAttribute* list = no_attributes;
    size_t count = attrs->count;
    // Adds the null terminator, then hands the array to the node and resets the Vec so the
    // caller's cleanup cannot free it. On failure every collected value is freed.
    if (count) {
        if (!attrs->push(d->budget, {nullptr, nullptr})) {
            drop_attributes(d, attrs);
            set_no_memory(d, line);
            return false;
        }
        list = attrs->items;
        *attrs = Vec<RequestAttribute>{};
    }
    RequestNode* cur = d->current;
    // The first start tag names the document node itself, which is embedded in the record and is
    // already current.
    if (!cur->name) {
        cur->name = name;
        cur->attributes = list;
        cur->attribute_count = count;
        return true;
    }
    auto* n = static_cast<RequestNode*>(xml_alloc(d->budget, sizeof(RequestNode)));
    if (!n) {
        free_attributes(d, list);
        set_no_memory(d, line);
        return false;
    }
    init_node(n, name, cur);
    n->attributes = list;
    n->attribute_count = count;
    // Records where the child sits in the parent's text so far: in "<a>xy<b/>z</a>", b gets offset
    // 2.
    n->offset = cur->text_len;

    // sibling chains the first child of each distinct name, next chains the later children with
    // that name, and last_same on the first one makes appends constant time. Example: children b,
    // c, b give child b1, b1.sibling c and b1.next b2.
    RequestNode* first = cur->child;
    while (first && strcmp(first->name, name) != 0) first = first->sibling;
    if (first) {
        first->last_same->next = n;
        first->last_same = n;
    } else {
        n->last_same = n;
        if (cur->last_first) cur->last_first->sibling = n;
        cur->last_first = n;
    }
    // ordered chains all children in document order, with last_child as its tail; xml_free walks
    // this chain.
    if (cur->last_child) cur->last_child->ordered = n;
    else cur->child = n;
    cur->last_child = n;
    // The new element receives the following content until its end tag.
    d->current = n;
    return true;
}

// ---- document type -----------------------------------------------------------

void free_entity(const Entity& e)
{
    // Frees only the strings this document allocated; predefined and in-place strings are left
    // alone.
    if (e.name_owned) free(const_cast<char*>(e.name));
    if (e.value_owned) free(const_cast<char*>(e.value));
}

// Whether value reaches the entity called name (with ";") through references,
// looked up as decoding would. Each table entry is visited once, so nesting
// cannot make the check itself explode.
Status refers_back(RequestDocument* d, const Vec<Entity>& table, const char* name, size_t name_len, const char* value,
                   size_t value_len, bool* circular)
{
    *circular = false;
    char* seen = static_cast<char*>(xml_alloc(d->budget, table.count + 1));
    size_t* todo = static_cast<size_t*>(xml_alloc(d->budget, (table.count + 1) * sizeof(size_t)));
    if (!seen || !todo) {
        free(seen);
        free(todo);
        return Status::no_memory;
    }
    memset(seen, 0, table.count + 1);
    size_t ntodo = 0;
    const char* v = value;
    size_t vn = value_len;
    for (;;) {
        // Only '&' references are followed. A reference to name itself means the new entity would
        // expand into itself.
        for (size_t i = 0; i < vn && !*circular; ++i) {
            if (v[i] != '&') continue;
            const char* ref = v + i + 1;
            size_t avail = vn - i - 1;
            if (name_len <= avail && memcmp(ref, name, name_len) == 0) {
                *circular = true;
                break;
            }
            const Entity* e;
            // Lookups follow decoding's first-match rule and draw on the same document budget.
            if (!find_entity(d, table, ref, avail, &e)) {
                free(seen);
                free(todo);
                return Status::too_large;
            }
            if (!e) continue;
            size_t k = static_cast<size_t>(e - table.items);
            if (!seen[k]) {
                seen[k] = 1;
                todo[ntodo++] = k;
            }
        }
        // Stops at the first cycle, or once every reachable entry has been scanned. Example: with
        // a; = "&b;" declared, declaring b; = "&a;" queues a; and then finds "&b;" in its value.
        if (*circular || ntodo == 0) break;
        const Entity& next = table.items[todo[--ntodo]];
        v = next.value;
        vn = next.value_len;
    }
    free(seen);
    free(todo);
    return Status::ok;
}

// "<!ENTITY" at p; returns where scanning of the subset goes on.
char* entity_decl(RequestDocument* d, char* p, char* b, int line, Vec<Entity>* params, bool* stop)
{
    // Skips the 8 bytes of "<!ENTITY".
    char* x = p + 8;
    while (x < b && is_ws(*x)) ++x;
    // A '%' before the name marks a parameter entity.
    bool param = x < b && *x == '%';
    while (x < b && (is_ws(*x) || *x == '%')) ++x;
    char* name = x;
    while (x < b && !is_ws(*x)) ++x;
    size_t name_len = static_cast<size_t>(x - name);
    while (x < b && is_ws(*x)) ++x;
    if (x >= b || (*x != '"' && *x != '\'')) {  // external entity: not fetched
        char* gt = static_cast<char*>(memchr(x, '>', static_cast<size_t>(b - x)));
        // Without a '>', the rest of the subset is given up.
        if (!gt) {
            *stop = true;
            return b;
        }
        return gt + 1;
    }
    char quote = *x;
    char* v = x + 1;
    // An unclosed quote runs the value to the end of the subset, and scanning stops after this
    // declaration.
    char* close = static_cast<char*>(memchr(v, quote, static_cast<size_t>(b - v)));
    char* vend = close ? close : b;

    // References are matched with their ';', so the name is copied with one added: "foo" becomes
    // "foo;", length 4.
    char* full = static_cast<char*>(xml_alloc(d->budget, name_len + 2));
    if (!full) {
        set_no_memory(d, line);
        *stop = true;
        return b;
    }
    memcpy(full, name, name_len);
    full[name_len] = ';';
    full[name_len + 1] = '\0';

    Text t;
    // Decoded in '%' mode, so character and parameter references expand now and general ones at
    // use. The closing quote becomes the NUL.
    if (!report(d, decode(d, v, static_cast<size_t>(vend - v), '%', *params, &t), line)) {
        free(full);
        *stop = true;
        return b;
    }
    // A value decoded in place lives in the input and is marked unowned.
    Entity e{full, name_len + 1, t.p, t.len, true, t.heap};
    // Parameter entities go to the table local to this subset; general ones persist for the rest
    // of the document.
    Vec<Entity>& table = param ? *params : d->entities;
    bool circular;
    Status st = refers_back(d, table, full, name_len + 1, t.p, t.len, &circular);
    // A name declared twice is still appended, but lookups take the earliest entry, so the first
    // value wins. Any failure frees the entity and stops the subset.
    if (st != Status::ok || circular || !table.push(d->budget, e)) {
        if (st == Status::ok && circular) set_error(d, line, "circular entity declaration &%s", full);
        else if (st == Status::too_large) report(d, st, line);
        else set_no_memory(d, line);
        free_entity(e);
        *stop = true;
        return b;
    }
    if (!close) *stop = true;
    return close ? close + 1 : b;
}

// Groups declarations by element name with a linear search. The pointer into attlists stays valid
// because only the inner Vec grows afterwards. On failure the caller still owns decl.def.
bool record_attdecl(RequestDocument* d, char* element, const AttDecl& decl)
{
    AttList* list = nullptr;
    for (size_t i = 0; i < d->attlists.count && !list; ++i)
        if (strcmp(d->attlists.items[i].element, element) == 0) list = &d->attlists.items[i];
    if (!list) {
        if (!d->attlists.push(d->budget, AttList{element, {}})) return false;
        list = &d->attlists.items[d->attlists.count - 1];
    }
    return list->decls.push(d->budget, decl);
}

// "<!ATTLIST" at p; returns where scanning of the subset goes on.
char* attlist_decl(RequestDocument* d, char* p, char* b, int line, bool* stop)
{
    // Skips the 9 bytes of "<!ATTLIST".
    char* x = p + 9;
    while (x < b && is_ws(*x)) ++x;
    if (x >= b) {
        set_error(d, line, "unclosed <!ATTLIST");
        *stop = true;
        return b;
    }
    char* element = x;
    while (x < b && !is_ws(*x) && *x != '>') ++x;
    // With no attribute definitions, the caller resumes at the '>' or at the subset end.
    if (x >= b || *x == '>') return x;  // declares nothing
    // Terminates the element name so it can be compared with tag names.
    cut(d, x++);
    for (;;) {
        while (x < b && is_ws(*x)) ++x;
        if (x >= b || *x == '>') return x;
        char* attr = x;
        while (x < b && !is_ws(*x)) ++x;
        if (x >= b) {
            set_error(d, line, "malformed <!ATTLIST");
            return x;
        }
        cut(d, x++);
        while (x < b && is_ws(*x)) ++x;
        // CDATA values keep their inner spacing (' ' mode); every other type, enumerations
        // included, uses '*' and collapses it.
        char kind = starts(x, b, "CDATA") ? ' ' : '*';
        // NOTATION comes before a parenthesized list, which the next step skips.
        if (starts(x, b, "NOTATION")) {
            x += 8;
            while (x < b && is_ws(*x)) ++x;
        }
        // Enumerated types are skipped up to ')'; the loop below then skips that ')' and any
        // spaces.
        if (x < b && *x == '(') {
            char* rp = static_cast<char*>(memchr(x, ')', static_cast<size_t>(b - x)));
            if (!rp) {
                set_error(d, line, "malformed <!ATTLIST");
                return x;
            }
            x = rp;
        } else {
            while (x < b && !is_ws(*x)) ++x;
        }
        while (x < b && (is_ws(*x) || *x == ')')) ++x;
        // #FIXED is followed by the quoted default, handled below.
        if (starts(x, b, "#FIXED")) {
            x += 6;
            while (x < b && is_ws(*x)) ++x;
        }
        AttDecl decl{attr, nullptr, false, kind};
        // #REQUIRED or #IMPLIED gives no default. A non-CDATA type is still recorded, with def
        // null, so its values get '*' normalization.
        if (x < b && *x == '#') {
            while (x < b && !is_ws(*x) && *x != '>') ++x;
            if (kind == ' ') continue;  // CDATA without a default changes nothing
        } else if (x < b && (*x == '"' || *x == '\'')) {
            char* v = x + 1;
            char* close = static_cast<char*>(memchr(v, *x, static_cast<size_t>(b - v)));
            if (!close) {
                set_error(d, line, "malformed <!ATTLIST");
                return x;
            }
            Text t;
            // Decoded in the attribute's mode with the general entities declared so far; a failure
            // stops the subset.
            if (!report(d, decode(d, v, static_cast<size_t>(close - v), kind, d->entities, &t), line)) {
                *stop = true;
                return b;
            }
            decl.def = t.p;
            decl.def_owned = t.heap;
            x = close + 1;
        } else {
            set_error(d, line, "malformed <!ATTLIST");
            return x;
        }
        if (!record_attdecl(d, element, decl)) {
            if (decl.def_owned) free(decl.def);
            set_no_memory(d, line);
            *stop = true;
            return b;
        }
    }
}

// Processing instruction body [a, b); b is cut.
bool record_proc(RequestDocument* d, char* a, char* b, int line)
{
    *b = '\0';  // the "?" of "?>"
    char* target = a;
    char* x = a;
    while (x < b && !is_ws(*x)) ++x;
    if (x < b) {
        cut(d, x++);
        while (x < b && is_ws(*x)) ++x;
    }
    char* content = x;
    // The XML declaration is not recorded; only its standalone pseudo-attribute is read.
    // standalone='yes' sets the flag, and any other value leaves it.
    if (strcmp(target, "xml") == 0) {
        char* sa = find(content, b, "standalone");
        if (sa) {
            char* y = sa + 10;
            while (y < b && (is_ws(*y) || *y == '=' || *y == '"' || *y == '\'')) ++y;
            if (starts(y, b, "yes")) d->standalone = true;
        }
        return true;
    }
    // One entry per distinct target; later occurrences append to its contents.
    ProcInst* pi = nullptr;
    for (size_t i = 0; i < d->procs.count && !pi; ++i)
        if (strcmp(d->procs.items[i].target, target) == 0) pi = &d->procs.items[i];
    if (!pi) {
        if (!d->procs.push(d->budget, ProcInst{target, {}, {}})) {
            set_no_memory(d, line);
            return false;
        }
        pi = &d->procs.items[d->procs.count - 1];
    }
    // The document node has a name once the document element's start tag has been read.
    if (!pi->contents.push(d->budget, content) || !pi->where.push(d->budget, d->node.name ? '>' : '<')) {
        set_no_memory(d, line);
        return false;
    }
    return true;
}

// Internal subset [a, b). Returns false when it left an error.
bool internal_subset(RequestDocument* d, char* a, char* b)
{
    if (b < d->end) *b = '\0';  // the "]"; lets texts that run to the end stop there
    // Parameter entities live only for this subset and are freed at its end.
    Vec<Entity> params{};
    bool stop = false;
    char* p = a;
    while (!stop && p < b) {
        while (p < b && *p != '<' && *p != '%') ++p;
        if (p >= b) break;
        int line = line_at(d, p);
        if (starts(p, b, "<!ENTITY")) {
            p = entity_decl(d, p, b, line, &params, &stop);
        } else if (starts(p, b, "<!--")) {
            // An unclosed comment ends the subset scan.
            char* e = find(p + 4, b, "-->");
            if (!e) break;
            p = e + 3;
        } else if (starts(p, b, "<!ATTLIST")) {
            p = attlist_decl(d, p, b, line, &stop);
        } else if (starts(p, b, "<?")) {
            // Processing instructions here are recorded like those in the content.
            char* e = find(p + 2, b, "?>");
            if (!e) break;
            if (!record_proc(d, p + 2, e, line)) break;
            p = e + 2;
        } else if (*p == '<') {
            char* e = static_cast<char*>(memchr(p, '>', static_cast<size_t>(b - p)));
            if (!e) break;
            p = e + 1;
        } else {
            // A parameter-entity reference may declare anything; only a
            // standalone document may go on without reading it.
            if (!d->standalone) break;
            // In a standalone document only the '%' is skipped, and scanning goes on.
            ++p;
        }
    }
    for (size_t i = 0; i < params.count; ++i) free_entity(params.items[i]);
    params.release();
    // Success means no step set an error message, including steps that did not stop the scan.
    return d->error[0] == '\0';
}

// ---- markup --------------------------------------------------------------------

bool closes_at(RequestDocument* d, char* p) { return (p < d->end && *p == '>') || (p == d->end && d->end_char == '>'); }

// Clamps to end when the '>' was the final byte, so the parse loop sees that it has reached the
// end.
char* after(RequestDocument* d, char* gt) { return gt < d->end ? gt + 1 : d->end; }

bool start_tag(RequestDocument* d, char* q, int line, char** next)
{
    char* end = d->end;
    // current is null once the document element has closed, so a second top-level element is
    // rejected here.
    if (!d->current) {
        set_error(d, line, "markup outside of root element");
        return false;
    }
    // The name runs to whitespace, '/' or '>'; each whitespace byte after it is cut, which
    // terminates the name.
    char* name = q;
    char* p = q;
    while (p < end && !is_ws(*p) && *p != '/' && *p != '>') ++p;
    while (p < end && is_space(*p)) cut(d, p++);

    // ATTLIST declarations are looked up only when attributes follow, and by then the name is
    // terminated.
    const AttList* decls = nullptr;
    if (p < end && *p != '/' && *p != '>')
        for (size_t i = 0; i < d->attlists.count && !decls; ++i)
            if (strcmp(d->attlists.items[i].element, name) == 0) decls = &d->attlists.items[i];

    Vec<RequestAttribute> attrs{};
    while (p < end && *p != '/' && *p != '>') {
        char* attr = p;
        while (p < end && !is_ws(*p) && *p != '=' && *p != '/' && *p != '>') ++p;
        // An attribute without a quoted value gets the shared empty text: in "<a b c='1'>", b is
        // empty.
        char* value = empty_text;
        // Cutting after the name and skipping spaces and '=' accepts "b = 'x'" as well as "b='x'".
        if (p < end && (*p == '=' || is_ws(*p))) {
            cut(d, p++);
            while (p < end && (is_ws(*p) || *p == '=')) ++p;
            if (p < end && (*p == '"' || *p == '\'')) {
                char quote = *p;
                char* v = p + 1;
                char* close = static_cast<char*>(memchr(v, quote, static_cast<size_t>(end - v)));
                if (!close) {
                    drop_attributes(d, &attrs);
                    set_error(d, line, "missing %c", quote);
                    return false;
                }
                // Uses the declared type's mode for this element and attribute, or CDATA when
                // undeclared.
                char kind = ' ';
                if (decls)
                    for (size_t i = 0; i < decls->decls.count; ++i)
                        if (strcmp(decls->decls.items[i].attr, attr) == 0) {
                            kind = decls->decls.items[i].kind;
                            break;
                        }
                Text t;
                // The in-place decode turns the closing quote into the value's NUL.
                if (!report(d, decode(d, v, static_cast<size_t>(close - v), kind, d->entities, &t), line)) {
                    drop_attributes(d, &attrs);
                    return false;
                }
                value = t.p;
                p = close + 1;
            }
        }
        // On failure this value and every collected one are freed.
        if (!attrs.push(d->budget, {attr, value})) {
            if (value != empty_text && !in_input(d, value)) free(value);
            drop_attributes(d, &attrs);
            set_no_memory(d, line);
            return false;
        }
        while (p < end && is_space(*p)) ++p;
    }

    // Self-closing tag: the '/' is cut, and the element is opened and at once closed by restoring
    // current.
    if (p < end && *p == '/') {
        cut(d, p++);
        if (!closes_at(d, p)) {
            drop_attributes(d, &attrs);
            set_error(d, line, "missing >");
            return false;
        }
        if (!open_element(d, name, &attrs, line)) return false;
        d->current = d->current->parent;
        *next = after(d, p);
        return true;
    }
    if (!closes_at(d, p)) {
        drop_attributes(d, &attrs);
        set_error(d, line, "missing >");
        return false;
    }
    // The '>' becomes the NUL unless it was the final byte, which is already replaced.
    if (p < end) cut(d, p);
    if (!open_element(d, name, &attrs, line)) return false;
    *next = after(d, p);
    return true;
}

bool end_tag(RequestDocument* d, char* q, int line, char** next)
{
    char* end = d->end;
    char* name = q + 1;
    char* p = name;
    while (p < end && !is_ws(*p) && *p != '>') ++p;
    // The name may reach the end only when the final byte was '>'.
    if (p == end && d->end_char != '>') {
        set_error(d, line, "missing >");
        return false;
    }
    // Whitespace between the name and the '>'.
    bool spaced = p < end && *p != '>';
    if (p < end) cut(d, p);
    RequestNode* cur = d->current;
    // Must match the innermost open element exactly: "<a><b></a>" reports "unexpected closing tag
    // </a>".
    if (!cur || !cur->name || strcmp(cur->name, name) != 0) {
        set_error(d, line, "unexpected closing tag </%s>", name);
        return false;
    }
    if (spaced) {
        ++p;
        while (p < end && is_ws(*p)) ++p;
        if (!closes_at(d, p)) {
            set_error(d, line, "missing >");
            return false;
        }
    }
    // Closing the document element leaves current null.
    d->current = cur->parent;
    *next = after(d, p);
    return true;
}

// One construct at lt (the "<", possibly already cut); *next is set to the
// first byte after it.
bool markup(RequestDocument* d, char* lt, char** next)
{
    char* end = d->end;
    char* q = lt + 1;
    int line = line_at(d, lt);
    // c is 0 when the '<' is the last byte.
    unsigned char c = q < end ? static_cast<unsigned char>(*q) : 0;

    // A name starts with a letter, '_', ':' or any byte of 0x80 or above.
    if (q < end && (is_alpha(c) || c == '_' || c == ':' || c >= 0x80)) return start_tag(d, q, line, next);
    if (q < end && c == '/') return end_tag(d, q, line, next);

    if (starts(q, end, "!--")) {
        // The first "--" must be followed by '>', so "<!-- a -- b -->" is reported as unclosed.
        char* p = find(q + 3, end, "--");
        if (!p || !closes_at(d, p + 2)) {
            set_error(d, line, "unclosed <!--");
            return false;
        }
        *next = after(d, p + 2);
        return true;
    }
    if (starts(q, end, "![CDATA[")) {
        char* text = q + 8;
        char* p = find(text, end, "]]>");
        if (!p) {
            set_error(d, line, "unclosed <![CDATA[");
            return false;
        }
        // CDATA content only has its line ends normalized; the first ']' of "]]>" becomes its NUL.
        if (!add_text(d, text, static_cast<size_t>(p - text), 'c')) return false;
        *next = p + 3;
        return true;
    }
    if (starts(q, end, "!DOCTYPE")) {
        // The DOCTYPE runs to '[' for an internal subset, or to '>' when there is none. Running
        // out of text is accepted only when the final byte was '>'.
        char* p = q + 8;
        while (p < end && *p != '[' && *p != '>') ++p;
        if (p == end) {
            if (d->end_char != '>') {
                set_error(d, line, "unclosed <!DOCTYPE");
                return false;
            }
            *next = end;
            return true;
        }
        if (*p == '>') {
            *next = p + 1;
            return true;
        }
        char* subset = p + 1;
        char* close = nullptr;
        char* resume = end;
        // The subset ends at the first ']' that is followed, after optional whitespace, by the
        // closing '>'.
        for (char* x = subset; x < end && !close; ++x) {
            if (*x != ']') continue;
            char* y = x + 1;
            while (y < end && is_ws(*y)) ++y;
            if (closes_at(d, y)) {
                close = x;
                resume = after(d, y);
            }
        }
        // An unterminated subset is taken to the end only when the final byte was '>'.
        if (!close) {
            if (d->end_char != '>') {
                set_error(d, line, "unclosed <!DOCTYPE");
                return false;
            }
            close = end;
        }
        if (!internal_subset(d, subset, close)) return false;
        *next = resume;
        return true;
    }
    if (q < end && c == '?') {
        // The instruction ends at the first '?' followed by '>', or by the end when the final byte
        // was '>'.
        char* close = nullptr;
        for (char* x = q + 1; x < end && !close;) {
            char* m = static_cast<char*>(memchr(x, '?', static_cast<size_t>(end - x)));
            if (!m) break;
            if (closes_at(d, m + 1)) close = m;
            x = m + 1;
        }
        if (!close) {
            set_error(d, line, "unclosed <?");
            return false;
        }
        if (!record_proc(d, q + 1, close, line)) return false;
        *next = after(d, close + 1);
        return true;
    }
    // Anything else, such as "<!ELEMENT" or "< a", is an error.
    set_error(d, line, "unexpected <");
    return false;
}

void parse(RequestDocument* d)
{
    char* end = d->end;
    // Text before the first '<' is never added.
    char* lt = static_cast<char*>(memchr(d->start, '<', static_cast<size_t>(end - d->start)));
    if (!lt) {
        set_error(d, line_at(d, end), "root tag missing");
        return;
    }
    for (;;) {
        char* next = nullptr;
        // add_text below writes a NUL over the '<' at lt, which is why markup does not read *lt.
        if (!markup(d, lt, &next)) return;
        // after() returns end when the construct closed on the final byte.
        if (next >= end) break;
        lt = static_cast<char*>(memchr(next, '<', static_cast<size_t>(end - next)));
        if (!lt) break;  // trailing data after the last markup is dropped
        // The text between two constructs goes to the current element.
        if (!add_text(d, next, static_cast<size_t>(lt - next), '&')) return;
    }
    // A null current means the document element closed, so the parse succeeded.
    if (!d->current) return;
    // Otherwise either no element was opened, or the innermost unclosed element is named.
    if (!d->current->name) set_error(d, line_at(d, end), "root tag missing");
    else set_error(d, line_at(d, end), "unclosed tag <%s>", d->current->name);
}

// The answer when even the document record cannot be allocated: shared, and read-only like the
// empty text and attribute list it points to.
constexpr RequestDocument make_out_of_memory()
{
    // Built at compile time so the object is constant-initialized. With no parent, xml_error finds
    // its message, and xml_free recognizes it by address.
    RequestDocument x{};
    x.node.attributes = no_attributes;
    x.node.text = empty_text;
    constexpr char message[] = "[error near line 1]: out of memory";
    // sizeof includes the NUL, which is copied as well.
    for (size_t i = 0; i < sizeof message; ++i) x.error[i] = message[i];
    return x;
}
constexpr RequestDocument out_of_memory = make_out_of_memory();

// The const_cast only fits the return type; the object itself stays const.
RequestDocument* out_of_memory_document() { return const_cast<RequestDocument*>(&out_of_memory); }

}  // namespace

// -1 means no allocation limit.
RequestNode* xml_parse(char* s, size_t len) { return xml_parse_with_budget(s, len, -1); }

RequestNode* xml_parse_with_budget(char* s, size_t len, long budget)
{
    // The record's own allocation counts against the budget. Budget 0 returns the shared
    // out-of-memory document. Budget 2 fails on the fifth predefined entity, whose push grows the
    // table from 4 to 8.
    AllocationBudget allocations{budget};
    auto* d = static_cast<RequestDocument*>(xml_alloc(allocations, sizeof(RequestDocument)));
    if (!d) return &out_of_memory_document()->node;
    memset(static_cast<void*>(d), 0, sizeof *d);
    // Copied after the record's allocation was counted on the local copy, so later allocations
    // draw on what is left.
    d->budget = allocations;
    init_node(&d->node, nullptr, nullptr);
    d->current = &d->node;
    d->line_no = 1;
    // A null buffer is treated as empty and reported as a missing root.
    if (!s) len = 0;
    d->input = d->start = d->end = s;
    d->line_pos = s;

    // Copied first, so lookups find them before any declared entity with the same name.
    for (const Entity& e : predefined)
        if (!d->entities.push(d->budget, e)) {
            set_no_memory(d, 1);
            return &d->node;
        }

    // The text ends at the first NUL, as for any C string.
    size_t n = len ? strnlen(s, len) : 0;
    // Even here the returned node belongs to an allocated document and needs xml_free.
    if (n == 0) {
        set_error(d, 1, "root tag missing");
        return &d->node;
    }
    // The last byte is saved in end_char and replaced by the NUL, so every scan stays within the
    // given length. Example: "<a/>" leaves "<a/" as work text, with end_char '>'.
    d->end = s + n - 1;
    d->end_char = *d->end;
    *d->end = '\0';
    parse(d);
    return &d->node;
}

RequestNode* xml_child(RequestNode* node, const char* name)
{
    // Only the first child of each name is on the sibling chain; later children with that name
    // follow via next.
    if (!node || !name) return nullptr;
    for (RequestNode* c = node->child; c; c = c->sibling)
        if (strcmp(c->name, name) == 0) return c;
    return nullptr;
}

const char* xml_error(RequestNode* node)
{
    // For any node of a tree, returns that document's message, which is empty on success.
    if (!node) return "";
    return document_of(node)->error;
}

void xml_free(RequestNode* root)
{
    // Only a root frees anything; an inner node returns at once.
    if (!root || root->parent) return;
    auto* d = reinterpret_cast<RequestDocument*>(root);
    // The shared out-of-memory document is never freed.
    if (d == out_of_memory_document()) return;

    // Iterative, so a deeply nested body cannot exhaust the stack.
    RequestNode* n = root->child;
    // Post-order without recursion. A node's child link is cleared before descending, so on return
    // the parent has no children left and is freed. After each node, the walk moves to its next
    // sibling in document order or up to its parent.
    while (n) {
        if (n->child) {
            RequestNode* c = n->child;
            n->child = nullptr;
            n = c;
            continue;
        }
        RequestNode* up = n->ordered ? n->ordered : n->parent;
        if (n->flags & xml_text_owned) free(n->text);
        free_attributes(d, n->attributes);
        free(n);
        // The root is embedded in the record and is released last, together with it.
        n = up == root ? nullptr : up;
    }
    if (root->flags & xml_text_owned) free(root->text);
    free_attributes(d, root->attributes);

    // Releases the entity strings, the ATTLIST defaults and the processing-instruction arrays; the
    // strings those arrays point to live in the input.
    for (size_t i = 0; i < d->entities.count; ++i) free_entity(d->entities.items[i]);
    d->entities.release();
    for (size_t i = 0; i < d->attlists.count; ++i) {
        AttList& l = d->attlists.items[i];
        for (size_t j = 0; j < l.decls.count; ++j)
            if (l.decls.items[j].def_owned) free(l.decls.items[j].def);
        l.decls.release();
    }
    d->attlists.release();
    for (size_t i = 0; i < d->procs.count; ++i) {
        d->procs.items[i].contents.release();
        d->procs.items[i].where.release();
    }
    d->procs.release();
    // Frees the record together with the embedded root node.
    free(d);
}
