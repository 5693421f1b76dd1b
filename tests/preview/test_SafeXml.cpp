// The safe XML reader: documents a hostile file could use against the
// program are refused, ordinary ones read whole.
#include <string>

#include <gtest/gtest.h>

#include "preview/uSafeXml.h"

namespace {

// AError may stay null when the caller doesn't need the reason. The limits default to those for
// reading a whole tree, and a test can pass tighter ones.
bool ParseText(const std::string& AText, TSafeXmlNode& ARoot, std::string* AError = nullptr,
               const TSafeXmlLimits& ALimits = SafeXmlTreeLimits)
{
    return ParseSafeXml(AText.data(), AText.size(), ARoot, AError, ALimits);
}

}  // namespace

TEST(SafeXml, ReadsElementsAttributesAndTextWithPrefixes)
{
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<cp:coreProperties xmlns:cp=\"urn:x\" xmlns:dc=\"urn:d\">"
        "<dc:title>Report &amp; &#x263A; <![CDATA[<raw>]]></dc:title>"
        "<dc:creator a=\"1\" dc:b=\"two\">Ann</dc:creator><dc:creator>Second</dc:creator>"
        "</cp:coreProperties>";
    TSafeXmlNode root;
    ASSERT_TRUE(ParseText(xml, root));
    EXPECT_EQ(root.Name, "cp:coreProperties");
    EXPECT_EQ(root.LocalName(), "coreProperties");
    ASSERT_EQ(root.Children.size(), 3u);
    // A name without a prefix matches the local name, so "title" finds dc:title; the full name
    // works as well.
    ASSERT_NE(root.Child("title"), nullptr);
    // The entity, the character reference (U+263A, in UTF-8 E2 98 BA) and the CDATA section join
    // into one text, and the markup inside CDATA stays literal.
    EXPECT_EQ(root.Child("dc:title")->Text, "Report & \xE2\x98\xBA <raw>");
    EXPECT_EQ(root.Child("creator")->Text, "Ann");  // the first match
    EXPECT_EQ(root.Child("creator")->Attribute("b"), "two");
    EXPECT_EQ(root.Child("creator")->Attribute("dc:b"), "two");
    // A missing attribute gives an empty string, while a missing child gives null, so a child must
    // be tested before it is used.
    EXPECT_EQ(root.Child("creator")->Attribute("missing"), "");
    EXPECT_EQ(root.Child("nothing"), nullptr);
    // The texts of the children follow each other in document order without a separator.
    EXPECT_EQ(root.AllText(), "Report & \xE2\x98\xBA <raw>AnnSecond");
}

TEST(SafeXml, ReadsUtf16Documents)
{
    std::u16string wide = u"\xFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u00E9</a>";
    TSafeXmlNode root;
    // The size is in bytes, hence two for each UTF-16 unit. The tree holds UTF-8 whatever the
    // source encoding, so U+00E9 comes out as C3 A9.
    ASSERT_TRUE(ParseSafeXml(wide.data(), wide.size() * 2, root));
    EXPECT_EQ(root.Text, "\xC3\xA9");
}

TEST(SafeXml, RefusesHostileAndMalformedDocuments)
{
    struct TCase {
        const char* Name;
        std::string Xml;
    };
    const TCase cases[] = {
        {"billion laughs",
         "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><l>&c;&c;&c;&c;&c;</l>"},
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"},
        {"external DTD", "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"http://example.invalid/r.dtd\"><r/>"},
        {"undeclared entity", "<r>&x;</r>"},
        {"unclosed", "<r><a></r>"},
        {"two roots", "<r/><s/>"},
        {"empty", ""},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-velmora\"?><r/>"},
    };
    for (const TCase& c : cases) {
        TSafeXmlNode root;
        std::string error;
        // Root and error are new for each document, so nothing left from an earlier one can
        // satisfy the checks.
        EXPECT_FALSE(ParseText(c.Xml, root, &error)) << c.Name;
        EXPECT_FALSE(error.empty()) << c.Name;
        // A password file usually begins with "root:". Finding that in the tree would mean the
        // external entity had been read from disk.
        EXPECT_EQ(root.AllText().find("root:"), std::string::npos) << c.Name;
    }
}

TEST(SafeXml, LimitsEndTheParse)
{
    // These elements are also never closed, which is an error of its own. The check for "deeply"
    // shows that the depth limit ended the parse first.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    TSafeXmlNode root;
    std::string error;
    EXPECT_FALSE(ParseText(deep, root, &error));
    EXPECT_NE(error.find("deeply"), std::string::npos) << error;

    std::string many = "<r>";
    for (int i = 0; i < 50; ++i)
        many += "<e/>";
    many += "</r>";
    // The document has 51 elements, r and fifty e. A limit of 10 refuses it and a limit of 51
    // passes it, so the limit itself is still allowed.
    TSafeXmlLimits small = SafeXmlTreeLimits;
    small.MaxElements = 10;
    EXPECT_FALSE(ParseText(many, root, &error, small));
    small.MaxElements = 51;
    EXPECT_TRUE(ParseText(many, root, &error, small));
    // The element limit stays at 51, which just passed, so the refusal can only come from the
    // size: the document is 207 bytes long.
    small.MaxInputBytes = 20;
    EXPECT_FALSE(ParseText(many, root, &error, small));
}

TEST(SafeXml, StreamingReaderGivesMixedContentInOrderAndStops)
{
    const std::string xml = "<p>one <s x=\"1\"/>two<b>three</b> four</p>";
    std::string seen;
    TSafeXmlReader reader;
    reader.OnStart = [&](const std::string& AName, const TSafeXmlAttributes& AAttr) {
        seen += "[" + AName + (AAttr.empty() ? "" : " " + AAttr[0].first + "=" + AAttr[0].second) + "]";
        return true;
    };
    reader.OnEnd = [&](const std::string& AName) {
        seen += "[/" + AName + "]";
        return true;
    };
    // Appending makes the result independent of how many pieces a text arrives in.
    reader.OnText = [&](std::string_view AText) {
        seen.append(AText);
        return true;
    };
    ASSERT_TRUE(reader.Parse(xml.data(), xml.size()));
    // The empty element s reports a start and an end, just as a written pair of tags would.
    EXPECT_EQ(seen, "[p]one [s x=1][/s]two[b]three[/b] four[/p]");

    int starts = 0;
    // p is the first start and returns true; s is the second and returns false, so the parse ends
    // before b is seen.
    reader.OnStart = [&](const std::string&, const TSafeXmlAttributes&) { return ++starts < 2; };
    // Handlers may be left empty, and the same reader can parse again after a finished run.
    reader.OnEnd = nullptr;
    reader.OnText = nullptr;
    EXPECT_FALSE(reader.Parse(xml.data(), xml.size()));
    // Parse returns false for bad XML too; Stopped tells that a handler ended it.
    EXPECT_TRUE(reader.Stopped());
    EXPECT_EQ(starts, 2);
}
