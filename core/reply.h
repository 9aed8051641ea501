// Bounded reply builder. A document "built in N bytes" holds at most N - 1 bytes: appends past
// that are cut, exactly as successive bounded prints into a fixed buffer would cut them.
//
// Documents are filled from templates with fill(): every text argument is a value taken from the
// store, a tool or a file and is escaped where it enters the reply — for XML (a value without
// " & ' < > stays byte for byte), or as a JSON string's content for the JSON replies; fragments
// the agent built itself go in as Raw.
#pragma once
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The declaration every XML document of the agent starts with.
inline constexpr const char* kXmlDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// A piece of document the agent built itself (an element list), inserted as it is.
struct Raw {
    std::string_view text;
};

// One argument of Reply::fill: a value to escape, a Raw fragment, or a number.
class FillArg {
public:
    enum class Kind { value, raw, number };
    FillArg(const char* s) : kind_(Kind::value), text_(s ? s : "") {}
    FillArg(const std::string& s) : kind_(Kind::value), text_(s) {}
    FillArg(std::string_view s) : kind_(Kind::value), text_(s) {}
    FillArg(Raw r) : kind_(Kind::raw), text_(r.text) {}
    FillArg(int n) : kind_(Kind::number), number_(n) {}

    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    int number() const { return number_; }

private:
    Kind kind_;
    std::string_view text_;
    int number_ = 0;
};

enum class Escape { xml, json };

class Reply {
public:
    explicit Reply(size_t capacity, Escape escape = Escape::xml)
        : buf_(capacity ? capacity : 1, '\0'), escape_(escape) {}

    // printf-style append for text the agent itself formats; output beyond the bound is cut.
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
    // Appends a value escaped for the reply's kind (XML, or inside a JSON string).
    Reply& escaped(std::string_view value);

    // Appends tmpl with each "%s" replaced by the next argument (values escaped, Raw as it is)
    // and each "%d" by the next number. Nothing else in tmpl is special.
    Reply& fill(const char* tmpl, std::initializer_list<FillArg> args);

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
    Escape escape_;
};
