#include "core/reply.h"

#include <cstring>

#include "platform/helpers.h"

Reply& Reply::escaped(std::string_view value) {
    len_ += xml_escape(buf_.data() + len_, buf_.size() - len_, value.data(), value.size());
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
        char spec = mark[1];
        if ((spec == 's' || spec == 'd') && arg != args.end()) {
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
