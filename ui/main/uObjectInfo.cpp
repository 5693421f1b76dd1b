/*
 * Builds the multi-line text that describes one entry of the global file list. GetObjectInfoText
 * looks the number up in Files, turns some kinds of entry away with empty text, then follows one
 * of three branches: drive root, folder or file. AddLine joins the pieces and NamesLine shortens a
 * folder's list of names. The result goes out through AText, which is left empty on a wrong number
 * or an exception.
 */
#include "ui/main/uObjectInfo.h"

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "ui/main/uMain.h"

#include <vector>

std::function<void(const TFile&, std::string&)> ObjectInfoOnGetFileLocation;

namespace {

// The break goes before a line, not after it, so whichever line comes first starts the text and no
// break trails it.
void AddLine(std::string& AText, const std::string& ALine)
{
    if (!AText.empty())
        AText += "\r\n";
    AText += ALine;
}

// "Folders: A, B, C..." cut once the line passes ALimit characters.
std::string NamesLine(const std::string& ACaption, const std::vector<std::string>& ANames, std::size_t ALimit)
{
    std::string Line = ACaption;
    for (const std::string& Name : ANames) {
        Line += " " + Name + ",";
        // The limit is tested after a name is added, so the name that crosses it stays whole. With
        // caption "In:" and limit 12, "ab" gives 7 characters and "cdefgh" 15, so the result is
        // "In: ab, cdefgh...". The caption counts too.
        if (Line.size() > ALimit) {
            Line.pop_back();
            return Line + "...";
        }
    }
    if (!Line.empty() && Line.back() == ',')
        Line.pop_back();
    return Line;
}

}  // namespace

void GetObjectInfoText(int AFileNumber, bool AShowLocation, bool AShowStatus, bool AForceDeleted, std::string& AText)
{
    AText.clear();
    try {
        if (!Files || Files->IsWrongNumber(AFileNumber))
            return;
        const TFile& F = Files->List[static_cast<std::size_t>(AFileNumber)];
        const TFileInfo& Info = F.FileInfo;
        if (TFiles::IsDeepAnalyse(Info) || TFiles::IsLostAndFound(Info) || Info.aDeepAnalyse ||
            F.ParentCluster == FileMarkers::LostAndFound)
            return;
        // Shared by the folder and file branches, which place this line differently: after the
        // creation date for a folder, last but for the status for a file.
        auto Location = [&] {
            if (!AShowLocation || !ObjectInfoOnGetFileLocation)
                return;
            std::string Where;
            ObjectInfoOnGetFileLocation(F, Where);
            AddLine(AText, Lang_Main[10] + " " + Where);
        };
        if (TFiles::IsRootDir(Info)) {
            if (!Drives || Drives->IsWrongNumber(Info.aDriveNumber))
                return;
            const TDriveInfo* D = Drives->Get(Info.aDriveNumber);
            if (D->aFreeSize > 0)
                AddLine(AText, Lang_e_Drives[26] + " " + FormatDiskSize(D->aFreeSize));
            const std::int64_t Size = Drives->GetSize(Info.aDriveNumber, false);
            if (Size > 0)
                AddLine(AText, Lang_e_Drives[25] + " " + FormatDiskSize(Size));
            const std::string System = Drives->GetSystemNameBySystem(Info.aDriveNumber, false);
            if (!System.empty())
                AddLine(AText, Lang_e_Drives[27] + " " + System);
            return;
        }
        if (Info.blnFolder) {
            const std::string Created = FormatFileDate("c", Info.TimeStamp.dtCreated);
            if (!Created.empty())
                AddLine(AText, Lang_Main[9] + " " + Created);
            Location();
            if (Folders) {
                std::vector<std::string> Inside, Sub;
                // Without a main window both existing and deleted entries are listed.
                const bool Existing = fMain ? fMain->ShowExisting : true;
                const bool Deleted = fMain ? fMain->ShowDeleted : true;
                Folders->GetFilesInside(AFileNumber, Existing, Deleted, Inside, Sub);
                if (!Sub.empty())
                    AddLine(AText, NamesLine(Lang_Main[11], Sub, 80));
                if (!Inside.empty())
                    AddLine(AText, NamesLine(Lang_Main[12], Inside, 60));
            }
            return;
        }
        AddLine(AText, Lang_Main[13] + " " + Files->GetType(Info.strName));
        AddLine(AText, Lang_Main[14] + " " + FormatSize(Info.aSize));
        Location();
        if (AShowStatus)
            AddLine(AText, Lang_e_Files[14] + ": " + Lang_e_Files[AForceDeleted || Info.blnDeleted ? 1 : 0]);
    } catch (...) {
        // A half-built text is dropped, so the caller gets all the lines or none.
        AText.clear();
    }
}
