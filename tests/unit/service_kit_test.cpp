// The service kit: which row a sub-path selects, how a request form answers its first failure
// only, and how document fills escape what they insert.
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "core/reply.h"
#include "core/request_form.h"
#include "core/service_kit.h"
#include "platform/unique_fd.h"
#include "tests/support/fake_commands.h"
#include "tests/support/handler_call.h"

namespace {

// Four distinct handlers, so a chosen row can be told apart by comparing function pointers. Their
// bodies are never called here.
int row_a(Request&) { return 0; }
int row_b(Request&) { return 0; }
int row_c(Request&) { return 0; }
int row_d(Request&) { return 0; }

// The cases pin down the matching rules. A GET sub-path must equal a row's name. A POST sub-path
// may be any leading part of it, and the first row in table order wins, so "/" and "/l" select
// "/lan" before "/list". default_read also lets a GET without a sub-path select its row, and exact
// turns off the leading-part rule even for POST.
TEST(ServiceKit, SubPathMatchingRules) {
    // Rows with a nullptr handler serve only the other method. The fourth field defaults to the
    // leading-part rule when left out.
    const SubPath rows[] = {
        {"/lan", row_a, row_a},
        {"/list", row_b, nullptr},           // GET only
        {"/config", row_c, row_c, Match::default_read},
        {"/x", row_d, row_d, Match::exact},
    };
    // The table is built over the array without an error message, since only find_subpath is
    // exercised here.
    const ServiceTable table{rows};
    struct Case {
        const char* sub;  // null: the request has no sub-path
        bool post;
        SubPathHandler want;
    } cases[] = {
        {"/lan", false, row_a},     {"/la", false, nullptr},     {"/lanx", false, nullptr},
        {"/lan", true, row_a},      {"/l", true, row_a},         {"/", true, row_a},
        {"/lanx", true, nullptr},   {"/li", false, nullptr},     {"/list", false, row_b},
        {"/list", true, nullptr},   {"/c", true, row_c},         {"/c", false, nullptr},  {"/config", false, row_c},
        {nullptr, false, row_c},    {nullptr, true, nullptr},      {"/x", true, row_d},
        {"/", false, nullptr},
    };
    for (const Case& c : cases) {
        // A null case sub-path is passed as an empty string with the has-sub flag false, so only
        // the flag says that no sub-path was given.
        const SubPath* row = find_subpath(table, c.sub ? c.sub : "", c.sub != nullptr, c.post);
        // A row found without a handler for the method and no row at all both come out as nullptr,
        // which is why "/list" by POST expects nullptr.
        SubPathHandler got = row ? (c.post ? row->post : row->get) : nullptr;
        EXPECT_EQ(got, c.want) << (c.post ? "POST " : "GET ") << (c.sub ? c.sub : "(none)");
    }

    // A nameless Match::none row is selected only when there is no sub-path: the bare POST finds
    // it and "/x" does not.
    const SubPath only_bare[] = {{nullptr, row_a, row_a, Match::none}};
    EXPECT_NE(find_subpath({only_bare}, "", false, true), nullptr);
    EXPECT_EQ(find_subpath({only_bare}, "/x", true, true), nullptr);
    // Match::any accepts any sub-path, however deep, for either method.
    const SubPath everything[] = {{nullptr, row_a, row_a, Match::any}};
    EXPECT_NE(find_subpath({everything}, "/anything/at/all", true, false), nullptr);
}

// Echoes the sub-path and the parameter back under code 5, so a row's own answer cannot be
// confused with the table's code-1 message. A null parameter shows as "-".
int answer_with_subpath(Request& req) {
    std::string text = "sub=" + std::string(req.subpath) + " param=" + (req.param ? req.param : "-");
    return send_result(req.fd, 5, text.c_str());
}

// One row, "/a", serving both methods with the echo handler.
const SubPath kEcho[] = {{"/a", answer_with_subpath, answer_with_subpath}};
// The second field is the text answered under code 1 when no row matches.
const ServiceTable kEchoTable{kEcho, "Invalid service"};

// Binds the table into the handler signature the call helpers expect. GET receives sub-path,
// length and parameter, while POST receives body, length and sub-path.
int echo_get(Agent& agent, int fd, char* sub, int len, char* param) {
    return serve_get(kEchoTable, agent, fd, sub, len, param);
}
int echo_post(Agent& agent, int fd, char* body, int len, char* sub) {
    return serve_post(kEchoTable, agent, fd, body, len, sub);
}

TEST(ServiceKit, ServesTheRowOrAnswersTheTablesMessage) {
    Agent agent;
    // The parameter after the sub-path reaches the row unchanged, slash included.
    EXPECT_EQ(call_get(agent, echo_get, "/a", "p/q").reply, result_envelope(5, "sub=/a param=p/q"));
    EXPECT_EQ(call_get(agent, echo_get, "/b").reply, result_envelope(1, "Invalid service"));
    // A POST carries no parameter, so the echo shows "-".
    EXPECT_EQ(call_post(agent, echo_post, "/a", "<x/>").reply, result_envelope(5, "sub=/a param=-"));
    // POST without a sub-path finds no row: the table's message is sent and the handler also
    // returns 1.
    HandlerResult r = call_post(agent, echo_post, "", "<x/>");
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.reply, result_envelope(1, "Invalid service"));
}

// commit_then_apply commits each named package in the order given. It runs the apply step only
// while mode_switch is 0, yet it still commits during a switch.
TEST(ServiceKit, CommitThenApplyHoldsRestartsDuringAModeSwitch) {
    Agent agent;
    RecordingRunner runner;
    // The recording runner takes the place of running commands, so the commit commands can be
    // compared as text.
    agent.dev.commands = &runner;
    int applied = 0;
    EXPECT_EQ(commit_then_apply(agent, {"network", "dhcp"}, [&] { ++applied; }), 0);
    // A nonzero mode_switch marks a mode switch in progress.
    agent.mode_switch = 4;
    commit_then_apply(agent, {"wireless"}, [&] { ++applied; });
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(runner.commands,
              (std::vector<std::string>{"uci commit network", "uci commit dhcp", "uci commit wireless"}));
}

// Runs body over a form of the document, as a change handler would; returns what was answered.
template <class Body>
std::string with_form(const std::string& document, Body body) {
    // The server end goes to the form and the answer is read back from the client end. Because
    // reading starts only after body returns, a whole answer must fit in the socket buffer or the
    // form's write would block.
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd server(fds[0]), client(fds[1]);
    std::vector<char> text(document.begin(), document.end());
    // The form gets the document with a newline in front and a NUL after it. The length passed
    // counts the newline but not the NUL.
    text.insert(text.begin(), '\n');
    text.push_back('\0');
    {
        // The inner block destroys the form before the server end is closed.
        RequestForm f(server.get(), text.data(), static_cast<int>(text.size() - 1));
        body(f);
    }
    // Closing the server end lets read return 0 once the answer is drained. Without it the loop
    // below would wait forever.
    server.reset();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(client.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

TEST(RequestForm, AnswersOnlyTheFirstFailure) {
    std::string reply = with_form("<R><A>1</A></R>", [](RequestForm& f) {
        // f.root() is the outer R element, and A is looked up among its children.
        RequestNode* a = f.element(f.root(), "A");
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(f.element(f.root(), "B"), nullptr);           // answered: "B NOT FOUND"
        // The form already answered the missing B, so this custom message is never sent.
        EXPECT_FALSE(f.required(f.root(), "C", "custom").present());  // no second answer
        // Once the form has failed, expect answers false even for a true condition and sends
        // nothing.
        EXPECT_FALSE(f.expect(true, "never"));
        EXPECT_FALSE(f.valid());
        // The result is the code of the first failure, 3, not of any later check.
        EXPECT_EQ(f.result(), 3);
    });
    EXPECT_EQ(reply, result_envelope(3, "B NOT FOUND"));

    // A body that does not parse leaves no root and is answered as FORMAT ERROR under code 3.
    EXPECT_EQ(with_form("not a document", [](RequestForm& f) { EXPECT_EQ(f.root(), nullptr); }),
              result_envelope(3, "FORMAT ERROR"));
    // expect with an explicit code answers that code, here 4, in place of 3.
    EXPECT_EQ(with_form("<R/>", [](RequestForm& f) { f.expect(false, "Invalid proto type", 4); }),
              result_envelope(4, "Invalid proto type"));
}

// Character references are decoded before the check. "&amp;" becomes a plain "&" and passes, while
// "&#1;", "&#10;", "&#9;" and "&#127;" become control characters and fail, as does any
// non-printable byte. Bytes of UTF-8 text pass.
TEST(RequestForm, TextsTakenMustBeFreeText) {
    struct Case {
        const char* value;
        bool ok;
    } cases[] = {
        {"plain", true},         {"", true},              {"a b&amp;c", true},
        {"a&#1;b", false},       {"a&#10;b", false},      {"tab&#9;", false},
        {"del&#127;", false},    {"\xE4\xB8\xAD", true},  // UTF-8 is text
    };
    for (const Case& c : cases) {
        // V is read through optional, which shows that optional values are checked as well as
        // required ones.
        std::string doc = std::string("<R><A>ok</A><V>") + c.value + "</V></R>";
        std::string reply = with_form(doc, [&](RequestForm& f) {
            f.required(f.root(), "A");
            f.optional(f.root(), "V");
            EXPECT_EQ(f.valid(), c.ok) << c.value;
        });
        // A form that stays valid answers nothing at all. The reply is then empty, left for the
        // handler to write.
        EXPECT_EQ(reply, c.ok ? "" : result_envelope(3, "FORMAT ERROR")) << c.value;
    }
    // Repeated elements are each checked; containers are not (their text is layout).
    std::string reply = with_form("<R>\n  <L>\n    <V>1</V>\n    <V>2&#10;</V>\n  </L>\n</R>", [](RequestForm& f) {
        RequestNode* list = f.element(f.root(), "L");
        // Both V elements are returned. The second carries a newline from "&#10;", and that alone
        // makes the form invalid.
        EXPECT_EQ(f.all(list, "V").size(), 2u);
        EXPECT_FALSE(f.valid());
    });
    EXPECT_EQ(reply, result_envelope(3, "FORMAT ERROR"));

    // kMaxText characters is the longest free text accepted; one more is refused.
    EXPECT_TRUE(is_free_text(std::string(kMaxText, 'x').c_str()));
    EXPECT_FALSE(is_free_text(std::string(kMaxText + 1, 'x').c_str()));
}

TEST(ReplyFill, EscapesValuesAndKeepsRawFragmentsAndTheCut) {
    Reply doc(256);
    // %s escapes <, &, " and ' as entities, and %d prints a number. A Raw value is inserted as it
    // stands, a std::string is taken like a C string, and a trailing "%" with no directive stays
    // literal.
    doc.fill("<A>%s</A><B>%d</B>%s<C>%s</C> 100%", {"x<y&\"z'", 42, Raw{"<R>1</R>"}, std::string("plain")});
    EXPECT_EQ(doc.view(), "<A>x&lt;y&amp;&quot;z&apos;</A><B>42</B><R>1</R><C>plain</C> 100%");

    // A forged element in a stored value stays text.
    Reply forged(256);
    // Escaping turns the brackets of the inserted element into entities, so the value cannot close
    // RO or open an element of its own.
    forged.fill("<RO>%s</RO>", {"x</RO><TRAP2SINK>203.0.113.66</TRAP2SINK><RO>y"});
    EXPECT_EQ(forged.view(), "<RO>x&lt;/RO&gt;&lt;TRAP2SINK&gt;203.0.113.66&lt;/TRAP2SINK&gt;&lt;RO&gt;y</RO>");

    Reply json(256, Escape::json);
    json.fill("{\"name\":\"%s\",\"n\":%d}", {"a\"b\\c\n\x01<&>", 7});
    EXPECT_EQ(json.view(), "{\"name\":\"a\\\"b\\\\c\\n\\u0001<&>\",\"n\":7}");

    // With size 8 the output stops after 7 characters: "<A>" is 3 and "abcd" is 4. full() reports
    // the cut.
    Reply small(8);
    small.fill("<A>%s</A>", {"abcdef"});
    EXPECT_EQ(small.view(), "<A>abcd");
    EXPECT_TRUE(small.full());
}

} // namespace
