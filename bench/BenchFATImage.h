// The FAT32 volume of 100 000 files that the FAT walk benchmark makes
// (bench_FAT.cpp), shared with the benchmarks that need an analysed volume
// of that size.
#pragma once

#include <string>

// The image's path in bench-scratch/ of the build, made on first use; empty
// when mkfs.fat is missing.
std::string MakeFAT32Bench100kImage();
