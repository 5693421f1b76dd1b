// File types known by their content: the table of file signatures (header
// bytes, footers and the settings that steer the signature search) and the
// two lists of file types offered to the user.
//
// The tables are program-wide and read directly by their users (the
// signature search, the first-cluster repair of deleted FAT32 files, the
// RAID layout check, the main window and the deep-scan prompt). They are
// built by the one TFileSignatures instance and emptied when it is freed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TSmallIntDynArray = std::vector<std::int16_t>;  // -1: any byte
using TByteDynArray = std::vector<std::uint8_t>;
using TIntegerDynArray = std::vector<std::int32_t>;

struct TSameSignature {
    std::string Ext;          // ".doc": the type a candidate becomes
    TSmallIntDynArray Data;   // empty: the fallback type when nothing matched
};

struct TSignature {
    std::string Ext;  // "." and the lower-case extension
    TSmallIntDynArray Data;
    TSmallIntDynArray EndData;
    std::vector<TSmallIntDynArray> DuplicateBeginData;
    std::vector<TSameSignature> SameSignatures;
    bool CanDeepSearch = false;
    bool CanTruncate = false;
    bool CanSplitIfLastByteNotNil = false;
    std::int64_t MinSize = 0;  // 0: no minimum
};
using TSignatures = std::vector<TSignature>;

struct TMasterFileType {
    std::string Ext;  // "." and the upper-case extension
    std::string Caption;
    std::int32_t Group = 0;  // 0 archives, 1 audio, 2 databases, 3 documents, 4 images, 5 video, 6 other
};
using TMasterFileTypes = std::vector<TMasterFileType>;

extern TSignatures Signatures;
extern TMasterFileTypes MasterFileTypes;
extern TMasterFileTypes SearchableFileTypes;
extern TIntegerDynArray MasterFileTypeGroupsLanguageID;
extern TIntegerDynArray SearchableFileTypeGroupsLanguageID;

class TFileSignatures {
public:
    // Builds the signature table, then the full type list with its group
    // keys, then the searchable list with its group keys.
    TFileSignatures();
    // Empties every table.
    ~TFileSignatures();
    TFileSignatures(const TFileSignatures&) = delete;
    TFileSignatures& operator=(const TFileSignatures&) = delete;

    // Looks for the first entry of extension AExt (".jpg", compared exactly)
    // whose header fits in buf from AStart: AFound := one was found, ASame :=
    // its header matches there.
    void CheckSignatureByFileExt(const std::string& AExt, const TByteDynArray& buf,
                                 std::int32_t AStart, bool& AFound, bool& ASame) const;
    // The extension of the last entry whose header matches buf from offset
    // 0; empty when none. ".jfi" is answered as ".jpg".
    std::string GetFileExtBySignature(const TByteDynArray& buf) const;

    static void AddFileType(TMasterFileTypes& AFileTypes, std::int32_t aGroup,
                            const std::string& anExt, const std::string& aCaption);
    static void AddFileTypeGroup(TIntegerDynArray& AFileTypeGroupsLanguageID,
                                 std::int32_t aLanguageID);

    // Hex digit pairs to values: a pair holding "X" is -1 (any byte); an odd
    // last character is ignored.
    static TSmallIntDynArray HexToSignatureData(const std::string& AText);
    // Whether every byte of AData that is not -1 equals buf at AStart + its
    // index; false when AData does not fit in buf from AStart.
    static bool SignatureMatches(const TSmallIntDynArray& AData, const std::uint8_t* buf,
                                 std::size_t ALength, std::int64_t AStart);

private:
    static void AddSignature(const std::string& AExt, const std::string& AData,
                             const std::string& AEndData = std::string());
    static void SetCanDeepSearch(const std::string& AExt);
    static void SetCanTruncate(const std::string& AExt);
    static void SetCanSplitIfLastByteNotNil(const std::string& AExt);
    static void SetMinSize(const std::string& AExt, std::int64_t AMinSize);
    static void AddDuplicateBeginData(const std::string& AExt, const std::string& AData);
    static void AddSameSignature(const std::string& AExt, const std::string& ANewExt,
                                 const std::string& AData = std::string());

    static void BuildSignatures();
    static void BuildMasterFileTypes();
    static void BuildSearchableFileTypes();
};

// The program-wide instance, made by start-up code (tests make their own).
extern TFileSignatures* FileSignatures;
