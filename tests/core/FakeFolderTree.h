// The in-memory folder tree under the name the model tests use.
#pragma once

#include "core/e_uMemoryFolderTree.h"

using TFakeFolderTree = TMemoryFolderTree;
