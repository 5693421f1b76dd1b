// The details rows of a found file: headings that received no rows give way
// to the next, empty captions and values are left out, PDF dates go under
// the dates heading, the HTML head's meta tags and a text's name, characters
// and lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "preview/uPreviewDetails.h"

namespace {

// The English captions, set for the test and cleared after it.
class PreviewDetailsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* Captions[] = {"General", "Contents", "Origin", "Image", "Name", "Title", "Author",
                                  "Company", "Manager", "Application", "Template", "Pages", "Lines",
                                  "Characters", "Created", "Last saved", "Last printed", "Last saved by",
                                  "Sheets", "Sheet name", "Rows", "Columns", "Character set",
                                  "Description", "Keywords", "Dimensions", "Width", "Height",
                                  "%d pixels"};
        for (int I = 0; I < 29; ++I)
            Lang_s_PreviewDetails.Assign(I, Captions[I]);
    }
    void TearDown() override { Lang_s_PreviewDetails.Clear(); }
};

// "#Heading" for a heading, "Caption=Value" for a row.
std::vector<std::string> Rows(const TDetails& ADetails)
{
    std::vector<std::string> Out;
    for (const TDetail& D : ADetails) {
        if (D.IsGroup) {
            EXPECT_TRUE(D.Value.empty());
            Out.push_back("#" + D.Caption);
        } else {
            Out.push_back(D.Caption + "=" + D.Value);
        }
    }
    return Out;
}

using V = std::vector<std::string>;

double Moment(int Y, int Mo, int D, int H, int Mi, int S)
{
    double Value = 0;
    EXPECT_TRUE(TryEncodeDateTime(Y, Mo, D, H, Mi, S, 0, Value));
    return Value;
}

}  // namespace

TEST_F(PreviewDetailsTest, ImageTextAndSpreadsheetRows)
{
    EXPECT_EQ(Rows(PreviewDetails.GetImageDetails(640, 480)),
              (V{"#Image", "Dimensions=640 x 480", "Width=640 pixels", "Height=480 pixels"}));

    struct TTextCase {
        const char* FileName;
        std::string Text;
        V Expected;
    };
    const TTextCase TextCases[] = {
        {"notes.txt", "ab\r\nc", {"#General", "Name=notes", "#Contents", "Characters=3", "Lines=2"}},
        {"dir/notes.old.txt", "ab\nc\n", {"#General", "Name=notes.old", "#Contents", "Characters=3", "Lines=2"}},
        // A name that is nothing but an extension stays whole.
        {".profile", "", {"#General", "Name=.profile", "#Contents", "Characters=0", "Lines=0"}},
        // Characters, not bytes: Cyrillic letters take two bytes each in
        // UTF-8, a musical symbol four.
        {"ru.txt", "\xD0\x9F\xD1\x80\xD0\xB8\n\xF0\x9D\x84\x9E",
         {"#General", "Name=ru", "#Contents", "Characters=4", "Lines=2"}},
        {"big.txt", std::string(12345, 'x'), {"#General", "Name=big", "#Contents", "Characters=12,345", "Lines=1"}},
    };
    for (const TTextCase& C : TextCases) {
        SCOPED_TRACE(C.FileName);
        EXPECT_EQ(Rows(PreviewDetails.GetTextDetails(C.FileName, C.Text)), C.Expected);
    }

    EXPECT_EQ(Rows(PreviewDetails.GetSpreadsheetDetails("Microsoft Excel", 3, "Sheet1", 65536, 12)),
              (V{"#General", "Application=Microsoft Excel", "Sheets=3", "#Contents", "Sheet name=Sheet1",
                 "Rows=65,536", "Columns=12"}));
}

TEST_F(PreviewDetailsTest, DocumentRowsFollowWhatTheSummaryHolds)
{
    const double Created = Moment(2020, 5, 6, 7, 8, 9), Saved = Moment(2021, 1, 2, 3, 4, 5);
    TSMWordSummaryInformation Full;
    Full.Title = "Report";
    Full.Author = "Ann";
    Full.AppName = "Microsoft Word";
    Full.Template = "Normal.dotm";
    Full.Company = "Example";
    Full.LastAuthor = "Bob";
    Full.PageCount = 1200;
    Full.Created = Created;
    Full.LastSaved = Saved;
    TSMWordSummaryInformation Undated;
    TSMWordSummaryInformation CreatedOnly;
    CreatedOnly.Created = Created;
    struct TDocCase {
        const char* Name;
        const TSMWordSummaryInformation* Info;
        const char* AppName;
        V Expected;
    };
    const TDocCase Cases[] = {
        {"full summary", &Full, "",
         {"#General", "Title=Report", "Author=Ann", "Application=Microsoft Word", "Template=Normal.dotm",
          "#Contents", "Characters=5", "Pages=1,200", "#Origin", "Company=Example",
          "Created=" + FormatFileDate("c", Created), "Last saved=" + FormatFileDate("c", Saved), "Last printed=",
          "Last saved by=Bob"}},
        // No title still gives the title row; no dates give no date rows,
        // so the origin heading goes.
        {"no summary", nullptr, "WordPerfect Document",
         {"#General", "Title=", "Application=WordPerfect Document", "#Contents", "Characters=5"}},
        {"undated", &Undated, "", {"#General", "Title=", "Application=", "#Contents", "Characters=5"}},
        // A created date without a printed one: the printed row is there, empty.
        {"created only", &CreatedOnly, "",
         {"#General", "Title=", "Application=", "#Contents", "Characters=5", "#Origin",
          "Created=" + FormatFileDate("c", Created), "Last printed="}},
    };
    for (const TDocCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(Rows(PreviewDetails.GetDocumentDetails(C.Info, {"abc", "", "de"}, C.AppName)), C.Expected);
    }
}

TEST_F(PreviewDetailsTest, PdfDatesGoUnderTheDatesHeading)
{
    EXPECT_TRUE(PreviewDetails.GetPDFDetails({}).empty());
    const std::string Moment1 = FormatFileDate("c", Moment(2010, 12, 31, 23, 59, 59));
    ASSERT_FALSE(Moment1.empty());
    EXPECT_EQ(Rows(PreviewDetails.GetPDFDetails({" Title = Report ", "CreationDate=D:20101231235959+01'00'",
                                                 "ModDate=d:20101231235959Z", "Producer=GPL Ghostscript 10.0",
                                                 "Keywords=", "Trapped"})),
              (V{"#General", "Title=Report", "Producer=GPL Ghostscript 10.0", "Keywords=", "Trapped=", "#Origin",
                 "CreationDate=" + Moment1, "ModDate=" + Moment1}));
    // Values that only look like dates stay as they are: too short, not
    // digits, no such day; a value may hold "=" itself.
    EXPECT_EQ(Rows(PreviewDetails.GetPDFDetails({"A=D:2010", "B=D:2010123123595", "C=D:2010AB31235959",
                                                 "D=D:20100231120000", "E=x=y"})),
              (V{"#General", "A=D:2010", "B=D:2010123123595", "C=D:2010AB31235959", "D=D:20100231120000",
                 "E=x=y"}));
    double Parsed = 0;
    EXPECT_TRUE(ParsePDFDate("D:19991231000000", Parsed));
    EXPECT_DOUBLE_EQ(Parsed, Moment(1999, 12, 31, 0, 0, 0));
}

TEST_F(PreviewDetailsTest, HtmlHeadMetaTags)
{
    struct THtmlCase {
        const char* Name;
        std::string Source;
        V Expected;
    };
    const THtmlCase Cases[] = {
        {"no meta tags", "<html><head><title>T</title></head><body>x</body></html>", {"#General", "Title=T"}},
        {"every tag",
         "<HTML><HEAD><META NAME=\"Author\" CONTENT=\"Ann Example\">"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
         "<meta name='description' content='A page'><meta name=keywords content=\"a, b\"></HEAD></HTML>",
         {"#General", "Title=T", "Author=Ann Example", "Character set=windows-1251", "#Content",
          "Description=A page", "Keywords=a, b"}},
        {"charset attribute", "<head><meta charset=\"utf-8\"/></head>",
         {"#General", "Title=T", "Character set=utf-8"}},
        // Meta tags in the body do not count when there is a head.
        {"tags outside the head", "<head></head><body><meta name=\"author\" content=\"X\"></body>",
         {"#General", "Title=T"}},
        // No head: the whole source is examined; an unclosed tag ends the walk.
        {"no head", "<meta name=\"keywords\" content=\"k\"><meta name=\"author\" content=\"A",
         {"#General", "Title=T", "#Content", "Keywords=k"}},
    };
    for (const THtmlCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(Rows(PreviewDetails.GetHTMLDetails("T", C.Source)), C.Expected);
    }
    // A tag's name is compared by as many characters as the name asked for.
    EXPECT_EQ(GetMetaValue("author", "<meta name=\"authority\" content=\"no\"><meta name=\"author\" content=\"yes\">"),
              "no");
    EXPECT_EQ(GetMetaValue("author", "<meta name=\"author\" content=\"\"><meta name=\"author\" content=\"yes\">"),
              "yes");
}
