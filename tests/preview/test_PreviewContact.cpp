// The contact readers: vCards written by python3-vobject and abook and by
// hand as vCard 2.1 writers write them, compared with python3-vobject's
// reading; the parser's cases as tables; Windows Contacts XML, hostile DTDs
// included.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "preview/MailTestSupport.h"
#include "preview/uPreviewContactRead.h"

using namespace MailTest;

namespace {


// Hands the text to the reader as the raw bytes of a file, so literals may hold bytes that are not
// UTF-8. ACount may be left null when only the contacts matter.
TContactInfos VCards(const std::string& AText, int* ACount = nullptr)
{
    const auto bytes = Bytes(AText);
    return ReadVCardFile(bytes, ACount);
}

}  // namespace

// Each card file has an .expect file beside it with the records wanted. The contacts are flattened
// to the same kind of records by ContactRecords, so a missing, extra or reordered field shows up
// as a difference.
TEST(PreviewContact, VCardsOfVobjectAbookAndHandWrittenCardsReadAsVobjectReadsThem)
{
    TScratchDir dir("vcards");
    const std::string f = dir.Path().string();
    if (!Generate("make_vcards.py", f))
        VELMORA_SKIP_MISSING() << "needs /usr/bin/python3 with vobject (package python3-vobject)";
    std::vector<std::string> names = {"three", "one", "hand21"};
    // The abook file is optional: without it the other three are still compared. Where fixtures
    // are required its absence is reported with ADD_FAILURE, which marks the test as failed but
    // lets the loop below run.
    if (std::filesystem::exists(f + "/abook.vcf"))
        names.push_back("abook");
    else if (VelmoraTest::FixturesRequired())
        ADD_FAILURE() << "abook is missing";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        int count = 0;
        const auto bytes = ReadFileBytes(f + "/" + name + ".vcf");
        const TContactInfos infos = ReadVCardFile(bytes, &count);
        auto expect = ReadRecords(f + "/" + name + ".expect");
        // vobject's note: line breaks escaped by the generator.
        EXPECT_EQ(ContactRecords(infos), expect);
        // The count covers the cards met and not just the contacts returned. The two agree here
        // only if no card in these files was skipped for want of a name.
        EXPECT_EQ(count, static_cast<int>(infos.size()));
    }
}

TEST(PreviewContact, VCardParserCases)
{
    // Each case is one card text with the full list of records it must give. The cases are
    // independent, and a failure is reported with the case's Name.
    struct Case {
        const char* Name;
        // Escapes such as \xE9 put single raw bytes into the card. That byte before a line break
        // is not valid UTF-8, so "Ren\xE9" can only become "René" through an ANSI code page.
        std::string Card;
        // A contact record holds the contact's index and name, a field record the index, the kind
        // and the value. Order counts: work rows come before home rows even when the card says
        // "home,work". Empty address parts give no row, so ";;Street 1;Town;;12345;Land" gives
        // four. The picture row comes last and reads "built-in" when the card embeds none; the
        // data URI has 12 base64 characters with one pad, which is 12 / 4 * 3 - 1 = 8 bytes. A
        // card without a name gives no records at all, not even a picture row.
        std::vector<std::vector<std::string>> Want;
    } cases[] = {
        {"only N: family name, given name, three empty components",
         "BEGIN:VCARD\nVERSION:3.0\nN:Family;Given;;;\nEND:VCARD\n",
         {{"contact", "0", "Family Given"}, {"field", "0", "picture", "built-in"}}},
        {"ADR with bare WORK puts four lines into the work address",
         "BEGIN:VCARD\nFN:A\nADR;WORK:;;Street 1;Town;;12345;Land\nEND:VCARD\n",
         {{"contact", "0", "A"},
          {"field", "0", "work", "Street 1"},
          {"field", "0", "work", "Town"},
          {"field", "0", "work", "12345"},
          {"field", "0", "work", "Land"},
          {"field", "0", "picture", "built-in"}}},
        {"TYPE lists and lower case count like bare WORK and HOME",
         "BEGIN:VCARD\nVERSION:3.0\nFN:A\nADR;type=\"home,work\":;;S;T;;;\nADR;TYPE=pref;TYPE=Home:;;H;;;;\nEND:VCARD\n",
         {{"contact", "0", "A"},
          {"field", "0", "work", "S"},
          {"field", "0", "work", "T"},
          {"field", "0", "home", "S"},
          {"field", "0", "home", "T"},
          {"field", "0", "home", "H"},
          {"field", "0", "picture", "built-in"}}},
        {"folded lines unfold without a break",
         "BEGIN:VCARD\nVERSION:3.0\nFN:Long Na\n me\nNOTE:one\n\ttwo\nEND:VCARD\n",
         {{"contact", "0", "Long Name"}, {"field", "0", "notes", "onetwo"}, {"field", "0", "picture", "built-in"}}},
        {"quoted-printable soft breaks join",
         "BEGIN:VCARD\nVERSION:2.1\nFN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:J=C3=BCr=\ngen\nEND:VCARD\n",
         {{"contact", "0", "Jürgen"}, {"field", "0", "picture", "built-in"}}},
        {"CHARSET named", "BEGIN:VCARD\nFN;CHARSET=KOI8-R:\xF0\xD2\xC9\nEND:VCARD\n",
         {{"contact", "0", "При"}, {"field", "0", "picture", "built-in"}}},
        {"2.1 raw bytes in the ANSI setting", "BEGIN:VCARD\nVERSION:2.1\nFN:Ren\xE9\nEND:VCARD\n",
         {{"contact", "0", "René"}, {"field", "0", "picture", "built-in"}}},
        {"escapes of 3.0", "BEGIN:VCARD\nVERSION:3.0\nFN:Doe\\, John\nNOTE:a\\nb\\;c\nEND:VCARD\n",
         {{"contact", "0", "Doe, John"}, {"field", "0", "notes", "a\nb;c"}, {"field", "0", "picture", "built-in"}}},
        {"a short PHOTO is a path: the built-in picture",
         "BEGIN:VCARD\nFN:P\nPHOTO;VALUE=uri:file:///etc/passwd\nEND:VCARD\n",
         {{"contact", "0", "P"}, {"field", "0", "picture", "built-in"}}},
        {"data: URI photo",
         "BEGIN:VCARD\nVERSION:4.0\nFN:P\nPHOTO:data:image/png;base64,iVBORw0KGgo=\nEND:VCARD\n",
         {{"contact", "0", "P"}, {"field", "0", "picture", "embedded 8 bytes"}}},
        {"group prefixes", "BEGIN:VCARD\nFN:G\nitem1.EMAIL;type=INTERNET:g@x\nEND:VCARD\n",
         {{"contact", "0", "G"}, {"field", "0", "email", "g@x"}, {"field", "0", "picture", "built-in"}}},
        {"lower-case begin line: one card over the file", "begin:vcard\nFN:L\nend:vcard\n",
         {{"contact", "0", "L"}, {"field", "0", "picture", "built-in"}}},
        {"no END", "BEGIN:VCARD\nFN:Open\nEMAIL:o@x",
         {{"contact", "0", "Open"}, {"field", "0", "email", "o@x"}, {"field", "0", "picture", "built-in"}}},
        {"nameless card skipped", "BEGIN:VCARD\nEMAIL:x@y\nEND:VCARD\n", {}},
        {"values beginning with < are left out of names", "BEGIN:VCARD\nFN:<b>;Real\nEND:VCARD\n",
         {{"contact", "0", "Real"}, {"field", "0", "picture", "built-in"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContactRecords(VCards(c.Card)), c.Want) << c.Name;
}

TEST(PreviewContact, CardCountsIncludeNamelessCardsAndHugePhotosDecode)
{
    // The middle card has an address but neither FN nor N. It is therefore left out of the
    // contacts, which gives two, but still counted, which gives three.
    int count = 0;
    const TContactInfos infos = VCards("BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nEMAIL:b@x\nEND:VCARD\n"
                                       "BEGIN:VCARD\nFN:C\nEND:VCARD\n",
                                       &count);
    EXPECT_EQ(infos.size(), 2u);
    EXPECT_EQ(count, 3);
    // 100 MiB of base64 in one PHOTO line: read, decoded, no crash.
    std::string big = "BEGIN:VCARD\nFN:Big\nPHOTO;ENCODING=b:";
    // "A" is a valid base64 character, and 100 << 20 = 104,857,600 is a multiple of four, so the
    // data needs no padding.
    big.append(100u << 20, 'A');
    // The line break ends the PHOTO value; without it the END line would run into the base64 data.
    big += "\nEND:VCARD\n";
    const TContactInfos huge = VCards(big);
    ASSERT_EQ(huge.size(), 1u);
    // Four characters carry three bytes: 104,857,600 / 4 * 3 = 78,643,200. The exact size shows
    // that nothing was cut off on the way.
    EXPECT_EQ(huge[0].sPictureValue.size(), (100u << 20) / 4 * 3);
}

TEST(PreviewContact, WindowsContactsXml)
{
    // The addresses are deliberately out of the order in which they are wanted: Business becomes
    // work and comes first, Personal becomes home, and Other gives no row. The text has to begin
    // right after the opening parenthesis, since an XML declaration is allowed only at the very
    // start of a document.
    const std::string contact = R"(<?xml version="1.0" encoding="UTF-8"?>
<c:contact c:Version="1" xmlns:c="http://schemas.microsoft.com/Contact" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
 <c:NameCollection><c:Name><c:FormattedName>Erika Mustermann</c:FormattedName><c:NickName>Eri</c:NickName></c:Name></c:NameCollection>
 <c:PositionCollection><c:Position><c:Company>Beispiel AG</c:Company><c:JobTitle>Leiterin</c:JobTitle></c:Position></c:PositionCollection>
 <c:EmailAddressCollection><c:EmailAddress><c:Address>erika@example.org</c:Address></c:EmailAddress><c:EmailAddress><c:Address>e2@example.org</c:Address></c:EmailAddress></c:EmailAddressCollection>
 <c:PhoneNumberCollection><c:PhoneNumber><c:Number>+49 1</c:Number></c:PhoneNumber></c:PhoneNumberCollection>
 <c:PhysicalAddressCollection>
  <c:PhysicalAddress><c:LabelCollection><c:Label>Personal</c:Label></c:LabelCollection><c:Street>Heimweg 1</c:Street><c:Locality>Köln</c:Locality></c:PhysicalAddress>
  <c:PhysicalAddress><c:LabelCollection><c:Label>Other</c:Label></c:LabelCollection><c:Street>Zweitweg 2</c:Street></c:PhysicalAddress>
  <c:PhysicalAddress><c:LabelCollection><c:Label>Business</c:Label></c:LabelCollection><c:Street>Werk 3</c:Street></c:PhysicalAddress>
  <c:PhysicalAddress><c:LabelCollection><c:Label>Business</c:Label></c:LabelCollection><c:Street>Werk 4</c:Street></c:PhysicalAddress>
 </c:PhysicalAddressCollection>
 <c:UrlCollection><c:Url><c:Value>https://example.org</c:Value></c:Url></c:UrlCollection>
 <c:Notes>Eine Notiz</c:Notes>
 <c:PhotoCollection><c:Photo><c:Url>C:\Users\e\tile.jpg</c:Url><c:Value c:ContentType="image/png">iVBORw0KGgo=</c:Value></c:Photo></c:PhotoCollection>
</c:contact>)";
    TScratchDir dir("contact");
    const std::string path = (dir / "erika.contact").string();
    WriteFileBytes(path, Bytes(contact));
    // The file on disk serves only xmllint, while the reader gets the same bytes from memory. This
    // checks the sample itself, so that a slip in the XML is not mistaken for a fault of the
    // reader.
    if (HaveTool("xmllint"))
        EXPECT_TRUE(Shell("xmllint --noout " + Q(path)));
    else if (VelmoraTest::FixturesRequired())
        ADD_FAILURE() << "xmllint is missing (package libxml2-utils)";
    const TContactInfos infos = ReadContactXmlFile(Bytes(contact));
    EXPECT_EQ(ContactRecords(infos), (std::vector<std::vector<std::string>>{
                                  {"contact", "0", "Erika Mustermann"},
                                  {"field", "0", "nick", "Eri"},
                                  {"field", "0", "company", "Beispiel AG"},
                                  {"field", "0", "title", "Leiterin"},
                                  {"field", "0", "email", "erika@example.org"},
                                  {"field", "0", "email", "e2@example.org"},
                                  {"field", "0", "phone", "+49 1"},
                                  {"field", "0", "work", "Werk 3"},
                                  {"field", "0", "work", "Werk 4"},
                                  {"field", "0", "home", "Heimweg 1"},
                                  {"field", "0", "home", "Köln"},
                                  {"field", "0", "url", "https://example.org"},
                                  {"field", "0", "notes", "Eine Notiz"},
                                  {"field", "0", "picture", "embedded 8 bytes"},
                              }));
    // Stops the test here if the list is empty, since the next line indexes it.
    ASSERT_EQ(infos.size(), 1u);
    // The photo has both a path and embedded data. The path is kept as text, while the picture
    // record above shows that the embedded bytes are used.
    EXPECT_EQ(infos[0].sPictureUrl, "C:\\Users\\e\\tile.jpg");

    // Given and family names make the name when FormattedName is empty.
    EXPECT_EQ(ReadContactXmlFile(Bytes("<c:contact xmlns:c=\"x\"><c:NameCollection><c:Name><c:GivenName> Max "
                                       "</c:GivenName><c:FamilyName>Muster</c:FamilyName></c:Name></c:NameCollection>"
                                       "</c:contact>"))
                  .at(0)
                  .sFormattedName,
              "Max Muster");
}

// Each input must give an empty list, not merely a contact with the doubtful part left out. That
// way neither the content of a referenced file nor an expanded entity can turn up in a field.
TEST(PreviewContact, HostileXmlReadsNoFileAndExpandsNothing)
{
    TScratchDir dir("xxe");
    const std::string secret = (dir / "secret.txt").string();
    // The file really exists, so a parser that did follow the reference would find text to put
    // into a contact, instead of failing merely because the file is missing.
    WriteFileBytes(secret, Bytes("TOPSECRET"));
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE c:contact [\n<!ENTITY lol \"lol\">\n";
    // Nine levels are declared, each naming the one below it ten times. Expanding &lol9; would
    // thus give 10^9 copies of "lol", about 3 GB of text, from a source of well under 2 KB.
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"" + [&] {
            // The lowest entity has no number: level 1 repeats "&lol;", level 2 "&lol1;", and so
            // on up to level 9 with "&lol8;".
            std::string s;
            for (int k = 0; k < 10; ++k)
                s += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
            return s;
        }() + "\">\n";
    // The entity stands in the name, the field that decides whether a contact is returned at all.
    laughs += "]>\n<c:contact xmlns:c=\"x\"><c:NameCollection><c:Name><c:FormattedName>&lol9;</c:FormattedName>"
              "</c:Name></c:NameCollection></c:contact>";
    // The reference stands in the notes while the name is a plain "X". A reader that only dropped
    // the entity would still return a contact, so the empty list demands that the whole document
    // is refused.
    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE c:contact [<!ENTITY x SYSTEM \"file://" + secret +
                                 "\">]>\n<c:contact xmlns:c=\"x\"><c:Notes>&x;</c:Notes><c:NameCollection><c:Name>"
                                 "<c:FormattedName>X</c:FormattedName></c:Name></c:NameCollection></c:contact>";
    struct Case {
        const char* Name;
        std::string Xml;
    } cases[] = {
        {"billion laughs", laughs},
        {"external entity", external},
        {"external DTD", "<?xml version=\"1.0\"?><!DOCTYPE c SYSTEM \"file://" + secret + "\"><c>X</c>"},
        {"not well-formed", "<c:contact><c:Notes>x</c:contact>"},
        {"too deep", std::string(100000, '<') + "a>"},
        {"empty", ""},
    };
    // The list itself is tested, before any flattening to records, and the empty input has to pass
    // like the others.
    for (const Case& c : cases)
        EXPECT_TRUE(ReadContactXmlFile(Bytes(c.Xml)).empty()) << c.Name;
    // These tags are opened but never closed, so the input ends 300 levels down. The result must
    // again be an empty list.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    EXPECT_TRUE(ReadContactXmlFile(Bytes(deep)).empty());
}
