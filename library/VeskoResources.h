// Resource container files: the format, the open-file table, reading,
// writing and removing resources.
#pragma once

#include "library/resources/ContainerFiles.h"
#include "library/resources/ResourceWrite.h"
