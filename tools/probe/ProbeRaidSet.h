// RAID set descriptions, which the probe takes wherever it takes an image:
// a text file of "key = value" lines (# starts a comment):
//   type = raid5                 raid0 raid1 raid4 raid5 raid6 raid1e raid5e
//                                raid5ee raid01 raid10 raid50 raid60 jbod
//   order = left synchronous     a block order by its shown name, blanks or
//                                hyphens ("right-asynchronous", "left
//                                asynchronous p+q", "hp", "far"...)
//   block = 65536                block size in bytes
//   group = 4                    members per group (RAID 01, 10, 50, 60)
//   parity-offset = yes          RAID 50 and 60
//   rotate = 16                  stripes that keep the parity in place
//   rotate-first = 4             stripes of the first parity position
//   name = ...                   the set's name
//   member = IMAGE [OFFSET [SIZE]]   one line per member, in column order;
//   member = missing [SIZE]          IMAGE relative to the description's
//                                    folder; OFFSET and SIZE in bytes
#pragma once

#include <string>

// True for a regular file of at most 64 KiB whose first line that is not
// blank or a comment is a "type = " line.
bool IsRaidSetDescription(const std::string& APath);

// Mounts the members (each as the program mounts an image, read-only) and
// adds the set and the volumes found on it to the drive list with
// TRaid::AddRaids, as the RAID wizard's Finish does. A line the rules
// refuse (an unknown key, a type rule, an unreadable member, no readable
// member at all) ends the probe with exit status 2, naming the line.
// False, with a message, when the set could not be added.
bool OpenRaidSetDescription(const std::string& APath);
