// Differential check against libexpat: for well-formed documents without a
// document type, element names, nesting order, attributes, offsets and
// decoded texts must agree.
#include <expat.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/xml.h"
#include "tree_check.h"

namespace {

// Holds the expat-side tree in the shape that dump prints. offset is the length of the parent's
// text collected before this element began.
struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text;
    size_t offset = 0;
    std::vector<std::unique_ptr<Element>> children;
};

// Produces the same text form as xmltest::dump, so the two trees can be compared as strings.
// Attributes keep the order expat reports.
std::string render(const Element& e)
{
    std::string out = xmltest::escape(e.name);
    if (!e.attrs.empty()) {
        out += '[';
        for (size_t i = 0; i < e.attrs.size(); ++i) {
            if (i) out += ',';
            out += xmltest::escape(e.attrs[i].first) + "=" + xmltest::escape(e.attrs[i].second);
        }
        out += ']';
    }
    if (e.offset) out += "@" + std::to_string(e.offset);
    if (!e.text.empty()) out += "\"" + xmltest::escape(e.text) + "\"";
    if (!e.children.empty()) {
        out += '{';
        for (size_t i = 0; i < e.children.size(); ++i) {
            if (i) out += ' ';
            out += render(*e.children[i]);
        }
        out += '}';
    }
    return out;
}

// open stacks raw pointers to elements still unclosed. The elements are owned through root and
// children and sit on the heap, so the pointers stay valid while the vectors grow.
struct ExpatTree {
    std::unique_ptr<Element> root;
    std::vector<Element*> open;
};

void on_start(void* data, const XML_Char* name, const XML_Char** atts)
{
    auto* t = static_cast<ExpatTree*>(data);
    auto e = std::make_unique<Element>();
    e->name = name;
    // atts is a null-terminated array of alternating names and values.
    for (int i = 0; atts[i]; i += 2) e->attrs.emplace_back(atts[i], atts[i + 1]);
    Element* raw = e.get();
    if (t->open.empty()) {
        t->root = std::move(e);
    } else {
        // For example, "<a>xy<b/>z</a>" gives b offset 2 and gives a the text "xyz".
        raw->offset = t->open.back()->text.size();
        t->open.back()->children.push_back(std::move(e));
    }
    t->open.push_back(raw);
}

void on_end(void* data, const XML_Char*) { static_cast<ExpatTree*>(data)->open.pop_back(); }

// Text outside any element is dropped. Pieces arriving in several calls are appended in order.
void on_text(void* data, const XML_Char* s, int len)
{
    auto* t = static_cast<ExpatTree*>(data);
    if (!t->open.empty()) t->open.back()->text.append(s, static_cast<size_t>(len));
}

// "" with the error when expat refuses the document.
std::string expat_render(const std::string& doc, std::string* error)
{
    ExpatTree tree;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &tree);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
    // The whole document goes in one final call. A refusal, or a document without a root element,
    // renders as "".
    bool ok = XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    if (!ok) *error = XML_ErrorString(XML_GetErrorCode(p));
    XML_ParserFree(p);
    return ok && tree.root ? render(*tree.root) : "";
}

// Random well-formed request-like documents.
class Generator {
public:
    // A fixed seed makes every run generate the same documents.
    explicit Generator(unsigned seed) : rng_(seed) {}

    std::string document()
    {
        std::string s;
        // One document in three starts with an XML declaration.
        if (pick(3) == 0) s += pick(2) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "<?xml version='1.0'?>";
        misc(s);
        element(s, 0);
        misc(s);
        return s;
    }

private:
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    template <size_t N>
    const char* one(const char* const (&list)[N])
    {
        return list[pick(static_cast<int>(N))];
    }

    void misc(std::string& s)
    {
        for (int i = pick(3); i > 0; --i) {
            static const char* const items[] = {"\n", "<!-- note -->", "<?app data here?>", " \t", "\r\n"};
            s += one(items);
        }
    }

    void text(std::string& s)
    {
        static const char* const pieces[] = {
            "dhcp", "192.168.1.1", " ", "\t", "\n", "\r\n", "\r", "&lt;", "&gt;", "&amp;", "&quot;", "&apos;",
            "&#65;", "&#x41;", "&#233;", "&#x20AC;", "&#128512;", "&#10;", "&#13;", "&#9;", "\xc3\xa9", "\xe2\x82\xac",
            "\xf0\x9f\x98\x80", ">", "'", "\"", "a b", "%", "x;", "#",
        };
        for (int i = pick(5); i > 0; --i) s += one(pieces);
    }

    void cdata(std::string& s)
    {
        static const char* const pieces[] = {"x", "<b>", "&lt;", "&", "]", "]]x", "\r\n", "\r", " "};
        s += "<![CDATA[";
        for (int i = pick(4); i > 0; --i) s += one(pieces);
        s += "]]>";
    }

    // The pieces mix whitespace, line breaks and character references, so both parsers must agree
    // on how attribute values are normalized.
    void attr_value(std::string& s, char quote)
    {
        static const char* const pieces[] = {"1", "on", " ", "\t", "\n", "\r\n", "&lt;", "&amp;", "&#65;", "&#10;",
                                             "&#x9;", "\xc3\xa9", ">", "&quot;", "&apos;", "x y"};
        for (int i = pick(4); i > 0; --i) s += one(pieces);
        (void)quote;
    }

    // Attribute names repeated within one element are skipped, because a duplicate makes the
    // document ill-formed. Elements at depth 4 are always empty, which ends the recursion.
    void element(std::string& s, int depth)
    {
        static const char* const names[] = {"PROTO", "TYPE", "IP", "DNS", "RULE", "a", "b", "_x", ":y",
                                            "\xc3\xa9t\xc3\xa9", "n-1", "N.2", "VAP"};
        std::string name = one(names);
        s += "<" + name;
        std::vector<std::string> used;
        for (int i = pick(3); i > 0; --i) {
            static const char* const attrs[] = {"id", "v", "enable", "k:x", "_a"};
            std::string a = one(attrs);
            bool dup = false;
            for (const auto& u : used) dup = dup || u == a;
            if (dup) continue;
            used.push_back(a);
            static const char* const spaces[] = {" ", "  ", "\n", "\t", "\r\n"};
            static const char* const eq[] = {"=", " = ", "=\n"};
            char quote = pick(2) ? '"' : '\'';
            s += one(spaces) + a + one(eq) + quote;
            attr_value(s, quote);
            s += quote;
        }
        // Optional whitespace goes before ">" or "/>", and one closing tag in four gets a space
        // before ">".
        if (pick(2)) s += pick(2) ? " " : "\n";
        if (depth >= 4 || pick(5) == 0) {
            s += "/>";
            return;
        }
        s += ">";
        // Adds up to five content items: text is twice as likely as CDATA or a comment or
        // processing instruction, and a child element is twice as likely as text.
        for (int i = pick(6); i > 0; --i) {
            switch (pick(6)) {
            case 0: case 1: text(s); break;
            case 2: cdata(s); break;
            case 3: s += pick(2) ? "<!-- c - o -->" : "<?pi x?>"; break;
            default: element(s, depth + 1);
            }
        }
        s += "</" + name + (pick(4) ? ">" : " >");
    }

    std::mt19937 rng_;
};

// Copies the body into a NUL-terminated buffer that outlives the tree until xml_free, because
// check_tree requires names and unowned texts to point into it. A parse error renders with an
// "error: " prefix, so it never equals expat's output. A broken invariant overrides either result.
std::string ours(const std::string& body)
{
    std::vector<char> buf(body.begin(), body.end());
    buf.push_back('\0');
    RequestNode* root = xml_parse(buf.data(), body.size());
    std::string out = xml_error(root)[0] ? std::string("error: ") + xml_error(root) : xmltest::dump(root);
    std::string bad = xmltest::check_tree(root, buf.data(), body.size());
    xml_free(root);
    return bad.empty() ? out : "broken tree: " + bad;
}

TEST(XmlDifferential, AgreesWithExpatOnGeneratedDocuments)
{
    Generator gen(20240611);
    int compared = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string doc = gen.document();
        std::string expat_error;
        std::string want = expat_render(doc, &expat_error);
        // A refusal here points at the generator, not at the parser under test.
        ASSERT_NE(want, "") << "generator made a document expat refuses (" << expat_error
                            << "): " << xmltest::escape(doc);
        // As a request body: after the route line's "\n", and with or without
        // the request's closing "\n\n".
        EXPECT_EQ(ours("\n" + doc), want) << xmltest::escape(doc);
        // The same document followed by the request's closing blank line must give an identical
        // tree.
        EXPECT_EQ(ours("\n" + doc + "\n\n"), want) << xmltest::escape(doc);
        ++compared;
        // Stops at the first failing document so that the output shows one case.
        if (HasFailure()) break;
    }
    // Confirms the loop ran to the end without breaking early.
    EXPECT_EQ(compared, 3000);
}

TEST(XmlDifferential, AgreesOnRequestBodies)
{
    // Hand-written bodies with repeated names, references, CDATA and CRLF whitespace between
    // elements.
    const char* docs[] = {
        "<WAN><PROTO><TYPE>static</TYPE><IP>10.0.0.2</IP><NETMASK>255.0.0.0</NETMASK><GATEWAY>10.0.0.1</GATEWAY>"
        "</PROTO><DNS>8.8.8.8</DNS><DNS>1.1.1.1</DNS></WAN>",
        "<VAP index=\"0\"><SSID>caf&#233; &amp; bar &lt;5G&gt;</SSID><KEY><![CDATA[p<a&ss]]></KEY></VAP>",
        "<FIREWALL>\r\n  <RULE><NAME>web</NAME><PORT>80</PORT></RULE>\r\n  <RULE><NAME>ssh</NAME></RULE>\r\n</FIREWALL>",
    };
    for (const char* d : docs) {
        std::string err;
        std::string want = expat_render(d, &err);
        ASSERT_NE(want, "") << err;
        EXPECT_EQ(ours(std::string("\n") + d + "\n\n"), want);
    }
}

}  // namespace
