// Job documents: saving a job as a document and reading it back.
#pragma once

#include "library/documents/JobDocuments.h"
