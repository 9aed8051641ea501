// The accounts services: `login` (opens a session for "root" or "admin" and answers its token),
// `passwd` (changes an account's password) and `superauth` (checks the super-administrator).
// Passwords travel as hexadecimal text and are stored as plain text in the system package.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/request_form.h"
#include "core/router.h"
#include "core/service_kit.h"
#include "core/startup.h"
#include "platform/config_store.h"
#include "platform/helpers.h"
#include "services/base/base.h"

namespace {

const SubPath kLoginPaths[] = {{nullptr, nullptr, login_request, Match::none}};
const SubPath kPasswdPaths[] = {{nullptr, nullptr, passwd_request, Match::none}};
// The GET side exists in the router's table but answers nothing, whatever its sub-path.
const SubPath kSuperauthPaths[] = {
    {nullptr, superauth_read, nullptr, Match::any},
    {nullptr, nullptr, superauth_request, Match::none},
};
const ServiceTable kLogin{kLoginPaths};
const ServiceTable kPasswd{kPasswdPaths};
const ServiceTable kSuperauth{kSuperauthPaths};

constexpr const char* kSuperName = "system.@system[0].super_name";
constexpr const char* kSuperPasswd = "system.@system[0].super_passwd";
constexpr size_t kNameBuffer = kMaxText + 2;  // a stored name cut here never equals a request's

// A zeroed buffer one byte wider than the longest password: a stored password longer than that
// is read cut to kMaxPassword + 1 characters and so never equals a decoded one.
struct Secret {
    char text[kMaxPassword + 2] = {};
};

// Equal buffers, looking at every byte of both whatever they hold: for zero-padded texts the time
// taken tells nothing about where they differ or how long either is.
bool same_bytes(const char* a, const char* b, size_t size) {
    unsigned char diff = 0;
    for (size_t i = 0; i < size; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool same_secret(const Secret& a, const Secret& b) { return same_bytes(a.text, b.text, sizeof a.text); }

Secret stored_secret(const Device& dev, const char* key) {
    Secret s;
    config_get(dev, key, s.text, static_cast<int>(sizeof s.text));
    return s;
}

// The request's password decoded; empty, with *ok false, when decode_password refuses its text
// (password_matches then matches nothing, an empty stored password included).
Secret request_secret(const char* hex, bool* ok) {
    Secret s;
    *ok = decode_password(hex, s.text, sizeof s.text);
    if (!*ok) std::memset(s.text, 0, sizeof s.text);
    return s;
}

bool password_matches(const Device& dev, const char* key, const char* hex) {
    bool decoded;
    Secret given = request_secret(hex, &decoded);
    bool same = same_secret(given, stored_secret(dev, key));
    return decoded && same;
}

const Account* find_account(const char* name) {
    for (const Account& a : kAccounts)
        if (std::strcmp(a.name, name) == 0) return &a;
    return nullptr;
}

// 16 lower-case hexadecimal digits from 8 bytes of the device's random source; false when the
// source gives fewer.
bool make_token(const Device& dev, char (&token)[kTokenSize + 1]) {
    unsigned char bytes[kTokenSize / 2];
    int fd = ::open(dev.path("/dev/urandom").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < sizeof bytes) return false;
    for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(token + 2 * i, 3, "%02x", bytes[i]);
    return true;
}

} // namespace

const Account kAccounts[2] = {
    {"root", "system.@system[0].root_passwd", 0},
    {"admin", "system.@system[0].passwd", 32},
};

int login_post(Agent& a, int fd, char* body, int len, char* sub) { return serve_post(kLogin, a, fd, body, len, sub); }
int passwd_post(Agent& a, int fd, char* body, int len, char* sub) { return serve_post(kPasswd, a, fd, body, len, sub); }
int superauth_get(Agent& a, int fd, char* sub, int len, char* param) {
    return serve_get(kSuperauth, a, fd, sub, len, param);
}
int superauth_post(Agent& a, int fd, char* body, int len, char* sub) {
    return serve_post(kSuperauth, a, fd, body, len, sub);
}

bool decode_password(const char* hex, char* out, size_t out_size) {
    size_t len = std::strlen(hex);
    if (len == 0 || len % 2 != 0 || len / 2 > kMaxPassword || len / 2 >= out_size) return false;
    for (size_t i = 0; i < len; ++i)
        if (hex_digit_value(hex[i]) < 0) return false;
    hex_to_bytes(hex, out, out_size);
    // Whole and storable: every byte a text byte (no NUL to cut it, no control character for
    // `uci` to refuse or a line feed to add a line to the package file).
    for (size_t i = 0; i < len / 2; ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

char session_rights_after(const Device& dev, const Account& account) {
    if (&account == &kAccounts[0]) return '1';
    char user[32] = {}, passwd[32] = {};
    config_get(dev, "system.@system[0].root_user_name", user, sizeof user);
    config_get(dev, kAccounts[0].key, passwd, sizeof passwd);
    return user[0] && passwd[0] ? '2' : '1';
}

void fill_session_area(unsigned char* area, const Account& account, const char* entry, int32_t when) {
    size_t n = std::strlen(entry);
    std::memcpy(area + account.offset, entry, n);
    area[account.offset + n] = '\0';
    std::memcpy(area + kSessionTimeOffset, &when, sizeof when);
}

int open_session(Request& req, const Account& account) {
    char token[kTokenSize + 1] = {};
    errno = 0;
    if (!make_token(req.agent.dev, token)) {
        // No token without the random source: a guessable one would be worse than none.
        int err = errno ? errno : EIO;
        return send_result(req.fd, 5, std::strerror(err));
    }
    char entry[kSessionEntrySize] = {};
    std::snprintf(entry, sizeof entry, "%s%s", account.name, token);
    req.agent.session_rights = session_rights_after(req.agent.dev, account);

    void* area = session_area_attach();
    fill_session_area(static_cast<unsigned char*>(area), account, entry, static_cast<int32_t>(std::time(nullptr)));
    send_result(req.fd, kOk, entry);
    session_area_detach(area);
    return 1;
}

int login_request(Request& req) {
    RequestForm f(req);
    Text name = f.optional(f.root(), "USER_NAME");
    Text passwd = f.optional(f.root(), "PASSWD");
    f.expect(!name.empty() && !passwd.empty(), "Need name and passwd");
    if (!f.valid()) return f.result();
    const Account* account = find_account(name);
    if (!f.expect(account != nullptr, "Invalid name", 5)) return f.result();
    if (!f.expect(password_matches(req.agent.dev, account->key, passwd), "Invalid passwd", 5)) return f.result();
    return open_session(req, *account);
}

int passwd_request(Request& req) {
    const Device& dev = req.agent.dev;
    RequestForm f(req);
    Text name = f.optional(f.root(), "USER_NAME");
    Text old_passwd = f.optional(f.root(), "OLD_PASSWD");
    Text new_passwd = f.optional(f.root(), "PASSWD");  // NEW_NAME is accepted and ignored
    f.expect(!name.empty() && !old_passwd.empty() && !new_passwd.empty(), "Need name oldpasswd and new passwd");
    if (!f.valid()) return f.result();
    const Account* account = find_account(name);
    if (!f.expect(account != nullptr, "Invalid name", 5)) return f.result();
    if (!f.expect(password_matches(dev, account->key, old_passwd), "Invalid passwd", 5)) return f.result();
    Secret password;
    if (!f.expect(decode_password(new_passwd, password.text, sizeof password.text), "FORMAT ERROR"))
        return f.result();
    config_set_secret(dev, account->key, password.text);
    dev.run("/sbin/uci commit system");
    return 0;
}

int superauth_request(Request& req) {
    const Device& dev = req.agent.dev;
    RequestForm f(req);
    Text name = f.optional(f.root(), "SUPER_NAME");
    Text passwd = f.optional(f.root(), "SUPER_PASSWD");
    f.expect(!name.empty() && !passwd.empty(), "Need name and passwd");
    if (!f.valid()) return f.result();
    char stored[kNameBuffer] = {}, given[kNameBuffer] = {};
    config_get(dev, kSuperName, stored, sizeof stored);
    std::snprintf(given, sizeof given, "%s", name.c_str());
    // An empty stored name names no one.
    if (!f.expect(same_bytes(stored, given, sizeof stored) && stored[0], "Invalid name", 5)) return f.result();
    if (!f.expect(password_matches(dev, kSuperPasswd, passwd), "Invalid passwd", 5)) return f.result();
    return 0;
}

int superauth_read(Request&) { return 0; }
