// The accounts services over a temp store: every refusal leaves the store and the session as they
// were; password changes store the decoded password whole, escaped, and never print it; the
// session area's layout and the rights character; logins through the real session area in a
// private IPC namespace (the host's segment with the same key is never touched).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/shm.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/startup.h"
#include "services/base/base.h"
#include "tests/support/handler_call.h"
#include "tests/support/store_fixture.h"

namespace {

// The root account uses root_user_name and root_passwd, the admin account uses passwd, and
// superauth uses super_name and super_passwd. The refusal test compares the committed store
// against this exact text.
const std::string kSystem =
    "config system\n\toption hostname 'AP3200'\n\toption root_user_name 'root'\n"
    "\toption root_passwd 'r00tpass'\n\toption passwd 'admin'\n"
    "\toption super_name 'superadmin'\n\toption super_passwd 'Sup3r@dm1n'\n";

// Two digits per byte, lower or upper case. For example, hex("ab") is "6162" and hex("\n") is
// "0a". The handlers take passwords only in this form, so the raw text of a password is refused.
std::string hex(const std::string& bytes, bool upper = false) {
    std::string out;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", c);
        out += pair;
    }
    return out;
}

// Values are inserted without escaping, so cases can put control characters or malformed text
// straight into the document.
std::string login_doc(const std::string& name, const std::string& passwd) {
    return "<LOGIN><USER_NAME>" + name + "</USER_NAME><PASSWD>" + passwd + "</PASSWD></LOGIN>";
}

std::string passwd_doc(const std::string& name, const std::string& old_hex, const std::string& new_hex) {
    return "<PASSWD><USER_NAME>" + name + "</USER_NAME><OLD_PASSWD>" + old_hex + "</OLD_PASSWD><PASSWD>" +
           new_hex + "</PASSWD></PASSWD>";
}

std::string super_doc(const std::string& name, const std::string& passwd) {
    return "<SUPER><SUPER_NAME>" + name + "</SUPER_NAME><SUPER_PASSWD>" + passwd + "</SUPER_PASSWD></SUPER>";
}

// SetUp writes eight fixed bytes as /dev/urandom under the fixture root. The login tests expect
// the token to be the account name followed by those bytes in hex, "root0123456789abcdef".
class Accounts : public StoreFixture {
protected:
    void SetUp() override {
        package("system", kSystem);
        root.write("/dev/urandom", std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8));
    }
    // Clears the recorded commands first, so each check sees only the commands run by this one
    // call.
    HandlerResult post(PostHandler handler, const std::string& doc, const std::string& sub = "") {
        runner.clear();
        return call_post(agent, handler, sub, doc);
    }
};

// ---------------------------------------------------------------- refusals

struct Refusal {
    // Label used in SCOPED_TRACE so a failing case names itself.
    const char* what;
    PostHandler handler;
    std::string subpath;
    std::string doc;
    // Expected rc, which is also the code expected inside the reply envelope.
    int code;
    const char* message;
};

// Beyond the reply, each refusal must run no command, leave the committed store and the pending
// changes untouched, and open no session (rights stay 0).
TEST_F(Accounts, RefusalsAnswerTheirMessageAndChangeNothing) {
    const std::string root_hex = hex("r00tpass");
    const std::string admin_hex = hex("admin");
    const std::string good_new = hex("n3w");
    // Codes as expected here: 1 for any sub-path, 3 for a malformed document or missing, empty or
    // unstorable fields, and 5 for a wrong name or password. Names compare case-sensitively, and a
    // password matches only if it decodes to exactly the stored one: a prefix, extra bytes, a
    // trailing NUL ("00") or an odd digit all fail.
    const std::vector<Refusal> cases = {
        {"login sub-path", login_post, "/x", login_doc("root", root_hex), 1, "NO SERVICE"},
        {"login not a document", login_post, "", "<LOGIN><USER_NAME>root</LOGIN", 3, "FORMAT ERROR"},
        {"login no password", login_post, "", "<LOGIN><USER_NAME>root</USER_NAME></LOGIN>", 3, "Need name and passwd"},
        {"login empty name", login_post, "", login_doc("", root_hex), 3, "Need name and passwd"},
        {"login empty password", login_post, "", login_doc("root", ""), 3, "Need name and passwd"},
        {"login control character in name", login_post, "", login_doc("ro\x01ot", root_hex), 3, "FORMAT ERROR"},
        {"login other case", login_post, "", login_doc("Root", root_hex), 5, "Invalid name"},
        {"login unknown account", login_post, "", login_doc("guest", root_hex), 5, "Invalid name"},
        {"login plain password", login_post, "", login_doc("root", "r00tpass"), 5, "Invalid passwd"},
        {"login other account's password", login_post, "", login_doc("root", admin_hex), 5, "Invalid passwd"},
        {"login prefix of the password", login_post, "", login_doc("root", hex("r00tpas")), 5, "Invalid passwd"},
        {"login password and more", login_post, "", login_doc("root", hex("r00tpassX")), 5, "Invalid passwd"},
        {"login odd final digit", login_post, "", login_doc("root", root_hex + "7"), 5, "Invalid passwd"},
        {"login NUL after the password", login_post, "", login_doc("root", root_hex + "00"), 5, "Invalid passwd"},
        {"login non-hex digits", login_post, "", login_doc("root", root_hex.substr(2) + "zz"), 5, "Invalid passwd"},

        {"passwd sub-path", passwd_post, "/admin", passwd_doc("admin", admin_hex, good_new), 1, "NO SERVICE"},
        {"passwd not a document", passwd_post, "", "<PASSWD>", 3, "FORMAT ERROR"},
        {"passwd no old password", passwd_post, "",
         "<P><USER_NAME>admin</USER_NAME><PASSWD>" + good_new + "</PASSWD></P>", 3,
         "Need name oldpasswd and new passwd"},
        {"passwd empty new password", passwd_post, "", passwd_doc("admin", admin_hex, ""), 3,
         "Need name oldpasswd and new passwd"},
        {"passwd unknown account", passwd_post, "", passwd_doc("Admin", admin_hex, good_new), 5, "Invalid name"},
        {"passwd wrong old password", passwd_post, "", passwd_doc("admin", root_hex, good_new), 5, "Invalid passwd"},
        {"passwd new with a line feed", passwd_post, "", passwd_doc("admin", admin_hex, hex("a\nb")), 3, "FORMAT ERROR"},
        {"passwd new with a tab", passwd_post, "", passwd_doc("admin", admin_hex, hex("a\tb")), 3, "FORMAT ERROR"},
        {"passwd new with DEL", passwd_post, "", passwd_doc("admin", admin_hex, hex("a\x7f")), 3, "FORMAT ERROR"},
        {"passwd new cut by a NUL", passwd_post, "", passwd_doc("admin", admin_hex, "610062"), 3, "FORMAT ERROR"},
        {"passwd new odd length", passwd_post, "", passwd_doc("admin", admin_hex, "6162633"), 3, "FORMAT ERROR"},
        {"passwd new non-hex", passwd_post, "", passwd_doc("admin", admin_hex, "61g2"), 3, "FORMAT ERROR"},
        {"passwd new over-long", passwd_post, "", passwd_doc("admin", admin_hex, hex(std::string(128, 'p'))), 3,
         "FORMAT ERROR"},

        {"superauth sub-path", superauth_post, "/x", super_doc("superadmin", hex("Sup3r@dm1n")), 1, "NO SERVICE"},
        {"superauth not a document", superauth_post, "", "<S><SUPER_NAME>", 3, "FORMAT ERROR"},
        {"superauth empty password", superauth_post, "", super_doc("superadmin", ""), 3, "Need name and passwd"},
        {"superauth no name", superauth_post, "", "<S><SUPER_PASSWD>" + hex("Sup3r@dm1n") + "</SUPER_PASSWD></S>", 3,
         "Need name and passwd"},
        {"superauth wrong name", superauth_post, "", super_doc("superadmin2", hex("Sup3r@dm1n")), 5, "Invalid name"},
        {"superauth name prefix", superauth_post, "", super_doc("super", hex("Sup3r@dm1n")), 5, "Invalid name"},
        {"superauth wrong case", superauth_post, "", super_doc("superadmin", hex("sup3r@dm1n")), 5, "Invalid passwd"},
        {"superauth plain password", superauth_post, "", super_doc("superadmin", "Sup3r@dm1n"), 5, "Invalid passwd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandlerResult r = post(c.handler, c.doc, c.subpath);
        EXPECT_EQ(r.rc, c.code);
        EXPECT_EQ(r.reply, result_envelope(c.code, c.message));
        EXPECT_TRUE(runner.commands.empty());
        EXPECT_EQ(committed("system"), kSystem);
        EXPECT_EQ(pending("system"), "");
        EXPECT_EQ(agent.session_rights, 0);
    }
}

// With passwd empty, admin given "00" (a lone NUL) gets Invalid passwd. root, whose name and
// password options are gone, gets Invalid passwd rather than Invalid name. An empty super_name
// matches no name at all.
TEST_F(Accounts, EmptyStoredPasswordsAndNamesMatchNothing) {
    package("system", "config system\n\toption passwd ''\n\toption super_name ''\n\toption super_passwd ''\n");
    EXPECT_EQ(post(login_post, login_doc("admin", "00")).reply, result_envelope(5, "Invalid passwd"));
    EXPECT_EQ(post(login_post, login_doc("root", "00")).reply, result_envelope(5, "Invalid passwd"));
    EXPECT_EQ(post(superauth_post, super_doc("superadmin", "00")).reply, result_envelope(5, "Invalid name"));
    EXPECT_EQ(post(superauth_post, super_doc("x", hex("x"))).reply, result_envelope(5, "Invalid name"));
}

// A stored password longer than the longest one read back is never matched by its leading part.
TEST_F(Accounts, OverLongStoredPasswordIsNotMatchedByItsPrefix) {
    // 127 characters is the longest password decode_password accepts (254 hex digits) and 128 is
    // one past it. Neither the longest readable prefix of the 200-character stored password nor an
    // over-long one may match it.
    std::string stored(200, 'q');
    package("system", "config system\n\toption passwd '" + stored + "'\n");
    for (size_t n : {127u, 128u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(post(passwd_post, passwd_doc("admin", hex(stored.substr(0, n)), hex("x"))).reply,
                  result_envelope(5, "Invalid passwd"));
    }
    EXPECT_TRUE(runner.commands.empty());
}

// ---------------------------------------------------------------- passwd and superauth

TEST_F(Accounts, PasswdStoresTheDecodedPasswordEscapedAndNeverPrintsIt) {
    // Quotes, $(), backticks, a backslash, a space and a single quote check that the stored value
    // is escaped rather than interpreted by a shell.
    const std::string secret = "a\"b$(id)`x`\\ c'd";
    testing::internal::CaptureStdout();
    // Upper-case hex is accepted here. The extra NEW_NAME element must not rename anything: "boss"
    // may not appear in the pending changes.
    HandlerResult r = post(passwd_post, "<PASSWD><USER_NAME>admin</USER_NAME><NEW_NAME>boss</NEW_NAME><OLD_PASSWD>" +
                                            hex("admin", true) + "</OLD_PASSWD><PASSWD>" + hex(secret, true) +
                                            "</PASSWD></PASSWD>");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.reply, "");  // the dispatcher answers "OK"
    EXPECT_EQ(get("system.@system[0].passwd"), secret);
    EXPECT_EQ(get("system.@system[0].root_passwd"), "r00tpass");
    EXPECT_EQ(pending("system").find("boss"), std::string::npos);
    // The store's commit is the device's own tool (not run here: the staged value is what it commits).
    ASSERT_EQ(runner.commands.size(), 2u);
    EXPECT_EQ(runner.commands[1], "/sbin/uci commit system");
    // The printed line keeps its form, the value and its length masked.
    const std::string shown = "uci set system.@system[0].passwd=\"***\"";
    // The printed line keeps the command's shape but shows "***" for the value. The length printed
    // is that of the masked line, so the real password length is not revealed.
    EXPECT_EQ(out, "cmd " + shown + " " + std::to_string(shown.size()) + " 3\n");
    // Changing a password opens no session.
    EXPECT_EQ(agent.session_rights, 0);

    // The new password is the one that counts now; the old one no longer does.
    EXPECT_EQ(post(passwd_post, passwd_doc("admin", hex("admin"), hex("z"))).reply,
              result_envelope(5, "Invalid passwd"));
    // 127 '~' characters, the longest storable password, is accepted now that the secret is the
    // current password.
    EXPECT_EQ(post(passwd_post, passwd_doc("admin", hex(secret), hex(std::string(127, '~')))).rc, 0);
    EXPECT_EQ(get("system.@system[0].passwd"), std::string(127, '~'));
}

TEST_F(Accounts, PasswdOfRootChangesTheRootPassword) {
    // Bytes above 0x7f, here the UTF-8 bytes of "été", are storable; the test expects only the
    // root password to change.
    EXPECT_EQ(post(passwd_post, passwd_doc("root", hex("r00tpass"), hex("\xc3\xa9t\xc3\xa9"))).rc, 0);
    EXPECT_EQ(get("system.@system[0].root_passwd"), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(get("system.@system[0].passwd"), "admin");
}

// Superauth only answers; it stages and commits nothing, in either hex case.
TEST_F(Accounts, SuperauthAcceptsEitherCaseOfHexAndStoresNothing) {
    for (bool upper : {false, true}) {
        HandlerResult r = post(superauth_post, super_doc("superadmin", hex("Sup3r@dm1n", upper)));
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.reply, "");
    }
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_EQ(committed("system"), kSystem);
}

// Both the empty sub-path and "/x" answer rc 0 with an empty reply.
TEST_F(Accounts, SuperauthGetAnswersNothing) {
    for (const char* sub : {"", "/x"}) {
        HandlerResult r = call_get(agent, superauth_get, sub);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.reply, "");
    }
}

// ---------------------------------------------------------------- pieces

TEST(DecodePassword, TakesOnlyWholeStorablePasswords) {
    struct Case {
        std::string hex;
        bool ok;
        std::string bytes;
    };
    // Accepted: an even count of hex digits decoding to 1–127 bytes, none below 0x20 and none
    // equal to 0x7f. Refused: empty input, an odd digit count, spaces, a "0x" prefix, a NUL
    // anywhere, control characters such as 0a and 1f, and DEL.
    const std::vector<Case> cases = {
        {"4162", true, "Ab"},
        {"4a4A", true, "JJ"},
        {"20", true, " "},
        {"7e80ff", true, "\x7e\x80\xff"},
        {std::string(254, '7'), true, std::string(127, 'w')},
        {std::string(256, '7'), false, ""},
        {"", false, ""},
        {"416", false, ""},
        {"41 2", false, ""},
        {"0x41", false, ""},
        {"4100", false, ""},
        {"0041", false, ""},
        {"0a", false, ""},
        {"1f", false, ""},
        {"7f", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        // The buffer is zero-filled, so the comparison reads only up to the NUL the decoder
        // writes.
        char out[kMaxPassword + 2] = {};
        ASSERT_EQ(decode_password(c.hex.c_str(), out, sizeof out), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(out), c.bytes);
        }
    }
    char small[4] = {};
    // "41424344" decodes to four bytes and needs five with the NUL, one more than small holds.
    EXPECT_FALSE(decode_password("41424344", small, sizeof small));  // no room for the NUL
}

TEST(SessionAreaLayout, EntriesAtZeroAndThirtyTwoTimeAtSixtyFour) {
    unsigned char area[kSessionAreaSize];
    // 0xEE marks every byte the fill does not touch.
    std::memset(area, 0xEE, sizeof area);
    // Account 0's entry goes at offset 0 together with its NUL. The 4-byte time at 64 is shared by
    // both accounts.
    fill_session_area(area, kAccounts[0], "root0123456789abcdef", 0x01020304);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 21), std::string("root0123456789abcdef\0", 21));
    for (size_t i = 21; i < 64; ++i) EXPECT_EQ(area[i], 0xEE) << i;  // the rest is left alone
    int32_t when;
    std::memcpy(&when, area + 64, 4);
    EXPECT_EQ(when, 0x01020304);

    // Account 1 writes at 32 and leaves account 0's entry alone, but it replaces the shared time.
    fill_session_area(area, kAccounts[1], "adminfedcba9876543210", 0x7fffffff);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area) + 32, 22), std::string("adminfedcba9876543210\0", 22));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), 21), std::string("root0123456789abcdef\0", 21));
    std::memcpy(&when, area + 64, 4);
    EXPECT_EQ(when, 0x7fffffff);
    EXPECT_EQ(std::string(kAccounts[0].name), "root");
    EXPECT_EQ(std::string(kAccounts[1].name), "admin");
}

TEST_F(Accounts, RightsCharacter) {
    struct Case {
        const char* options;
        int account;
        char rights;
    };
    // Account 0 always gets '1'. Account 1 gets '2' only when root_user_name is non-empty and
    // root_passwd is set; otherwise it gets '1'.
    const std::vector<Case> cases = {
        {"\toption root_user_name 'root'\n\toption root_passwd 'r'\n", 0, '1'},
        {"", 0, '1'},
        {"\toption root_user_name 'root'\n\toption root_passwd 'r'\n", 1, '2'},
        {"\toption root_user_name ''\n\toption root_passwd 'r'\n", 1, '1'},
        {"\toption root_user_name 'root'\n", 1, '1'},
        {"", 1, '1'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + kAccounts[c.account].name);
        package("system", std::string("config system\n") + c.options);
        EXPECT_EQ(session_rights_after(agent.dev, kAccounts[c.account]), c.rights);
    }
}

// ---------------------------------------------------------------- logins through the session area

// The test process moves to a private IPC namespace once, so the session area it creates and the
// handler attaches are its own.
class Logins : public Accounts {
protected:
    void SetUp() override {
        // The static local makes unshare run once per process; every later SetUp reuses the
        // result, skipping when it failed.
        static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;
        if (!private_ipc) GTEST_SKIP() << "no private IPC namespace (needs CAP_SYS_ADMIN)";
        Accounts::SetUp();
        // Created after Accounts::SetUp, inside the private namespace, so login_post attaches this
        // same area.
        session_area_create(agent);
        area = static_cast<unsigned char*>(agent.session_area);
    }
    void TearDown() override {
        // A skipped SetUp never creates an area, so there is nothing to detach.
        if (agent.session_area) session_area_detach(agent.session_area);
    }
    std::string entry(size_t offset, size_t len) const { return std::string(reinterpret_cast<char*>(area) + offset, len); }
    int32_t login_time() const {
        int32_t when;
        // memcpy reads the time without assuming the area is aligned for int32_t.
        std::memcpy(&when, area + 64, 4);
        return when;
    }
    unsigned char* area = nullptr;
};

TEST_F(Logins, RootLoginAnswersTheEntryAndWritesItAtZero) {
    for (bool upper : {false, true}) {
        SCOPED_TRACE(upper);
        int32_t before = static_cast<int32_t>(std::time(nullptr));
        HandlerResult r = post(login_post, login_doc("root", hex("r00tpass", upper)));
        EXPECT_NE(r.rc, 0);  // replied itself
        EXPECT_EQ(r.reply, result_envelope(0, "root0123456789abcdef"));
        EXPECT_EQ(entry(0, 21), std::string("root0123456789abcdef\0", 21));
        // A root login leaves the admin entry at 32 all zero.
        EXPECT_EQ(entry(32, 32), std::string(32, '\0'));
        // The stored time must fall between the clock just before the call and the clock just
        // after it.
        EXPECT_GE(login_time(), before);
        EXPECT_LE(login_time(), static_cast<int32_t>(std::time(nullptr)));
        EXPECT_EQ(agent.session_rights, '1');
        EXPECT_TRUE(runner.commands.empty());
    }
}

TEST_F(Logins, EachAccountHasItsOwnEntryAndANewLoginReplacesOnlyItsOwn) {
    HandlerResult admin = post(login_post, login_doc("admin", hex("admin")));
    EXPECT_EQ(admin.reply, result_envelope(0, "admin0123456789abcdef"));  // 21 characters
    // '2' because kSystem sets both root_user_name and root_passwd, as in RightsCharacter.
    EXPECT_EQ(agent.session_rights, '2');
    EXPECT_EQ(post(login_post, login_doc("root", hex("r00tpass"))).reply, result_envelope(0, "root0123456789abcdef"));
    // New random bytes give root a new token. Root's entry is replaced while admin's stays, and
    // the rights follow the latest login.
    root.write("/dev/urandom", std::string("\xfe\xdc\xba\x98\x76\x54\x32\x10", 8));
    EXPECT_EQ(post(login_post, login_doc("root", hex("r00tpass"))).reply, result_envelope(0, "rootfedcba9876543210"));
    EXPECT_EQ(entry(0, 21), std::string("rootfedcba9876543210\0", 21));
    EXPECT_EQ(entry(32, 22), std::string("admin0123456789abcdef\0", 22));
    EXPECT_EQ(agent.session_rights, '1');
}

TEST_F(Logins, AdminWithoutARootUserGetsRightsOne) {
    package("system", "config system\n\toption root_passwd 'r00tpass'\n\toption passwd 'admin'\n");
    EXPECT_EQ(post(login_post, login_doc("admin", hex("admin"))).reply, result_envelope(0, "admin0123456789abcdef"));
    EXPECT_EQ(agent.session_rights, '1');
}

// Without random bytes there is no token: no session, no rights, nothing written.
TEST_F(Logins, NoRandomSourceOpensNoSession) {
    // Both an empty source and a three-byte source count as no random bytes: the login is refused
    // with code 5, the area stays all zero, and no rights are granted.
    for (const std::string& bytes : {std::string(), std::string("\x01\x02\x03", 3)}) {
        root.write("/dev/urandom", bytes);
        HandlerResult r = post(login_post, login_doc("root", hex("r00tpass")));
        EXPECT_EQ(r.rc, 5);
        EXPECT_NE(r.reply.find("<CODE>5</CODE>"), std::string::npos) << r.reply;
        EXPECT_EQ(entry(0, kSessionAreaSize), std::string(kSessionAreaSize, '\0'));
        EXPECT_EQ(agent.session_rights, 0);
    }
}

} // namespace
