/*
 * Tests the request XML parser by parsing bodies copied into heap blocks of exactly their length,
 * through the RequestTree handle or the xml_parse calls. Each result is checked against its
 * expected dump, its exact error text and the check_tree invariants. Targeted tests then cover the
 * next and sibling links that handlers walk, which strings point into the request and which are
 * owned, and how ownership moves between handles. Further tests bound entity expansion, cut every
 * seed body at many lengths, fail each allocation in turn, and require the shared empty values to
 * crash when written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/xml.h"
#include "tree_check.h"

using xmltest::check_tree;
using xmltest::dump;

namespace {

// The request body in a heap block of exactly its length, so that any access
// past it is caught by AddressSanitizer (the router's NUL at body[len] is
// deliberately absent).
struct Body {
    explicit Body(const std::string& s) : len(s.size()), buf(new char[s.size() ? s.size() : 1])
    {
        memcpy(buf.get(), s.data(), s.size());
    }
    size_t len;
    std::unique_ptr<char[]> buf;
};

// One table row. what is both the test name and the printed parameter; tree is compared only when
// the body is non-empty and its first byte is not NUL; error is the exact error() text, and it is
// empty when the parse must succeed.
struct Case {
    const char* what;
    std::string body;
    const char* tree;   // dump() of the document element
    const char* error;  // exact error text
};

std::string laughs(int levels, int width)
{
    std::string s = "\n<!DOCTYPE lolz [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i <= levels; ++i) {
        s += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < width; ++j) s += "&l" + std::to_string(i - 1) + ";";
        s += "\">\n";
    }
    return s + "]>\n<lolz>&l" + std::to_string(levels) + ";</lolz>\n\n";
}

const std::vector<Case>& cases()
{
    using namespace std::string_literals;
    // Built once, on the first call. The s suffix on some bodies keeps their embedded NUL bytes in
    // the std::string. Without it, the body would end at the first NUL.
    static const std::vector<Case> table = {
        // Trees handlers rely on.
        {"one child with text", "\n<PROTO><TYPE>dhcp</TYPE></PROTO>\n\n", "PROTO{TYPE\"dhcp\"}", ""},
        {"LAN change with whitespace between elements",
         "\n<LAN>\n<PROTO><TYPE>static</TYPE>\n<IP>192.168.1.1</IP><NETMASK>255.255.255.0</NETMASK></PROTO>\n</LAN>\n\n",
         "LAN\"\\n\\n\"{PROTO@1\"\\n\"{TYPE\"static\" IP@1\"192.168.1.1\" NETMASK@1\"255.255.255.0\"}}", ""},
        {"same-name children with others between",
         "\n<F><RULE>1</RULE><X/><RULE>2</RULE><Y/><RULE>3</RULE><X/></F>", "F{RULE\"1\" X RULE\"2\" Y RULE\"3\" X}", ""},
        {"document ends exactly at its last >", "\n<a><b/></a>", "a{b}", ""},
        {"self-closing document element, nothing after", "\n<a/>", "a", ""},
        {"trailing data after the document is dropped", "\n<a/>junk", "a", ""},
        {"text split by children, offsets where they stand", "\n<a> one <b>in</b> two <c/>three</a>",
         "a\" one  two three\"{b@5\"in\" c@10}", ""},

        // Character data decoding.
        {"predefined entities and character references",
         "\n<a>&lt;&amp;&gt;&quot;&apos;|&#65;&#x41;|&#0;|&und;|&#65|&#x110000;|&# 65;|&#X41;</a>",
         "a\"<&>\\\"'|AA|&#0;|&und;|&#65|&#x110000;|&# 65;|&#X41;\"", ""},
        {"character references of 128 and more as UTF-8", "\n<a>&#233;&#x20AC;&#x1F600;&#128;&#x10FFFF;</a>",
         "a\"\\xc3\\xa9\\xe2\\x82\\xac\\xf0\\x9f\\x98\\x80\\xc2\\x80\\xf4\\x8f\\xbf\\xbf\"", ""},
        {"a decoded & is not decoded again", "\n<a>&amp;lt;&#38;#65;</a>", "a\"&lt;&#65;\"", ""},
        {"CDATA kept literally", "\n<a>x<![CDATA[&lt;<b>&amp;]]>y</a>", "a\"x&lt;<b>&amp;y\"", ""},
        {"line ends in text and CDATA", "\n<a>x\r\ny\rz\n<![CDATA[p\r\nq\r]]></a>", "a\"x\\ny\\nz\\np\\nq\\n\"", ""},
        {"attributes: quotes, spacing, no value, references",
         "\n<a x='1' y = \"2\"  z w=\"&lt;&#65;\" q=\"a>b\"/>", "a[x=1,y=2,z=,w=<A,q=a>b]", ""},
        {"attribute whitespace becomes spaces, references keep theirs",
         "\n<a v=\"1\r\n2\t3\n4&#10;5\"/>", "a[v=1 2 3 4\\n5]", ""},

        // Document type.
        {"general entities, nested, declared after use",
         "\n<!DOCTYPE a [<!ENTITY n \"x&m;y\"><!ENTITY m \"M\">]>\n<a>&n;</a>", "a\"xMy\"", ""},
        {"parameter entity inside an entity value",
         "\n<!DOCTYPE a [<!ENTITY % p \"P\"><!ENTITY g \"[%p;]\">]><a>&g;</a>", "a\"[P]\"", ""},
        {"external entity is not fetched",
         "\n<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\"><!ENTITY f \"F\">]><a>&e;&f;</a>", "a\"&e;F\"", ""},
        {"parameter-entity reference ends the subset", "\n<!DOCTYPE a [%x;<!ENTITY f \"F\">]><a>&f;</a>", "a\"&f;\"",
         ""},
        {"standalone document reads on past it",
         "\n<?xml version=\"1.0\" standalone='yes'?><!DOCTYPE a [%x;<!ENTITY f \"F\">]><a>&f;</a>", "a\"F\"", ""},
        {"attribute-list kinds",
         "\n<!DOCTYPE a [<!ATTLIST a id ID #IMPLIED t CDATA #IMPLIED m (p|q) \"p\" n NOTATION (v) #REQUIRED>]>"
         "<a id=\"  x \t y  \" t=\"  x  y \" m=\" p \"/>",
         "a[id=x y,t=  x  y ,m=p]", ""},
        {"comments and processing instructions leave no trace",
         "\n<?xml version=\"1.0\"?><!-- c --><a><!-- in -->x<?pi stuff?>y</a><!-- after -->\n\n", "a\"xy\"", ""},
        {"document type without subset", "\n<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", "a", ""},

        // Errors, each with its line.
        {"empty body", "", "", "[error near line 1]: root tag missing"},
        {"no markup at all", "\nhello", "(none)", "[error near line 2]: root tag missing"},
        {"markup but no element", "\n<!-- nothing -->\n", "(none)", "[error near line 2]: root tag missing"},
        {"second top-level element", "\n<a/>\n<b/>", "a", "[error near line 3]: markup outside of root element"},
        {"missing closing double quote", "\n<a x=\"1/>", "(none)", "[error near line 2]: missing \""},
        {"missing closing single quote", "\n<a>\n<b\nx='1/></a>", "a\"\\n\"", "[error near line 3]: missing '"},
        {"slash not followed by >", "\n<a x='1'/ >", "(none)", "[error near line 2]: missing >"},
        {"start tag cut off", "\n<ab", "(none)", "[error near line 2]: missing >"},
        {"end tag cut off", "\n<a></a", "a", "[error near line 2]: missing >"},
        {"end tag with more than spaces before >", "\n<a></a x>", "a", "[error near line 2]: missing >"},
        {"mismatched end tag", "\n<a></b>", "a", "[error near line 2]: unexpected closing tag </b>"},
        {"mismatched end tag on the third line of the document", "\n<a>\n<b>\n</c></b></a>", "a\"\\n\"{b@1\"\\n\"}",
         "[error near line 4]: unexpected closing tag </c>"},
        {"end tag before any element", "\n</a>", "(none)", "[error near line 2]: unexpected closing tag </a>"},
        {"unclosed comment", "\n<a>\n<!-- x\n</a>", "a\"\\n\"", "[error near line 3]: unclosed <!--"},
        {"double hyphen inside a comment", "\n<a><!-- x -- y --></a>", "a", "[error near line 2]: unclosed <!--"},
        {"unclosed CDATA", "\n<a><![CDATA[x</a>", "a", "[error near line 2]: unclosed <![CDATA["},
        {"unclosed document type", "\n<!DOCTYPE a [<!ENTITY x 'y'>\n", "(none)",
         "[error near line 2]: unclosed <!DOCTYPE"},
        {"unclosed processing instruction", "\n<a><?pi x</a>", "a", "[error near line 2]: unclosed <?"},
        {"< followed by a digit", "\n<a><1></a>", "a", "[error near line 2]: unexpected <"},
        {"document element left open", "\n<a><b>text</b>\n", "a{b\"text\"}", "[error near line 2]: unclosed tag <a>"},
        {"innermost open element is named", "\n<a>\n<b>\n<c/>", "a\"\\n\"{b@1\"\\n\"{c@1}}",
         "[error near line 4]: unclosed tag <b>"},
        {"entities referring to each other",
         "\n<!DOCTYPE a [\n<!ENTITY x \"&y;\">\n<!ENTITY y \"1&x;\">\n]><a/>", "(none)",
         "[error near line 4]: circular entity declaration &y;"},
        {"entity referring to itself", "\n<!DOCTYPE a [<!ENTITY s \"a&s;\">]><a/>", "(none)",
         "[error near line 2]: circular entity declaration &s;"},
        {"attribute-list keyword alone", "\n<!DOCTYPE a [<!ATTLIST]><a/>", "(none)",
         "[error near line 2]: unclosed <!ATTLIST"},
        {"attribute-list without default", "\n<!DOCTYPE a [\n<!ATTLIST a b CDATA>]><a/>", "(none)",
         "[error near line 3]: malformed <!ATTLIST"},
        {"billion laughs", laughs(9, 10), "lolz", "[error near line 14]: entity expansion too large"},
        {"lines count line feeds as sent, not as decoded", "\r\n<a>x&#10;&#10;\r\n&#13;\r\n</b>",
         "a\"x\\n\\n\\n\\r\\n\"", "[error near line 4]: unexpected closing tag </b>"},

        // Bodies with NUL bytes end at the first one.
        {"NUL inside text", "\n<a>x\0y</a>"s, "a", "[error near line 2]: unclosed tag <a>"},
        {"NUL after a complete document", "\n<a/>\0<b>"s, "a", ""},
        {"NUL first", "\0<a/>"s, "", "[error near line 1]: root tag missing"},
    };
    return table;
}

// gtest finds this overload by argument-dependent lookup, so a failing row is printed as its
// description instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Table : public testing::TestWithParam<Case> {};

TEST_P(Table, TreeAndError)
{
    const Case& c = GetParam();
    Body body(c.body);
    RequestTree doc(body.buf.get(), body.len);
    EXPECT_STREQ(doc.error(), c.error);
    EXPECT_EQ(doc.failed(), c.error[0] != '\0');
    // An empty body, or one whose first byte is NUL, has no tree to dump, so only its error is
    // checked.
    if (c.body.empty() || c.body[0] == '\0') return;
    EXPECT_EQ(dump(doc.root()), c.tree);
    EXPECT_EQ(check_tree(doc.root(), body.buf.get(), body.len), "");
}

// Every character that is not a letter or digit becomes an underscore, so "NUL inside text"
// becomes NUL_inside_text. gtest rejects repeated names, so descriptions must stay distinct after
// this mapping. The cast keeps bytes above 127 from reaching isalnum as negative values.
INSTANTIATE_TEST_SUITE_P(Xml, Table, testing::ValuesIn(cases()), [](const testing::TestParamInfo<Case>& info) {
    std::string n;
    for (const char* p = info.param.what; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

TEST(Xml, ErrorTextIsCutAt127Characters)
{
    Body body("\n<a></" + std::string(200, 'n') + ">");
    RequestTree doc(body.buf.get(), body.len);
    std::string want = "[error near line 2]: unexpected closing tag </" + std::string(200, 'n');
    EXPECT_EQ(doc.error(), want.substr(0, 127));
}

TEST(Xml, HandlersWalkChildrenThroughNextInDocumentOrder)
{
    Body body("\n<FW>\n<RULE><N>1</N></RULE><PORT>80</PORT><RULE><N>2</N></RULE>\n<MODE/><RULE><N>3</N></RULE></FW>\n\n");
    RequestTree doc(body.buf.get(), body.len);
    ASSERT_FALSE(doc.failed()) << doc.error();
    std::vector<std::string> seen;
    // next links the elements of one name under the same parent in document order. Following it
    // from the first RULE therefore visits all three, although PORT and MODE stand between them.
    for (RequestNode* r = xml_child(doc.root(), "RULE"); r; r = r->next) seen.push_back(xml_child(r, "N")->text);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    RequestNode* first = xml_child(doc.root(), "RULE");
    // sibling goes from the first element of one name to the first element of the next name: RULE,
    // then PORT, then MODE. Later RULEs have no sibling of their own.
    EXPECT_EQ(first->sibling, xml_child(doc.root(), "PORT"));
    EXPECT_EQ(xml_child(doc.root(), "PORT")->sibling, xml_child(doc.root(), "MODE"));
    EXPECT_EQ(first->next->sibling, nullptr);
    // Names match case-sensitively, and a null parent gives null.
    EXPECT_EQ(xml_child(doc.root(), "rule"), nullptr);
    EXPECT_EQ(xml_child(nullptr, "RULE"), nullptr);
    EXPECT_STREQ(xml_error(first->next->next), "");
}

TEST(Xml, NamesAndPlainTextsPointIntoTheRequest)
{
    Body body("\n<a><b>plain</b><c>x&lt;y</c>one<d/>two</a>");
    char* buf = body.buf.get();
    RequestTree doc(buf, body.len);
    ASSERT_FALSE(doc.failed()) << doc.error();
    RequestNode* a = doc.root();
    RequestNode* b = xml_child(a, "b");
    // Names and texts that need no decoding point into the request buffer itself, so they last
    // only as long as that buffer. Decoded or concatenated texts are allocated and carry
    // xml_text_owned.
    EXPECT_TRUE(xmltest::inside(a->name, buf, body.len));
    EXPECT_TRUE(xmltest::inside(b->text, buf, body.len));
    EXPECT_EQ(b->flags & xml_text_owned, 0);
    EXPECT_STREQ(xml_child(a, "c")->text, "x<y");
    EXPECT_STREQ(a->text, "onetwo");  // concatenated: an allocation of its own
    EXPECT_NE(a->flags & xml_text_owned, 0);
    // offset is where a child stands in its parent's text. d follows "one" in "onetwo", so its
    // offset is 3.
    EXPECT_EQ(xml_child(a, "d")->offset, 3u);
}

TEST(Xml, TreeHandleMovesOwnership)
{
    Body one("\n<a/>"), two("\n<b>");
    RequestTree x(one.buf.get(), one.len);
    RequestTree y(two.buf.get(), two.len);
    EXPECT_TRUE(y.failed());
    y = std::move(x);  // frees y's tree; ASan's leak check sees a miss
    EXPECT_FALSE(y.failed());
    EXPECT_STREQ(y.root()->name, "a");
    // A moved-from handle holds no tree and reports failed.
    EXPECT_EQ(x.root(), nullptr);
    EXPECT_TRUE(x.failed());
    RequestTree z(std::move(y));
    EXPECT_STREQ(z.root()->name, "a");
    // xml_free accepts both a null pointer and the null that an absent child gives.
    xml_free(nullptr);
    xml_free(xml_child(z.root(), "none"));
}

TEST(Xml, EntityExpansionIsBounded)
{
    // Fan-out through parameter entities, inside attribute values, and a wide
    // graph whose circularity check alone would be exponential if it followed
    // every path.
    std::string pe = "\n<!DOCTYPE a [<!ENTITY % p0 \"xxxxxxxxxxxxxxxx\">";
    // Each p_i is four references to p_{i-1}, so p8 would be 16 * 4^8 = 1,048,576 characters. The
    // body never refers to it, so the bound must hold while the declarations themselves are
    // expanded.
    for (int i = 1; i <= 8; ++i)
        pe += "<!ENTITY % p" + std::to_string(i) + " \"%p" + std::to_string(i - 1) + ";%p" +
              std::to_string(i - 1) + ";%p" + std::to_string(i - 1) + ";%p" + std::to_string(i - 1) + ";\">";
    pe += "]><a/>";
    std::string attr = laughs(6, 10);
    // Replaces the 17 characters of <lolz>&l6;</lolz> with an element whose attribute holds the
    // reference. The 3,000,000-character expansion of laughs(6, 10) then happens inside an
    // attribute value.
    attr.replace(attr.find("<lolz>&l6;</lolz>"), 17, "<lolz v=\"&l6;\"/>");
    std::string wide = "\n<!DOCTYPE a [<!ENTITY w0 \"w\">";
    // Each w_i is w_{i-1} twice, so it expands to 2^i characters. w40, at about 1.1 * 10^12, must
    // fail; w12, at 4096, is the control that must parse.
    for (int i = 1; i <= 40; ++i)
        wide += "<!ENTITY w" + std::to_string(i) + " \"&w" + std::to_string(i - 1) + ";&w" + std::to_string(i - 1) +
                ";\">";
    std::string wide_used = wide + "]><a>&w40;</a>";
    wide += "]><a>&w12;</a>";
    // Hundreds of declarations, each referring to the one before: nothing
    // expands, but checking them all for circularity takes cubic time.
    std::string chain = "\n<!DOCTYPE a [<!ENTITY e0 \"x\">";
    for (int i = 1; chain.size() < 16000; ++i)
        chain += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
    chain += "]><a/>";

    // Each of the four must stop with the expansion error and still leave a tree whose invariants
    // hold.
    for (const std::string& s : {pe, attr, wide_used, chain}) {
        Body body(s);
        RequestTree doc(body.buf.get(), body.len);
        EXPECT_NE(strstr(doc.error(), "]: entity expansion too large"), nullptr) << doc.error();
        EXPECT_EQ(check_tree(doc.root(), body.buf.get(), body.len), "");
    }
    Body ok(wide);
    RequestTree doc(ok.buf.get(), ok.len);
    EXPECT_STREQ(doc.error(), "");
    EXPECT_EQ(strlen(doc.root()->text), 4096u);
}

TEST(Xml, FullRequestOfEscapedTextStaysWithinTheBound)
{
    // Each "&lt;&amp;&quot;" is 15 bytes that decode to 3. A request of about 16000 bytes of such
    // escapes must decode in full without reaching the expansion bound.
    std::string s = "\n<SSID>";
    while (s.size() < 16000) s += "&lt;&amp;&quot;";
    s += "</SSID>\n\n";
    Body body(s);
    RequestTree doc(body.buf.get(), body.len);
    EXPECT_STREQ(doc.error(), "");
    EXPECT_EQ(strncmp(doc.root()->text, "<&\"<&\"", 6), 0);
}

// Each file in the two directories becomes one body, and a directory that does not exist is
// skipped. The test below requires at least ten bodies in all.
std::vector<std::string> corpus()
{
    std::vector<std::string> out;
    for (const char* dir : {XML_SEEDS_DIR, XML_REGRESSIONS_DIR}) {
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(e.path(), std::ios::binary);
            out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return out;
}

TEST(Xml, SeedsParseAndEveryCutOfThemIsSafe)
{
    auto bodies = corpus();
    ASSERT_GE(bodies.size(), 10u);
    for (const std::string& full : bodies) {
        // Every cut of request-sized bodies; a sample of the big crafted ones.
        size_t step = full.size() > 4096 ? 97 : 1;
        // n grows by step but never passes the end. A 5000-byte body is cut at 0, 97, ..., 4947
        // and then 5000, so the whole body is always tried, and the loop ends once n has reached
        // the size.
        for (size_t n = 0; n <= full.size(); n = n < full.size() && n + step > full.size() ? full.size() : n + step) {
            std::string cut = full.substr(0, n);
            // Room past the body, filled with a pattern the parse must not touch.
            std::vector<char> buf(n + 16, '\x5a');
            memcpy(buf.data(), cut.data(), n);
            // Calls xml_parse directly so that the tree can be freed first and the bytes past n
            // checked afterwards.
            RequestNode* root = xml_parse(buf.data(), n);
            std::string bad = check_tree(root, buf.data(), n);
            EXPECT_EQ(bad, "") << xmltest::escape(cut);
            const char* err = xml_error(root);
            // 17 is the length of "[error near line ", the form every error must take.
            EXPECT_TRUE(err[0] == '\0' || strncmp(err, "[error near line ", 17) == 0) << err;
            xml_free(root);
            // ASSERT ends the test at the first changed byte, so a write past the body is reported
            // once, together with the cut that caused it.
            for (size_t i = n; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x5a') << xmltest::escape(cut);
        }
    }
}

TEST(Xml, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    std::string s =
        "\n<?xml version=\"1.0\"?><?app one?><!DOCTYPE a [<!ENTITY % p \"P\"><!ENTITY e \"%p;&lt;&lt;\">"
        "<!ATTLIST a id ID #IMPLIED d CDATA \"&e;&e;\"><?app two?>]><a id=\" 1 \" v=\"&e;&e;&e;\">x<b>&e;</b>y<b/>"
        "<c k='&amp;&amp;'>&e;&e;&e;&e;</c>z<?app three?></a>";
    bool completed = false;
    // k is the number of allocations allowed before one fails. k = 0, 1, 2, ... moves the failure
    // through every allocation in turn, until a parse finishes without reaching its limit; that
    // must happen within 200 tries.
    for (long k = 0; k < 200 && !completed; ++k) {
        Body body(s);
        RequestNode* root = xml_parse_with_budget(body.buf.get(), body.len, k);
        const char* err = xml_error(root);
        if (err[0]) EXPECT_NE(strstr(err, "]: out of memory"), nullptr) << err;
        else completed = true;
        // Even a tree cut short by a failed allocation must satisfy every invariant before it is
        // freed.
        EXPECT_EQ(check_tree(root, body.buf.get(), body.len), "") << k;
        xml_free(root);
    }
    EXPECT_TRUE(completed);

    // A budget belongs to its parse: one that failed leaves none behind for the next.
    Body starved(s), plain(s);
    // Budget 3 makes this parse fail. The plain parse right after must still succeed.
    RequestNode* failed = xml_parse_with_budget(starved.buf.get(), starved.len, 3);
    RequestNode* root = xml_parse(plain.buf.get(), plain.len);
    EXPECT_NE(strstr(xml_error(failed), "]: out of memory"), nullptr);
    EXPECT_STREQ(xml_error(root), "");
    xml_free(failed);
    xml_free(root);
}

// Every node without text or attributes shares one empty text and one empty list, and a document
// record that could not be allocated is answered with one shared document: a handler writing into
// any of them must fault at once rather than change every other document.
TEST(XmlDeathTest, SharedEmptiesAreReadOnly)
{
    // The threadsafe style re-runs the test binary for each death check instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Body body(std::string("\n<a><b/></a>"));
    RequestTree doc(body.buf.get(), body.len);
    ASSERT_STREQ(doc.error(), "");
    RequestNode* b = xml_child(doc.root(), "b");
    ASSERT_NE(b, nullptr);
    ASSERT_STREQ(b->text, "");
    ASSERT_EQ(b->attributes[0].name, nullptr);
    // volatile keeps the compiler from dropping a store whose value is never read, so the write
    // really reaches the shared empty text.
    EXPECT_DEATH(*static_cast<volatile char*>(b->text) = 'x', "");
    EXPECT_DEATH(*static_cast<char* volatile*>(&b->attributes[0].name) = b->name, "");

    RequestNode* oom = xml_parse_with_budget(body.buf.get(), body.len, 0);
    EXPECT_STREQ(xml_error(oom), "[error near line 1]: out of memory");
    EXPECT_DEATH(*static_cast<char* volatile*>(&oom->name) = b->name, "");
    xml_free(oom);  // ignored: nothing to free
}

}  // namespace
