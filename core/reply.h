// Bounded reply builder. A document "built in N bytes" holds at most N - 1 bytes: appends past
// that are cut, exactly as successive bounded prints into a fixed buffer would cut them.
#pragma once
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

class Reply {
public:
    explicit Reply(size_t capacity) : buf_(capacity ? capacity : 1, '\0') {}

    // printf-style append; output beyond the bound is cut.
    __attribute__((format(printf, 2, 3))) Reply& appendf(const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf_.data() + len_, buf_.size() - len_, fmt, ap);
        va_end(ap);
        if (n > 0) len_ = std::min(buf_.size() - 1, len_ + static_cast<size_t>(n));
        return *this;
    }
    Reply& append(std::string_view s) {
        size_t n = std::min(s.size(), buf_.size() - 1 - len_);
        s.copy(buf_.data() + len_, n);
        len_ += n;
        buf_[len_] = '\0';
        return *this;
    }

    const char* data() const { return buf_.data(); }
    size_t size() const { return len_; }
    std::string_view view() const { return {buf_.data(), len_}; }
    bool full() const { return len_ + 1 == buf_.size(); }

    // Whole reply through write_all (retries while the socket is full).
    void send(int fd) const;
    // One plain write of the reply, result unchecked.
    void send_once(int fd) const;

private:
    std::vector<char> buf_;
    size_t len_ = 0;
};
