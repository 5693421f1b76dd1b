// Never write onto what is being read. A save or an image whose target lies
// on the source would overwrite the very data that is to be recovered: a
// block-device source refuses targets on itself, on any of its partitions
// and on any device built on it (a device-mapper or md device holding it);
// a file source refuses its own path, any hard or symbolic link to it, and
// any file on a loop device that the source backs. One routine serves every
// writer of the program that can target a folder on a device.
#pragma once

#include <string>
#include <vector>

// Why writing ATarget (a file to be made, or an existing one) would write
// onto one of ASources (device paths or image files); empty when it would
// not. A target whose folder cannot be examined is not refused here (its
// creation then fails with the system's reason).
// ASysfs is where the kernel's block-device tree is read ("/sys"; tests
// give a tree of their own).
std::string SourceTargetRefusal(const std::string& ATarget, const std::vector<std::string>& ASources,
                                const std::string& ASysfs = "/sys");
