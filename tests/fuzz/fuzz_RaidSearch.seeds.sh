#!/bin/bash
# Seeds for fuzz_RaidSearch: members (count, then one byte each: bit 0 a
# placeholder), families (type, order bits and shift, sizes, offsets,
# rotation), detect, group.
#   fuzz_RaidSearch.seeds.sh CORPUS
set -u
corpus=$1
seed() {  # NAME HEX
  printf "$(echo "$2" | sed 's/\(..\)/\\x\1/g')" > "$corpus/$1"
}
seed raid5-detect "020002040101c00602020301010000010000"
seed placeholders "03010002010101040102020301000001020001"
seed raid50-six "05000204060801010b0206010207010200000100"
