// The ReFS targets' own bounds on one input: it must end within 2 s and
// never ask for more than 100 MiB at once (a hostile volume's claimed
// sizes and counts must not become allocations). libFuzzer reads its flags
// after LLVMFuzzerInitialize, and the last of a flag wins, so these are
// put after the caller's.
#pragma once

#include <vector>

inline void ReFSFuzzLimits(int* AArgc, char*** AArgv)
{
    static char timeout[] = "-timeout=2";
    static char allocation[] = "-malloc_limit_mb=100";
    static std::vector<char*> args;
    args.assign(*AArgv, *AArgv + *AArgc);
    args.push_back(timeout);
    args.push_back(allocation);
    args.push_back(nullptr);
    *AArgc = static_cast<int>(args.size()) - 1;
    *AArgv = args.data();
}
