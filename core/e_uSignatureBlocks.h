// The signature search's pre-test over whole blocks, as the scans reach it:
// facts about each 512-byte position that depend on the bytes alone, worked
// out on the reading threads, so that the search on the scan's thread skips
// the tests that cannot hold there. Implemented by the signature module in
// fs/; every operation does nothing while its program-wide instance does not
// exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// One word of facts per position into AFacts, for ACount positions 512 bytes
// apart from ABlock's start (ALength bytes in all). Reads only what it was
// made from: any thread may run it while the scan goes on.
using TSignatureFacts =
    std::function<void(const std::uint8_t* ABlock, std::size_t ALength, std::size_t ACount, std::uint32_t* AFacts)>;

struct TSignatureBlockOps {
    // After DoBeforeDeepAnalyse: the pre-test of that scan's signatures
    // (empty when there is none).
    std::function<TSignatureFacts()> MakeFacts;
    // DeepAnalyseSystem with the facts the pre-test gave that position:
    // the same result as without them.
    std::function<void(const std::uint8_t* buf, std::size_t ALength, std::int64_t AStart, std::int64_t ASectorNumber,
                       std::uint32_t AFacts)>
        DeepAnalyseSystem;
};
const TSignatureBlockOps& SignatureBlockSearch();
