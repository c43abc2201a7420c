/*
 * Fixes what the XML reader accepts, the tree it returns and the error text it gives for input it
 * refuses. A parsed document is walked from its root through child and descendant lookups that
 * match on local names, with the namespace held separately on each node. The remaining tests set
 * the limits that callers rely on: declarations in a DTD have no effect, nesting is capped, and
 * bytes are taken as UTF-8 whatever the document declares. Refused input comes back as a text
 * beginning with "XML error".
 */
#include <gtest/gtest.h>

#include <fstream>

#include "pubcore/xml.hpp"
#include "testsupport/zip_writer.hpp"

using pubcore::xml::Node;
using pubcore::xml::parse;

namespace {

// Success becomes "(parsed)", so a check for an error text fails plainly when a document is
// accepted against expectation.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("(parsed)") : r.error();
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(XmlReader, BuildsTreeWithNamespaces) {
  auto doc = parse(
      "<?xml version='1.0' encoding='UTF-8'?>\n<!-- before -->\n"
      "<package xmlns='http://www.idpf.org/2007/opf' xmlns:dc='http://purl.org/dc/elements/1.1/' "
      "xml:lang='ko' version='3.0'>"
      "<metadata><dc:title id='t'>  Title &amp; &lt;more&gt; &quot;x&quot; &apos;y&apos; &#65;&#x42;</dc:title>"
      "<!-- note --><?target some data?><![CDATA[<raw>]]>tail</metadata>"
      "<manifest><item id='a'/><item id='b'/></manifest></package>");
  ASSERT_TRUE(doc) << doc.error();
  // A reference into doc, as are the node pointers taken from it below, so doc has to outlive
  // them.
  const Node& root = *doc->root;
  EXPECT_EQ(root.local, "package");
  EXPECT_EQ(root.ns, "http://www.idpf.org/2007/opf");
  EXPECT_EQ(root.qname, "package");
  // Looked up by local name: "lang" finds xml:lang without its prefix.
  ASSERT_NE(root.attr("lang"), nullptr);
  EXPECT_EQ(*root.attr("lang"), "ko");
  EXPECT_EQ(*root.attr("version"), "3.0");
  // An attribute's prefix is resolved to its namespace; one without a prefix has none.
  auto ns_of = [&](std::string_view local) {
    for (const auto& a : root.attributes)
      if (a.local == local) return a.ns;
    // Keeps a missing attribute apart from one whose namespace is empty, which the version check
    // relies on.
    return std::string("(absent)");
  };
  // The xml prefix is bound by the standard itself, so it resolves although the document does not
  // declare it.
  EXPECT_EQ(ns_of("lang"), "http://www.w3.org/XML/1998/namespace");
  // A default namespace covers elements but not attributes, so version has none even though
  // package itself does.
  EXPECT_EQ(ns_of("version"), "");

  const Node* title = root.find_descendant("title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->ns, "http://purl.org/dc/elements/1.1/");
  EXPECT_EQ(title->qname, "dc:title");
  // Entities and character references do not split the text: the whole title is one node.
  ASSERT_EQ(title->children.size(), 1u);
  // Leading spaces survive, as the reader does not trim. "&#65;" is A and "&#x42;", decimal 66, is
  // B.
  EXPECT_EQ(title->children[0]->text, "  Title & <more> \"x\" 'y' AB");
  EXPECT_EQ(title->parent->local, "metadata");

  const Node* metadata = root.first_child_element("metadata");
  ASSERT_NE(metadata, nullptr);
  // Title, comment, processing instruction and one text node.
  ASSERT_EQ(metadata->children.size(), 4u);
  EXPECT_EQ(metadata->children[1]->kind, Node::Kind::Comment);
  EXPECT_EQ(metadata->children[1]->text, " note ");
  EXPECT_EQ(metadata->children[2]->kind, Node::Kind::ProcessingInstruction);
  // Only the data is in text; the target name is not part of it.
  EXPECT_EQ(metadata->children[2]->text, "some data");
  EXPECT_EQ(metadata->children[3]->kind, Node::Kind::Text);
  EXPECT_EQ(metadata->children[3]->text, "<raw>tail");  // CDATA joins the text around it

  EXPECT_EQ(root.child_elements().size(), 2u);
  EXPECT_EQ(root.first_child_element("manifest")->child_elements("item").size(), 2u);
  // The items are grandchildren of the root, so this search goes through all levels, whereas
  // child_elements stays on one.
  EXPECT_EQ(root.find_descendants("item").size(), 2u);
  EXPECT_EQ(root.find_descendant("package"), nullptr);  // the node itself is not its descendant
  EXPECT_EQ(root.find_descendant("nothing"), nullptr);
}

TEST(XmlReader, ExternalDtdIsNeverFetched) {
  // The DTD exists and defines the entity: a reader that loaded it would expand &defined;.
  std::string dtd_path = ::testing::TempDir() + "pubcore-xml-test.dtd";
  // The temporary stream is closed at the end of this statement, so the DTD is complete on disk
  // before a document refers to it.
  std::ofstream(dtd_path) << "<!ENTITY defined \"expanded\">\n";
  const std::string doctype = "<!DOCTYPE html SYSTEM \"file://" + dtd_path + "\">";
  // standalone='no' announces that outside declarations may matter, and the entity must still be
  // undefined.
  EXPECT_TRUE(contains(error_of("<?xml version='1.0' standalone='no'?>" + doctype + "<html>&defined;</html>"),
                       "undefined entity"));
  // The same DOCTYPE does no harm when the document uses nothing from it.
  auto plain = parse(doctype + "<html><p>text</p></html>");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->root->local, "html");
  // The usual XHTML public identifier: skipped, not looked up.
  auto xhtml = parse(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
      "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\"/>");
  ASSERT_TRUE(xhtml) << xhtml.error();
  std::remove(dtd_path.c_str());
}

// Entities declared by the document itself count as undefined too, so a reference to one is an
// error and not an expansion.
TEST(XmlReader, OnlyPredefinedEntitiesAndCharacterReferences) {
  struct Case {
    const char* label;
    std::string text;
  };
  // The tricky subset hides "] >" in a comment, "]>" in a quoted value and ">" in an attribute
  // default. Skipping has to follow comments and quotes; stopping at the first "]>" would leave
  // the rest of the subset to be read as content. In the last case each level repeats the one
  // below ten times, so &lol9; would stand for 10^9 copies of "lol", about 3 GB. It has to fail at
  // that reference.
  const std::vector<Case> rejected = {
      {"html entity", "<p>a&nbsp;b</p>"},
      {"html entity in attribute", "<p title='&copy;'/>"},
      {"internal subset entity", "<!DOCTYPE p [<!ENTITY e \"x\">]><p>&e;</p>"},
      {"internal subset entity, tricky subset",
       "<!DOCTYPE p [<!-- ] > --><!ENTITY e \"]>\"><!ATTLIST p a CDATA '>'>]><p>&e;</p>"},
      {"parameter entity", "<!DOCTYPE p [<!ENTITY % pe \"<!ENTITY e 'x'>\"> %pe;]><p>&e;</p>"},
      {"external entity", "<!DOCTYPE p [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]><p>&ext;</p>"},
      {"billion laughs",
       "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
       "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
       "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
       "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
       "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
       "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
       "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
       "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
       "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
       "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]>"
       "<lolz>&lol9;</lolz>"},
  };
  for (const auto& c : rejected) {
    SCOPED_TRACE(c.label);
    std::string err = error_of(c.text);
    EXPECT_TRUE(contains(err, "undefined entity")) << err;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(err.rfind("XML error at line ", 0), 0u) << err;
  }
  // A declared but unused entity does no harm: the subset is simply gone.
  auto unused = parse("<!DOCTYPE p [<!ENTITY e \"x\">]><p>ok</p>");
  ASSERT_TRUE(unused) << unused.error();
  EXPECT_EQ(unused->root->children[0]->text, "ok");
}

TEST(XmlReader, DepthIsBounded) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
  };
  // The limit is inclusive: 256 nested elements parse and 257 do not. The message spells the
  // number out, so changing kMaxDepth means changing these expectations as well.
  EXPECT_TRUE(parse(nested(pubcore::xml::kMaxDepth)));
  EXPECT_TRUE(contains(error_of(nested(pubcore::xml::kMaxDepth + 1)), "nesting deeper than 256"));
  // These elements are never closed, yet the error is about depth, so the limit is applied while
  // elements open and not after the end of the input.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_TRUE(contains(error_of(deep), "nesting deeper than 256"));
  // Balanced tags leave depth as the only ground for refusal.
  std::string closed = nested(100000);
  EXPECT_TRUE(contains(error_of(closed), "nesting deeper than 256"));
}

TEST(XmlReader, BytesAreUtf8WithReplacement) {
  struct Case {
    const char* label;
    std::string input, text;
  };
  // A lone E9 is é in Latin-1 but an incomplete sequence in UTF-8, so it is replaced despite the
  // declaration. The two bytes E2 82 form one cut sequence and give one U+FFFD, not two. A leading
  // byte order mark is dropped.
  const std::vector<Case> cases = {
      {"invalid byte", "<a>x\xFFy</a>", "x\xEF\xBF\xBDy"},
      {"declared latin-1 is still read as UTF-8", "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xE9</a>",
       "caf\xEF\xBF\xBD"},
      {"truncated sequence", "<a>\xE2\x82</a>", "\xEF\xBF\xBD"},
      {"byte order mark", "\xEF\xBB\xBF<a>\xED\x95\x9C</a>", "\xED\x95\x9C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto doc = parse(c.input);
    ASSERT_TRUE(doc) << doc.error();
    // A replaced byte must not break the text into several nodes.
    ASSERT_EQ(doc->root->children.size(), 1u);
    EXPECT_EQ(doc->root->children[0]->text, c.text);
  }
}

TEST(XmlReader, MalformedDocumentsAreErrorTexts) {
  // Besides empty and unclosed input, the list has a second root, a repeated attribute, an
  // undeclared prefix, a control character XML forbids, and a DOCTYPE that is cut short, lacks a
  // root element or follows one.
  for (std::string text : {"", "   ", "plain text", "<a>", "<a></b>", "<a/><b/>", "<a x='1' x='2'/>", "<p:a/>",
                           "<a>\x01</a>", "<!DOCTYPE a [", "<!DOCTYPE a>", "<a/><!DOCTYPE a>"}) {
    SCOPED_TRACE(text);
    auto r = parse(text);
    ASSERT_FALSE(r);
    // The prefix is shorter than the "XML error at line " expected for entities, so a message that
    // gives no line also passes.
    EXPECT_EQ(r.error().rfind("XML error", 0), 0u) << r.error();
  }
}
