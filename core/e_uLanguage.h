// Interface texts from the language files.
//
// Each language has two files named after it, "NAME.lng": the window file in
// the language folder (GetLanguagePath) and the common file in its "Common/"
// subfolder. Each section of a file fills one table Lang_<section>; code asks
// for a text by table and index (Lang_e_Message[10] is key "10" of section
// "e_Message" of the common file). A missing key, or an index outside the
// table, gives an empty text.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

class TIniFile;

// A table of texts with the indexes 0..High().
class TLangTable {
public:
    explicit TLangTable(int AHigh) : FItems(static_cast<std::size_t>(AHigh + 1)) {}

    // The text at AIndex; an empty text outside 0..High().
    const std::string& operator[](long long AIndex) const
    {
        if (AIndex < 0 || static_cast<unsigned long long>(AIndex) >= FItems.size())
            return Empty();
        return FItems[static_cast<std::size_t>(AIndex)];
    }
    int High() const { return static_cast<int>(FItems.size()) - 1; }
    std::size_t Count() const { return FItems.size(); }
    // Ignored outside 0..High().
    void Assign(long long AIndex, std::string AText)
    {
        if (AIndex >= 0 && static_cast<unsigned long long>(AIndex) < FItems.size())
            FItems[static_cast<std::size_t>(AIndex)] = std::move(AText);
    }
    void Clear()
    {
        for (std::string& s : FItems)
            s.clear();
    }

    static const std::string& Empty();

private:
    std::vector<std::string> FItems;
};

// Window file.
extern TLangTable Lang_Main, Lang_Menu, Lang_StatusBar, Lang_Message, Lang_AnalyseProgress,
    Lang_Preview, Lang_RecoveryList, Lang_FindFile, Lang_DiskManager, Lang_ProgramSettings,
    Lang_WhereFiles, Lang_Master, Lang_MasterWelcome, Lang_MasterAnalyseFinish,
    Lang_MasterResult, Lang_RaidWizard, Lang_RaidWelcome, Lang_RaidAnalyseType,
    Lang_RaidSelectDrives, Lang_RaidVendor, Lang_RaidManual, Lang_RaidProgress, Lang_RaidResult;

// Common file.
extern TLangTable Lang_e_General, Lang_e_Drives, Lang_e_Raid, Lang_e_Files, Lang_e_Message,
    Lang_e_Controls, Lang_s_About, Lang_s_Community, Lang_s_ChangeFirstCluster,
    Lang_s_SaveAnalysisInfo, Lang_s_CreateImage, Lang_s_CreateVirtual, Lang_s_DiskSize,
    Lang_s_FindPartitions, Lang_s_HexViewer, Lang_s_Goto, Lang_s_PreviewMain,
    Lang_s_PreviewDetails, Lang_s_Properties, Lang_s_Rename, Lang_s_FileExists,
    Lang_MasterChooseDrive, Lang_MasterAnalyseType, Lang_MasterFileTypes, Lang_MasterFileOptions,
    Lang_MasterReAnalyse, Lang_MasterProgress, Lang_MasterRecoverType, Lang_MasterFinish,
    Lang_MasterSaveOptions, Lang_MasterSaveProgress, Lang_MasterZIPOptions,
    Lang_MasterZIPProgress, Lang_MasterFTPRecoveryOptions, Lang_MasterFTPFiles,
    Lang_MasterFTPOptions, Lang_MasterFTPClient, Lang_MasterFTPFinalAction;

// One section of a language file and the table it fills.
struct TLangSection {
    const char* Name;
    TLangTable* Table;
};
// The sections of each file, in the order they are read.
const std::vector<TLangSection>& WindowLanguageSections();
const std::vector<TLangSection>& CommonLanguageSections();

// Reads keys "0".."N" of ASection into ATable. A value is decoded as UTF-8
// and trimmed of blanks and control characters; "@section[n]" is replaced
// by key n of that section of the same file, untrimmed and not followed
// further; every "<br>", in any letter case, becomes one line feed.
void ReadLanguageSection(const TIniFile& AIniFile, TLangTable& ATable, int N,
                         const std::string& ASection);
// The text of one value by the rules above.
std::string LanguageValue(const TIniFile& AIniFile, const std::string& ASection,
                          const std::string& AKey);

// Load GetLanguagePath() + ALanguage + ".lng" (window file) or
// GetLanguagePath() + "Common/" + ALanguage + ".lng" (common file) into the
// tables. False, tables unchanged, when the file does not exist or the name
// is not a plain file name; true once the file is found.
bool LoadLanguageFile(const std::string& ALanguage);
bool LoadCommonLanguage(const std::string& ALanguage);
// Empties every table.
void ClearLanguageTables();

// The language of the user's locale (LC_ALL, LC_MESSAGES, LANG), else
// "English".
std::string GetDefaultLanguage();
// Language file name for a Windows language ID in decimal; "English" for
// anything not listed.
std::string LanguageNameByID(const std::string& AID);
// Language file name for a locale name such as "de_DE.UTF-8" or
// "sr_RS@latin"; "English" for anything not known.
std::string LanguageNameByLocale(const std::string& ALocale);

struct TLanguageCaption {
    std::string sLanguage;  // language file name without ".lng"
    std::string sCaption;   // the language's own name
    int ImageIndex = -1;    // flag in the language image list, -1 for none
};
using TLanguageCaptions = std::vector<TLanguageCaption>;

// The languages with a native caption and a flag (image index = position).
const TLanguageCaptions& LanguageCaptions();
// The installed languages: every "*.lng" file of the language folder whose
// name is longer than four characters, sorted by name without regard to
// case, with the caption and flag of LanguageCaptions() (names compared
// without regard to case), or the name itself and no flag.
TLanguageCaptions GetInstalledLanguages();

// Fills a text from the language files as a template, never as a printf
// format. Delphi-style specifiers "%s", "%d", "%u", "%x", "%f", "%g", "%e",
// "%n", "%m", "%p", with an optional argument index ("%0:s"), left
// justification ("-"), width and precision ("%.1f", "%5d"), are each
// replaced by the next argument text (or the indexed one), padded with
// blanks to the width (the precision is accepted and ignored: the argument
// is already text); "%%" gives "%". A malformed specifier, or one with
// no argument left, stays as it stands.
std::string FormatLangText(const std::string& ATemplate,
                           std::initializer_list<std::string> AArgs);
std::string FormatLangText(const std::string& ATemplate, const std::vector<std::string>& AArgs);
