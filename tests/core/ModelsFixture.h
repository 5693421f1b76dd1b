// A fresh set of models with an in-memory folder tree, and small builders
// for drives, folders and files, for the model tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "core/e_uMemoryFolderTree.h"
#include "core/e_uAnalyse.h"
#include "fs/e_uAnalyserTable.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"

// Sets language texts for one test and puts the old ones back afterwards.
class TLangTexts {
public:
    // Texts go back in reverse order of saving. If one index was set twice, "old" to "a" to "b",
    // the saves hold "old" and then "a"; walking backwards writes "a" first and "old" last, so the
    // text from before the test wins.
    ~TLangTexts()
    {
        for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it)
            it->first.first->Assign(it->first.second, it->second);
    }
    void Set(TLangTable& ATable, int AIndex, const std::string& AText)
    {
        // The current text must be saved before Assign overwrites it. The save holds the table's
        // address, so the table has to outlive this object.
        FSaved.emplace_back(std::make_pair(&ATable, AIndex), ATable[AIndex]);
        ATable.Assign(AIndex, AText);
    }

private:
    std::vector<std::pair<std::pair<TLangTable*, int>, std::string>> FSaved;
};

class ModelsTest : public ::testing::Test {
protected:
    TEngineModels M;
    TEngineAnalysers A;
    TMemoryFolderTree Tree;
    TLangTexts Texts;

    void SetUp() override
    {
        M.Folders.AssignTreeView(&Tree);
        // These are globals shared with other tests in the process, so they are put to known
        // values here rather than trusted to be at their defaults.
        MasterMode = false;
        PartRecAnalyseInfo = {};
        LoadingAnalysisInfo = false;
    }
    void TearDown() override
    {
        MasterMode = false;
        PartRecAnalyseInfo = {};
    }

    std::int32_t AddDrive(const std::string& ADrive, TDriveTypes ATypes, const std::string& ACaption = "")
    {
        TDriveInfo d;
        // ClearInfo comes first so that the fields not set below hold cleared values instead of
        // indeterminate ones.
        TDrives::ClearInfo(d);
        d.Drive = ADrive;
        d.DriveTypes = ATypes;
        // An empty caption falls back to the device path.
        d.Caption = ACaption.empty() ? ADrive : ACaption;
        return M.Drives.Add(d, false);
    }
    // A volume with its top entry and tree node under the computer group.
    std::int32_t AddVolume(const std::string& AMountPoint, TTreeNode* ANode = nullptr)
    {
        const std::int32_t n = AddDrive("/dev/x" + AMountPoint, {TDriveType::dtVolume}, AMountPoint);
        M.Drives.List[static_cast<std::size_t>(n)].DriveLetter = AMountPoint;
        // The drive's index n goes into the tree node, which ties the node to the entry just added
        // to M.Drives.
        TTreeNode node = M.Folders.AddParent(AMountPoint, n, FileMarkers::Root, 7, M.Folders.AddMyComputer());
        if (ANode)
            *ANode = node;
        return n;
    }
    // AddFolder and AddFile both end here and differ in the folder flag; a deleted entry has to be
    // made through this method directly. The result is whatever Files.Add returns.
    std::int32_t AddEntry(std::int32_t ADrive, const std::string& AName, std::int64_t AParent,
                          std::int64_t AFirstCluster, bool AFolder, bool ADeleted = false)
    {
        TFileInfo f;
        TFiles::ClearInfo(f, ADrive);
        f.strName = AName;
        f.blnFolder = AFolder;
        f.blnDeleted = ADeleted;
        f.FirstCluster = AFirstCluster;
        return M.Files.Add(f, AParent, false);
    }
    std::int32_t AddFolder(std::int32_t ADrive, const std::string& AName, std::int64_t AParent, std::int64_t AFirst)
    {
        return AddEntry(ADrive, AName, AParent, AFirst, true);
    }
    std::int32_t AddFile(std::int32_t ADrive, const std::string& AName, std::int64_t AParent, std::int64_t AFirst = 0)
    {
        return AddEntry(ADrive, AName, AParent, AFirst, false);
    }
};
