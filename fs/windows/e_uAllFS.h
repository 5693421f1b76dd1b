// The signature scan: files found by their content where no file system
// helps. The caller reads a drive in order and hands every 512-byte position
// to DeepAnalyseSystem; a candidate opens where a known header starts,
// follows the drive block by block (footers, trailing zeros, a ZIP end
// record, type-refining patterns) and closes at the next header or at its
// detected end. Each closed candidate that passes the checks becomes a
// found file under a per-type folder below the drive's signature-search
// folder (markers in e_uFileInfo.h).
//
// Positions and found files count 512-byte sectors from the drive's first
// sector, whatever the drive's own sector size.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"
#include "core/e_uSignatureBlocks.h"
#include "fs/windows/e_uSignatures.h"

struct TDeepAnalyseInfo {
    // One counter per signature-table entry: files added so far of it.
    TIntegerDynArray FileTypes;
    // The open candidate; FirstCluster holds its first sector.
    TFileInfo aFileInfo;
    // Whether a candidate is open. Kept apart from FirstCluster so that a
    // file starting in the drive's very first sector (sector 0) is found.
    bool CandidateOpen = false;
    // Table index of the candidate's signature; kept after it closes.
    std::int32_t PredNumberSignature = 0;
    bool SameSignaturesFound = false;
    // The last block ended with a duplicate-begin pattern of the candidate.
    bool CheckedForHalfFile = false;
    // Candidate size up to the end of the last footer seen; 0: none.
    std::int64_t EOFSize = 0;
    // The last block ended in two zero bytes.
    bool LastByteIsNil = false;
};

// The signature table's pre-test over whole blocks (e_uAllFS.cpp).
class TSignaturePreTest;

class TAllFS {
public:
    TAllFS() = default;
    TAllFS(const TAllFS&) = delete;
    TAllFS& operator=(const TAllFS&) = delete;

    TDeepAnalyseInfo DeepAnalyseInfo;
    // Asked with a type's extension (".jpg") before a file of it is added;
    // false drops the file. Unassigned: every type is taken.
    std::function<bool(const std::string& AExt)> OnCanFileBeAdded;

    // Starts a scan of a drive of the drive list: true when there is
    // something to scan (a signature table and a drive with sectors).
    bool DoBeforeDeepAnalyse(std::int32_t aDriveNumber);
    // Examines the 512 bytes at iStart of buf, the position SectorNumber.
    void DeepAnalyseSystem(const TByteDynArray& buf, std::int64_t iStart, std::int64_t SectorNumber);
    // Same over a raw buffer (the scan loops keep their own).
    void DeepAnalyseSystem(const std::uint8_t* buf, std::size_t ALength, std::int64_t iStart,
                           std::int64_t SectorNumber);
    // Same, with the facts that this scan's pre-test (MakeFacts) gave the
    // position: the tests the facts rule out are skipped, with the same
    // result.
    void DeepAnalyseSystem(const std::uint8_t* buf, std::size_t ALength, std::int64_t iStart,
                           std::int64_t SectorNumber, std::uint32_t AFacts);
    // The pre-test of the signatures of the scan DoBeforeDeepAnalyse
    // started: its own copy of what it needs, so any thread may run it.
    // Empty before the first scan.
    TSignatureFacts MakeFacts() const;
    // Ends the scan after its last position: the open candidate is closed.
    void DoAfterDeepAnalyse(std::int32_t aDriveNumber, std::int64_t LastSectorNumber);

    // Up to ASize bytes of a found file's data from AStart; shorter when the
    // file ends or a read fails. ADrive: the file's drive entry, for a read
    // that must not ask the drive list (nullptr: the list's entry).
    void GetFileData(TByteDynArray& AResult, const TFile& AFile, std::int64_t AStart, std::int64_t ASize,
                     const TDriveInfo* ADrive = nullptr);
    // aSize rounded up to whole sectors of the drive.
    std::int64_t GetSizeOnDisk(const TFile& AFile) const;

private:
    // A table entry with its header's first (up to) 8 bytes as a value and
    // a mask of the fixed bytes: a position whose 8 bytes differ under the
    // mask cannot match, without touching the table.
    struct THeadIndex {
        std::int32_t Entry = 0;
        std::uint64_t Value = 0;
        std::uint64_t Mask = 0;
    };
    // Table entries whose header may start with a given byte, in table
    // order (entries whose first byte is free are in every list).
    std::array<std::vector<THeadIndex>, 256> FByFirstByte;
    // Per table entry: the fact bit of its footer's first bytes (0: no
    // fact, the footer is always looked for).
    std::vector<std::uint32_t> FFooterFact;
    const std::vector<THeadIndex> FNoHeads{};
    // Per table entry: which per-position steps can act while a candidate
    // of it is open (its table fields ask for them).
    static constexpr std::uint32_t kStepSame = 1, kStepHalf = 2, kStepEnd = 4, kStepTruncate = 8, kStepZipEnd = 16;
    std::vector<std::uint32_t> FOpenSteps;
    // The steps of the open candidate's entry, 0 when none is open.
    std::uint32_t OpenCandidateSteps() const;
    std::shared_ptr<const TSignaturePreTest> FPreTest;
    // Per table entry: an OpenDocument type, whose candidate ends at a ZIP end record.
    std::vector<bool> FEndsAtZipEnd;
    std::size_t FIndexedCount = 0;
    std::int32_t FDriveNumber = -1;

    void BuildIndex();
    void CheckIcon(const std::uint8_t* buf, std::size_t ALength, std::int64_t iStart, std::int64_t S,
                   std::int32_t i);
    void CloseCandidate(std::int64_t S);
    void AddFoundFile(std::int32_t i);
    bool ConfirmSameSignature(std::int32_t& i) const;
    void CheckSameSignatures(const std::uint8_t* block);
    void CheckHalfFile(const std::uint8_t* block);
    void CheckEndData(const std::uint8_t* buf, std::size_t ALength, std::int64_t iStart, std::int64_t S);
    void CheckTruncate(const std::uint8_t* block, std::int64_t S);
    void CheckZipEnd(const std::uint8_t* block, std::int64_t S);
    void CheckLastBytes(const std::uint8_t* block);
    void ResetCandidate();
};

// True, with the icon file's length in Size, when a plausible icon
// directory starts at Offset of Buffer.
bool GetIconFileSize(const std::uint8_t* Buffer, std::size_t ALength, std::int64_t& Size, std::int64_t Offset);
bool GetIconFileSize(const TByteDynArray& Buffer, std::int64_t& Size, std::int64_t Offset);

// The program-wide instance.
extern TAllFS* AllFS;
