/*
 * Implements Reply's escaping, template filling and sending. fill() walks the template and hands
 * each argument to escaped(), append() or appendf(), and escaped() picks XML or JSON escaping from
 * the kind given at construction. Every write stays within the buffer's bound and keeps a
 * terminating NUL.
 */
#include "core/reply.h"

#include <cstring>

#include "platform/helpers.h"

namespace {

// The JSON form of one byte inside a string, or empty when it stands for itself.
std::string_view json_escape(unsigned char c, char (&scratch)[8]) {
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\b': return "\\b";
    case '\f': return "\\f";
    default: break;
    }
    if (c >= 0x20) return {};
    std::snprintf(scratch, sizeof scratch, "\\u%04x", c);
    return scratch;
}

} // namespace

Reply& Reply::escaped(std::string_view value) {
    if (escape_ == Escape::xml) {
        len_ += xml_escape(buf_.data() + len_, buf_.size() - len_, value.data(), value.size());
        return *this;
    }
    char scratch[8];
    for (char c : value) {
        std::string_view rep = json_escape(static_cast<unsigned char>(c), scratch);
        if (rep.empty()) rep = std::string_view(&c, 1);
        // The check keeps room for the terminating NUL. The loop stops at the first byte whose
        // form does not fit, so no later, shorter byte is appended after a gap.
        if (len_ + rep.size() > buf_.size() - 1) break;  // an escape is never cut in half
        append(rep);
    }
    return *this;
}

Reply& Reply::fill(const char* tmpl, std::initializer_list<FillArg> args) {
    const FillArg* arg = args.begin();
    const char* p = tmpl;
    while (*p) {
        const char* mark = std::strchr(p, '%');
        if (!mark) {
            append(p);
            break;
        }
        append(std::string_view(p, static_cast<size_t>(mark - p)));
        char conversion = mark[1];
        // The argument's kind, not the letter, decides how it is written, so a number under %s
        // still prints as a number. A % followed by anything else, or with no argument left, is
        // copied as a literal "%" and scanning resumes right after it.
        if ((conversion == 's' || conversion == 'd') && arg != args.end()) {
            switch (arg->kind()) {
            case FillArg::Kind::value: escaped(arg->text()); break;
            case FillArg::Kind::raw: append(arg->text()); break;
            case FillArg::Kind::number: appendf("%d", arg->number()); break;
            }
            ++arg;
            p = mark + 2;
        } else {
            append("%");
            p = mark + 1;
        }
    }
    return *this;
}

void Reply::send(int fd) const { write_all(fd, buf_.data(), len_); }

void Reply::send_once(int fd) const { ::send_once(fd, buf_.data(), len_); }
