// Blocks of missing members rebuilt from the other blocks of their stripe
// row: XOR with the P parity, or from RAID 6's Q syndrome over GF(2^8)
// (polynomial 0x11D, generator 2), alone or with P.
#include <cassert>
#include <cstring>

#include "raid/e_uRaid.h"
#include "raid/e_uRaid_Internal.h"

using RaidInternal::IsDrivePresent;
using RaidInternal::IsMemberPresent;

namespace {

using O = TRaidBlockOrder;
using TBlock = TRaid::TRaidReadBlock;

std::uint8_t FGaloisLog[256];
std::uint8_t FGaloisILog[256];
std::once_flag GaloisOnce;

// The Q syndrome of Linux md weights each data block by its slot counted
// from the column after Q, wrapping round and passing over P and Q
// (raid6_d0 and raid6_idx_to_slot in the kernel's raid5.c). These orders
// are md's four RAID 6 layouts; where data follows Q the slot is the data
// index anyway, for the asymmetric two it is not. The other orders, which
// md does not make, weight block k of the row's data order with g^k.
bool WeightsFromQ(O AOrder)
{
    return AOrder == O::rboLeftSynchronousP_Q || AOrder == O::rboLeftAsynchronousP_Q ||
           AOrder == O::rboRightSynchronous || AOrder == O::rboRightAsynchronous;
}

// The sources of a block over the W columns base..base+W-1, visited from
// the row's first data column on.
void FillSources(const TRaidInfo& R, TBlock& ABlock, int ABase, int AWidth, int ATarget, int AStart, int AP, int AQ,
                 int ASkip)
{
    ABlock.ParityData.clear();
    ABlock.ParityP.clear();
    ABlock.ParityQ.clear();
    if (AWidth <= 0 || ABase < 0 || static_cast<std::int64_t>(ABase) + AWidth > static_cast<std::int64_t>(R.Disks.size()))
        return;
    const int parities = (AP >= 0 ? 1 : 0) + (AQ >= 0 ? 1 : 0);
    const bool mdWeights = AQ >= 0 && WeightsFromQ(R.BlockOrder);
    const int localStart = ((AStart - ABase) % AWidth + AWidth) % AWidth;
    int missing = 0;
    for (int i = 0; i < AWidth; ++i) {
        const int c = ABase + (localStart + i) % AWidth;
        if (c == ASkip)
            continue;
        const bool present = IsMemberPresent(R, c);
        if (!present && ++missing > parities) {
            // More members of the row are lost than it has parities.
            ABlock.ParityData.clear();
            ABlock.ParityP.clear();
            ABlock.ParityQ.clear();
            return;
        }
        TBlock source;
        const TRaidDisk& d = R.Disks[static_cast<std::size_t>(c)];
        source.DriveNumber = d.DriveNumber;
        source.Offset = d.Offset;
        source.StartingSector = ABlock.StartingSector;
        source.SectorCount = ABlock.SectorCount;
        // RAID 5E's members end where their spare rows begin, for every
        // member alike; the other types end at each member's own size.
        source.LimitBytes = R.RaidType == TRaidType::rt5e ? ABlock.LimitBytes : d.Size;
        if (c == AP) {
            if (present)
                ABlock.ParityP.push_back(std::move(source));
        } else if (c == AQ) {
            if (present)
                ABlock.ParityQ.push_back(std::move(source));
        } else {
            const int k = static_cast<int>(ABlock.ParityData.size());
            source.QIndex = k;
            if (mdWeights) {
                const int localC = c - ABase, localP = AP - ABase, localQ = AQ - ABase;
                const int distance = ((localC - localQ - 1) % AWidth + AWidth) % AWidth;
                const int pDistance = ((localP - localQ - 1) % AWidth + AWidth) % AWidth;
                source.QIndex = distance - (pDistance < distance ? 1 : 0);
            }
            if (c == ATarget) {
                ABlock.DataBlockNumber = k;
                ABlock.QIndex = source.QIndex;
            }
            ABlock.ParityData.push_back(std::move(source));
        }
    }
}

void XorInto(std::uint8_t* ADest, const std::uint8_t* ASource, std::size_t ALength)
{
    std::size_t i = 0;
    for (; i + 8 <= ALength; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, ADest + i, 8);
        std::memcpy(&b, ASource + i, 8);
        a ^= b;
        std::memcpy(ADest + i, &a, 8);
    }
    for (; i < ALength; ++i)
        ADest[i] ^= ASource[i];
}

// The 256 products of one factor, for byte-by-byte table lookups.
struct TMulRow {
    std::uint8_t V[256];
    explicit TMulRow(std::uint8_t AFactor)
    {
        for (int b = 0; b < 256; ++b)
            V[b] = TRaid::GaloisMul(AFactor, static_cast<std::uint8_t>(b));
    }
};

void MulXorInto(std::uint8_t* ADest, const std::uint8_t* ASource, std::size_t ALength, const TMulRow& ARow)
{
    for (std::size_t i = 0; i < ALength; ++i)
        ADest[i] ^= ARow.V[ASource[i]];
}

std::size_t BlockBytes(const TBlock& ABlock) { return static_cast<std::size_t>(ABlock.SectorCount) * 512; }

std::uint8_t* Sized(std::vector<std::uint8_t>& ABuffer, std::size_t ALength)
{
    if (ABuffer.size() < ALength)
        ABuffer.resize(ALength);
    return ABuffer.data();
}

}  // namespace

void TRaid::FillParityBlocks(const TRaidInfo& R, TRaidReadBlock& ABlock, int ATargetCol, int AStartCol, int APCol,
                             int AQCol, int ASkipCol)
{
    try {
        FillSources(R, ABlock, 0, static_cast<int>(R.Disks.size()), ATargetCol, AStartCol, APCol, AQCol, ASkipCol);
    } catch (...) {
        ABlock.ParityData.clear();
        ABlock.ParityP.clear();
        ABlock.ParityQ.clear();
    }
}

void TRaid::FillGroupParityBlocks(const TRaidInfo& R, TRaidReadBlock& ABlock, int AGroup, int ATargetCol,
                                  int AStartCol, int APCol, int AQCol)
{
    try {
        const std::int64_t base = static_cast<std::int64_t>(AGroup) * R.DisksInGroup;
        if (base < 0 || base > INT32_MAX)
            throw 0;
        FillSources(R, ABlock, static_cast<int>(base), R.DisksInGroup, ATargetCol, AStartCol, APCol, AQCol, -1);
    } catch (...) {
        ABlock.ParityData.clear();
        ABlock.ParityP.clear();
        ABlock.ParityQ.clear();
    }
}

void TRaid::RebuildBlock(const TRaidInfo& R, const TRaidReadBlock& ABlock, std::uint8_t* ABuffer,
                         TRaidReadContext& AContext)
{
    try {
        if (R.RaidType == TRaidType::rt6 || R.RaidType == TRaidType::rt60) {
            std::int64_t present = 0;
            for (const TRaidReadBlock& s : ABlock.ParityData)
                if (IsDrivePresent(s.DriveNumber))
                    ++present;
            const std::int64_t width = GetDisksInGroup(R);
            if (present < width - 3)
                RebuildByPQ(R, ABlock, ABuffer, AContext);
            else if (!ABlock.ParityP.empty())
                RebuildByXor(ABlock, ABuffer, AContext);
            else if (!ABlock.ParityQ.empty())
                RebuildByQ(R, ABlock, ABuffer, AContext);
            else
                AContext.Incomplete = true;
            return;
        }
        if (!ABlock.ParityData.empty() || !ABlock.ParityP.empty())
            RebuildByXor(ABlock, ABuffer, AContext);
        else
            AContext.Incomplete = true;
    } catch (...) {
        AContext.Incomplete = true;
    }
}

void TRaid::RebuildByXor(const TRaidReadBlock& ABlock, std::uint8_t* ABuffer, TRaidReadContext& AContext)
{
    const std::size_t length = BlockBytes(ABlock);
    std::uint8_t* source = Sized(AContext.Source, length);
    for (std::size_t i = 0; i < ABlock.ParityData.size(); ++i) {
        if (static_cast<std::int64_t>(i) == ABlock.DataBlockNumber)
            continue;
        const TRaidReadBlock& s = ABlock.ParityData[i];
        if (!IsDrivePresent(s.DriveNumber)) {
            // A second lost data block: the XOR cannot give this one.
            AContext.Incomplete = true;
            continue;
        }
        ReadMemberBlock(s, source, AContext);
        XorInto(ABuffer, source, length);
    }
    if (!ABlock.ParityP.empty()) {
        ReadMemberBlock(ABlock.ParityP.front(), source, AContext);
        XorInto(ABuffer, source, length);
    } else {
        AContext.Incomplete = true;  // the data blocks alone do not give it
    }
}

void TRaid::RebuildByQ(const TRaidInfo& R, const TRaidReadBlock& ABlock, std::uint8_t* ABuffer,
                       TRaidReadContext& AContext)
{
    (void)R;
    if (ABlock.ParityData.empty() || ABlock.ParityQ.empty()) {
        AContext.Incomplete = true;
        return;
    }
    InitGalois();
    const std::size_t length = BlockBytes(ABlock);
    std::uint8_t* source = Sized(AContext.Source, length);
    std::uint8_t* acc = Sized(AContext.Accumulator, length);
    std::memset(acc, 0, length);
    for (std::size_t i = 0; i < ABlock.ParityData.size(); ++i) {
        if (static_cast<std::int64_t>(i) == ABlock.DataBlockNumber)
            continue;
        const TRaidReadBlock& s = ABlock.ParityData[i];
        if (!IsDrivePresent(s.DriveNumber)) {
            AContext.Incomplete = true;
            continue;
        }
        ReadMemberBlock(s, source, AContext);
        MulXorInto(acc, source, length, TMulRow(GaloisPower(s.QIndex)));
    }
    ReadMemberBlock(ABlock.ParityQ.front(), source, AContext);
    // Q + the others' weighted sum = g^x * D_x.
    XorInto(acc, source, length);
    const TMulRow divide(GaloisPower(255 - ABlock.QIndex % 255));
    for (std::size_t j = 0; j < length; ++j)
        ABuffer[j] = divide.V[acc[j]];
}

void TRaid::RebuildByPQ(const TRaidInfo& R, const TRaidReadBlock& ABlock, std::uint8_t* ABuffer,
                        TRaidReadContext& AContext)
{
    (void)R;
    if (ABlock.ParityP.empty() || ABlock.ParityQ.empty() || ABlock.ParityData.empty()) {
        // More of the row is lost than P and Q can give back.
        AContext.Incomplete = true;
        return;
    }
    InitGalois();
    const std::int64_t x = ABlock.DataBlockNumber;
    std::int64_t y = -1;
    for (std::size_t i = 0; i < ABlock.ParityData.size(); ++i)
        if (static_cast<std::int64_t>(i) != x && !IsDrivePresent(ABlock.ParityData[i].DriveNumber)) {
            if (y >= 0) {
                AContext.Incomplete = true;  // a third lost block
                return;
            }
            y = static_cast<std::int64_t>(i);
        }
    if (y < 0) {
        AContext.Incomplete = true;
        return;
    }
    const int cx = ABlock.QIndex % 255;
    const int cy = ABlock.ParityData[static_cast<std::size_t>(y)].QIndex % 255;
    const int exponent = ((cy - cx) % 255 + 255) % 255;
    if (exponent == 0) {
        // Both lost blocks have the same weight (a row of more than 255 data
        // blocks): no division separates them.
        AContext.Incomplete = true;
        return;
    }
    const std::size_t length = BlockBytes(ABlock);
    std::uint8_t* source = Sized(AContext.Source, length);
    std::uint8_t* qxy = Sized(AContext.Accumulator, length);
    std::memset(qxy, 0, length);
    // ABuffer (zero on entry) gathers P's side, qxy Q's side.
    for (std::size_t i = 0; i < ABlock.ParityData.size(); ++i) {
        if (static_cast<std::int64_t>(i) == x || static_cast<std::int64_t>(i) == y)
            continue;
        const TRaidReadBlock& s = ABlock.ParityData[i];
        ReadMemberBlock(s, source, AContext);
        XorInto(ABuffer, source, length);
        MulXorInto(qxy, source, length, TMulRow(GaloisPower(s.QIndex)));
    }
    ReadMemberBlock(ABlock.ParityP.front(), source, AContext);
    XorInto(ABuffer, source, length);  // P + Pxy = Dx + Dy
    ReadMemberBlock(ABlock.ParityQ.front(), source, AContext);
    XorInto(qxy, source, length);  // Q + Qxy = g^cx Dx + g^cy Dy
    // Dx = (A (P + Pxy) + B (Q + Qxy)) / (A + 1), A = g^(cy - cx), B = g^-cx.
    const std::uint8_t A = GaloisPower(exponent);
    const TMulRow mulA(A), mulB(GaloisPower(255 - cx)), divide(GaloisDiv(1, static_cast<std::uint8_t>(A ^ 1)));
    for (std::size_t j = 0; j < length; ++j)
        ABuffer[j] = divide.V[mulA.V[ABuffer[j]] ^ mulB.V[qxy[j]]];
}

void TRaid::InitGalois()
{
    std::call_once(GaloisOnce, [] {
        unsigned v = 1;
        for (int i = 0; i < 256; ++i) {
            FGaloisLog[v] = static_cast<std::uint8_t>(i % 255);
            FGaloisILog[i] = static_cast<std::uint8_t>(v);
            v <<= 1;
            if (v >= 256)
                v = (v ^ 0x11D) & 0xFF;
        }
        FGaloisLog[0] = 0;
        FGaloisLog[1] = 0;
    });
}

std::uint8_t TRaid::GaloisMul(std::uint8_t a, std::uint8_t b)
{
    if (a == 0 || b == 0)
        return 0;
    InitGalois();
    return FGaloisILog[(FGaloisLog[a] + FGaloisLog[b]) % 255];
}

std::uint8_t TRaid::GaloisDiv(std::uint8_t a, std::uint8_t b)
{
    assert(b != 0 && "a rebuild never divides by zero");
    if (a == 0 || b == 0)
        return 0;
    InitGalois();
    return FGaloisILog[(FGaloisLog[a] + 255 - FGaloisLog[b]) % 255];
}

std::uint8_t TRaid::GaloisPower(int i)
{
    InitGalois();
    return FGaloisILog[((i % 255) + 255) % 255];
}

TRaid::~TRaid() = default;
